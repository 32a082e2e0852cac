// The board's packet protocol over a real pty: reply bytes of every command,
// what the board refuses, framing, the lines and successive connections.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <algorithm>
#include <memory>
#include <thread>

#include "sim/BoardSim.h"
#include "SimClient.h"
#include "support/SimulatedBoard.h"
#include "support/TempDir.h"
#include "support/Eventually.h"

using namespace vetra::sim;
using namespace vetra::simtest;
using namespace std::chrono_literals;
using vetra::test::Eventually;

namespace {

class Protocol : public ::testing::Test
{
protected:
    vetra::test::SimulatedBoard board_;
    BoardSim& sim_ = board_.Sim();
};

TEST(ParseChipId, AcceptsThreeHexBytesOnly)
{
    std::array<std::uint8_t, 3> id{};
    EXPECT_TRUE(ParseChipId("1F:26:00", id));
    EXPECT_EQ(id, (std::array<std::uint8_t, 3>{0x1F, 0x26, 0x00}));
    for (const char* bad : {"", "20:20", "20:20:15:00", "20-20-15", "120:20:15", "g0:20:15", "20:20:15 "})
        EXPECT_FALSE(ParseChipId(bad, id)) << bad;
}

TEST(ParseFault, KindsAndRequestNumbers)
{
    Fault f{};
    ASSERT_TRUE(ParseFault("hangup@12", f));
    EXPECT_EQ(f.kind, FaultKind::Hangup);
    EXPECT_EQ(f.request, 12u);
    for (const char* bad : {"silent", "silent@", "silent@0", "loud@3", "short@3x", "@3"})
        EXPECT_FALSE(ParseFault(bad, f)) << bad;
}

TEST_F(Protocol, EachCommandAnswersWithItsReplyShape)
{
    SimClient host(board_.ComPath());
    // Status replies: 7E 00 <command> <error flag> 00.
    EXPECT_EQ(host.Exchange(Request(0x08, 1, 4, 0), 5), (Bytes{0x7E, 0x00, 0x08, 0x00, 0x00}));
    EXPECT_EQ(host.Exchange(Request(0x09, 1, 4, 0), 5), (Bytes{0x7E, 0x00, 0x09, 0x00, 0x00}));
    EXPECT_EQ(host.Exchange(Request(0x00, 1, 2), 5), (Bytes{0x7E, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(host.Exchange(Request(0x07, 1, 0xAB), 5), (Bytes{0x7E, 0x00, 0x07, 0x00, 0x00}));
    EXPECT_EQ(host.Exchange(Request(0x03, 1, 64, 0, Bytes(64, 0x5A)), 5), (Bytes{0x7E, 0x00, 0x03, 0x00, 0x00}));
    // Data replies: 7E 01 <command> <n> 00 00 data; chip select is high, so the bus reads FF.
    EXPECT_EQ(host.Exchange(Request(0x06), 7), (Bytes{0x7E, 0x01, 0x06, 0x01, 0x00, 0x00, 0xFF}));
    Bytes full{0x7E, 0x01, 0x02, 32, 0x00, 0x00};
    full.resize(38, 0xFF);
    EXPECT_EQ(host.Exchange(Request(0x02, 1, 32), 38), full);
    EXPECT_EQ(host.Exchange(Request(0x02, 1, 0), 6), (Bytes{0x7E, 0x01, 0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(sim_.RequestsServed(), 8u);
}

TEST_F(Protocol, RefusedRequestsGetTheErrorFlagAndChangeNothing)
{
    SimClient host(board_.ComPath());
    struct Case { const char* what; Bytes req; };
    Bytes badMark = Request(0x08, 1, 2, 0);
    badMark[0] = 0x7F;
    const Case cases[] = {
        {"transfer before SPIOpen: write byte", Request(0x07, 1, 0x9F)},
        {"transfer before SPIOpen: write", Request(0x03, 1, 1, 0, {0x9F})},
        {"transfer before SPIOpen: read", Request(0x02, 1, 1)},
        {"transfer before SPIOpen: read byte", Request(0x06)},
        {"bad start byte", badMark},
        {"unknown command 01", Request(0x01)},
        {"unknown command 0A", Request(0x0A)},
        {"pin above 7", Request(0x08, 1, 8, 0)},
        {"direction above 1", Request(0x08, 1, 2, 2)},
        {"level above 1", Request(0x09, 1, 2, 2)},
        {"port other than 1", Request(0x09, 2, 2, 0)},
    };
    for (const Case& c : cases) {
        const Bytes r = host.Exchange(c.req, 5);
        ASSERT_EQ(r.size(), 5u) << c.what;
        EXPECT_EQ(r[0], 0x7E) << c.what;
        EXPECT_EQ(r[1], 0x00) << c.what;
        EXPECT_NE(r[3], 0x00) << c.what;
    }
    EXPECT_FALSE(sim_.SpiOpen());
    EXPECT_FALSE(sim_.Pin(2).output);

    host.SpiOpen();
    for (const Bytes& req : {Request(0x02, 1, 33), Request(0x03, 1, 65)}) {
        const Bytes r = host.Exchange(req, 5);
        ASSERT_EQ(r.size(), 5u);
        EXPECT_EQ(r[1], 0x00);
        EXPECT_NE(r[3], 0x00);
    }
    // Only the 5-byte status reply came: nothing else is pending.
    EXPECT_TRUE(host.Receive(1, 100ms).empty());
}

TEST_F(Protocol, LinesFollowDirectionAndLatch)
{
    SimClient host(board_.ComPath());
    for (int pin = 0; pin < 8; ++pin) {
        EXPECT_FALSE(sim_.Pin(pin).output);
        EXPECT_TRUE(sim_.Pin(pin).level) << "a released line reads high";
    }
    host.Level(3, 0);  // latch only: the line stays released and high
    EXPECT_TRUE(sim_.Pin(3).level);
    host.Direction(3, 0);
    EXPECT_TRUE(sim_.Pin(3).output);
    EXPECT_FALSE(sim_.Pin(3).level);
    host.Direction(3, 1);
    EXPECT_TRUE(sim_.Pin(3).level);
    host.Direction(7, 0);
    host.Level(7, 0);
    EXPECT_FALSE(sim_.Pin(7).level);

    sim_.PowerCycle();
    EXPECT_FALSE(sim_.Pin(7).output);
    EXPECT_TRUE(sim_.Pin(7).level);
}

TEST_F(Protocol, BytesWhileChipSelectIsHighGoNowhere)
{
    SimClient host(board_.ComPath());
    host.Begin();
    host.Write({0x06});  // write enable, but the chip is not selected
    EXPECT_EQ(host.Read(3), (Bytes{0xFF, 0xFF, 0xFF}));
    host.Select();
    host.WriteByte(0x05);
    EXPECT_EQ(host.Read(1), (Bytes{0x00})) << "WEL must still be clear";
    host.Deselect();
}

TEST_F(Protocol, RequestsArriveInAnyPieces)
{
    SimClient host(board_.ComPath());
    Bytes two = Request(0x08, 1, 4, 0);
    const Bytes second = Request(0x09, 1, 4, 0);
    two.insert(two.end(), second.begin(), second.end());
    for (std::size_t off = 0; off < two.size(); off += 7)  // odd pieces across the packet boundary
        ASSERT_EQ(::write(host.Fd(), two.data() + off, std::min<std::size_t>(7, two.size() - off)),
                  static_cast<ssize_t>(std::min<std::size_t>(7, two.size() - off)));
    EXPECT_EQ(host.Receive(10), (Bytes{0x7E, 0x00, 0x08, 0x00, 0x00, 0x7E, 0x00, 0x09, 0x00, 0x00}));
    EXPECT_FALSE(sim_.Pin(4).level);
}

// A partial request: the board waits for its rest through a pause a busy host
// may take between the pieces of one request and drops it after its bound of
// silence. Once it has lost bytes (those that come while it owes a reply, on
// a board without pipelining), a short silence is enough, so that a host
// that pauses longer than that after a loss is read from its next request's
// first byte. The pauses are far from the bounds; every request that must
// arrive whole goes in one write.
TEST(Framing, APartialRequestWaitsForItsRestUnlessItsBoundOfSilencePassed)
{
    const Bytes fourOut = Request(0x08, 1, 4, 0);
    const Bytes threeOut = Request(0x08, 1, 3, 0);
    const Bytes statusOk{0x7E, 0x00, 0x08, 0x00, 0x00};
    auto writeAll = [](const SimClient& host, const Bytes& bytes) {
        return ::write(host.Fd(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    };
    enum class Board { Pipelining, Lossy, LossyAfterALoss };
    const struct
    {
        const char* what;
        Board board;
        std::chrono::milliseconds partialTimeout, pause;
        bool joined;  // the rest after the pause completes the request
    } cases[] = {
        {"rest after a long pause", Board::Pipelining, 5000ms, 600ms, true},
        {"rest after the bound", Board::Pipelining, 200ms, 1000ms, false},
        {"board without pipelining, nothing lost: rest after a long pause", Board::Lossy, 5000ms, 600ms, true},
        {"board without pipelining, bytes lost: a short silence", Board::LossyAfterALoss, 5000ms, 600ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Options o;
        o.partialTimeout = c.partialTimeout;
        if (c.board != Board::Pipelining) {
            o.timing = Timing::Real;
            o.pipelining = false;
            o.exchangeDelay = 1ms;
        }
        if (c.board == Board::LossyAfterALoss) {
            // The partial request comes with a whole one, in one burst; bytes
            // that come once the burst is over, while that one's reply is
            // still due, are lost.
            o.exchangeDelay = 3000ms;
            o.burst = 100ms;
        }
        vetra::test::SimulatedBoard board(o);
        SimClient host(board.ComPath());
        if (c.board == Board::LossyAfterALoss) {
            ASSERT_TRUE(writeAll(host, SimClient::Cat(Request(0x08, 1, 1, 0), Bytes(fourOut.begin(), fourOut.begin() + 40))));
            std::this_thread::sleep_for(300ms);
            ASSERT_TRUE(writeAll(host, Bytes(fourOut.begin() + 40, fourOut.begin() + 50)));
            ASSERT_EQ(host.Receive(5, 10s), statusOk);
        } else {
            ASSERT_TRUE(writeAll(host, Bytes(fourOut.begin(), fourOut.begin() + 40)));
        }
        std::this_thread::sleep_for(c.pause);
        if (c.joined) {
            ASSERT_TRUE(writeAll(host, Bytes(fourOut.begin() + 40, fourOut.end())));
            EXPECT_EQ(host.Receive(5, 10s), statusOk);
            EXPECT_TRUE(board->Pin(4).output);
        } else {
            EXPECT_TRUE(host.Receive(1, 50ms).empty());
            // Framing recovered: the next request is read from its first byte.
            ASSERT_TRUE(writeAll(host, threeOut));
            EXPECT_EQ(host.Receive(5, 10s), statusOk);
            EXPECT_TRUE(board->Pin(3).output);
            EXPECT_FALSE(board->Pin(4).output);
        }
        const auto trace = board->Trace();
        ASSERT_FALSE(trace.empty());
        const auto& events = trace.back().events;
        EXPECT_EQ(std::find(events.begin(), events.end(), "discarded 40") != events.end(), !c.joined)
            << ::testing::PrintToString(events);
    }
}

TEST_F(Protocol, ServesSuccessiveConnections)
{
    for (int run = 0; run < 3; ++run) {
        {
            SimClient host(board_.ComPath());
            // A host that takes the port exclusively; the next one must still get in.
            ASSERT_EQ(::ioctl(host.Fd(), TIOCEXCL), 0);
            // A request the previous host left half sent must not spoil this one.
            EXPECT_EQ(host.Exchange(Request(0x09, 1, 1, run & 1), 5), (Bytes{0x7E, 0x00, 0x09, 0x00, 0x00}))
                << run;
            const Bytes half = Request(0x08, 1, 0, 0);
            ASSERT_EQ(::write(host.Fd(), half.data(), 32), 32);
        }
        // A host that opens the port before the board has seen the last one
        // leave shares its line; this test is about hosts one after another.
        ASSERT_TRUE(Eventually([&] { return sim_.HostsGone() == std::uint64_t(run) + 1; }));
    }
    // The exclusive mode of the last host is gone once it closed.
    SimClient next(board_.ComPath());
    int exclusive = -1;
    ASSERT_EQ(::ioctl(next.Fd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_EQ(sim_.RequestsServed(), 3u);
    EXPECT_FALSE(sim_.Pin(0).output) << "no half-sent request was completed";
}

// A host that closes without reading leaves nothing behind for the next one,
// whether its request was served before it closed or only after. The first
// host takes the port exclusively: the simulator clears that mode once it has
// dealt with the close, which tells the next host when to look.
TEST_F(Protocol, RepliesAHostDidNotReadAreDroppedWhenItCloses)
{
    const struct
    {
        const char* what;
        bool waitForService;  // the first host closes only after its request was served
    } cases[] = {{"closed after service", true}, {"closed at once", false}};
    std::uint64_t served = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            SimClient first(board_.ComPath());
            ASSERT_EQ(::ioctl(first.Fd(), TIOCEXCL), 0);
            first.Send(Request(0x02, 1, 8));  // a data reply, unlike the next host's status reply
            if (c.waitForService) {
                ASSERT_TRUE(Eventually([&] { return sim_.RequestsServed() == served + 1; }));
            }
        }
        ++served;
        ASSERT_TRUE(Eventually([&] { return sim_.RequestsServed() == served; })) << "the request is carried out";

        std::unique_ptr<SimClient> next;
        ASSERT_TRUE(Eventually([&] {
            try {
                next = std::make_unique<SimClient>(board_.ComPath());  // EBUSY while exclusive, unless privileged
                return true;
            } catch (const std::runtime_error&) {
                return false;
            }
        }));
        ASSERT_TRUE(Eventually([&] {
            int exclusive = -1;
            return ::ioctl(next->Fd(), TIOCGEXCL, &exclusive) == 0 && exclusive == 0;
        })) << "the close was never dealt with";
        EXPECT_TRUE(next->Receive(1, 100ms).empty()) << "the previous host's reply reached this one";
        EXPECT_EQ(next->Exchange(Request(0x09, 1, 5, 0), 5), (Bytes{0x7E, 0x00, 0x09, 0x00, 0x00}));
        ++served;
    }
}

TEST_F(Protocol, RefusesAPathThatIsNotASymlink)
{
    vetra::test::TempDir dir;
    const std::string file = dir.Write("COM1", Bytes{});
    Options o;
    o.linkPath = file;
    BoardSim other(o);
    EXPECT_THROW(other.Start(), std::runtime_error);
}

} // namespace
