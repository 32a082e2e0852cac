// Requests in flight: a host that sends several requests back to back before
// reading the replies. With real timing the latency overlaps across them and
// the service time adds up; replies keep the requests' order through faults
// and split replies; a board without pipelining loses what comes while it owes
// a reply, one that takes bursts only what comes later; a host that closes
// leaves no replies behind.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <poll.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "sim/BoardSim.h"
#include "SimClient.h"
#include "support/Eventually.h"
#include "support/SimulatedBoard.h"

using namespace vetra::sim;
using namespace vetra::simtest;
using namespace std::chrono_literals;
using vetra::test::Eventually;
using vetra::test::SimulatedBoard;
using Clock = std::chrono::steady_clock;

namespace {

Options RealTiming(std::chrono::microseconds latency, std::chrono::microseconds service)
{
    Options o;
    o.timing = Timing::Real;
    o.exchangeDelay = latency;
    o.serviceTime = service;
    return o;
}

Bytes Joined(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// n reads of 1..n bytes with chip select high: every reply has its own length.
std::vector<Bytes> Reads(int n)
{
    std::vector<Bytes> requests;
    for (int k = 1; k <= n; ++k)
        requests.push_back(Request(0x02, 1, std::uint8_t(k)));
    return requests;
}
Bytes ReadReply(int k)
{
    Bytes reply{0x7E, 0x01, 0x02, std::uint8_t(k), 0x00, 0x00};
    reply.resize(6 + std::size_t(k), 0xFF);
    return reply;
}
Bytes ReadReplies(int n)
{
    std::vector<Bytes> replies;
    for (int k = 1; k <= n; ++k)
        replies.push_back(ReadReply(k));
    return Joined(replies);
}

// A batch over the pty: every reply comes whole and in order, never before
// its time (a lone request never beats the latency, 8 service times cannot
// overlap), and the board holds the whole batch at once. How much sooner a
// batch is answered than its requests one by one is RequestQueueTest's (on a
// clock of its own; here a loaded machine could delay any reply) and
// bench/sim's.
TEST(InFlight, ABatchIsAnsweredWholeInOrderAndNeverEarly)
{
    const struct
    {
        const char* what;
        std::chrono::microseconds latency, service;
        int requests;
        std::chrono::milliseconds atLeast;
    } cases[] = {
        {"lone request", 50ms, 0us, 1, 50ms},
        {"batch, no service time", 200ms, 0us, 8, 200ms},
        {"batch, 100 us each", 200ms, 100us, 8, 200ms},
        {"batch, service time only", 0us, 5ms, 8, 40ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedBoard board(RealTiming(c.latency, c.service));
        BoardSim& sim = board.Sim();
        SimClient host(board.ComPath());
        host.SpiOpen();

        const auto start = Clock::now();
        host.Send(Joined(Reads(c.requests)));
        const Bytes replies = host.Receive(ReadReplies(c.requests).size(), 10s);
        const auto elapsed = Clock::now() - start;
        EXPECT_EQ(replies, ReadReplies(c.requests)) << "every reply, whole and in order";
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        EXPECT_GE(elapsed, c.atLeast) << ms << " ms";
        EXPECT_TRUE(host.Receive(1, 20ms).empty());
        EXPECT_EQ(sim.RequestsServed(), 1u + c.requests);
        if (c.latency > 0us) {  // the whole batch is in before its first reply is due
            EXPECT_EQ(sim.MostInFlight(), std::size_t(c.requests));
        }
    }
}

// A fault in the middle of a batch spoils that one reply; the others come
// whole and in order, and the spoiled request is carried out all the same
// (the read after the SPIOpen is served, not refused).
TEST(InFlight, AFaultInABatchHitsOnlyItsRequest)
{
    const std::vector<Bytes> requests = {Request(0x08, 1, 1, 0), Request(0x09, 1, 1, 0), Request(0x00, 1, 2),
                                         Request(0x02, 1, 2), Request(0x06)};
    const std::vector<Bytes> replies = {{0x7E, 0x00, 0x08, 0x00, 0x00},
                                        {0x7E, 0x00, 0x09, 0x00, 0x00},
                                        {0x7E, 0x00, 0x00, 0x00, 0x00},
                                        {0x7E, 0x01, 0x02, 0x02, 0x00, 0x00, 0xFF, 0xFF},
                                        {0x7E, 0x01, 0x06, 0x01, 0x00, 0x00, 0xFF}};
    const struct
    {
        const char* name;
        FaultKind kind;
        Bytes third;  // what comes for request 3
    } cases[] = {
        {"silent", FaultKind::Silent, {}},
        {"errflag", FaultKind::ErrFlag, {0x7E, 0x00, 0x00, 0x01, 0x00}},
        {"short", FaultKind::Short, {0x7E, 0x00, 0x00}},
        {"garble", FaultKind::Garble, {0x7E, 0x00, 0x00, 0xFF, 0x00}},
    };
    for (const auto& c : cases) {
        Options o = RealTiming(20ms, 100us);
        o.faults = {{c.kind, 3}};
        SimulatedBoard board(o);
        BoardSim& sim = board.Sim();
        SimClient host(board.ComPath());
        SCOPED_TRACE(c.name);
        host.Send(Joined(requests));
        const Bytes expected = Joined({replies[0], replies[1], c.third, replies[3], replies[4]});
        EXPECT_EQ(host.Receive(expected.size()), expected);
        EXPECT_TRUE(host.Receive(1, 50ms).empty());
        EXPECT_TRUE(sim.SpiOpen());
        const auto trace = sim.Trace();
        ASSERT_EQ(trace.size(), 5u);
        for (std::size_t i = 0; i < trace.size(); ++i) {
            const bool faulty = !trace[i].events.empty() && trace[i].events.back() == std::string("fault ") + c.name;
            EXPECT_EQ(faulty, i == 2) << "request " << i + 1;
        }
    }
}

// A hangup in the middle of a batch: the requests before it are carried out
// and answered, then the line hangs up; the requests after it belonged to the
// old connection and are not carried out. The replies before the hangup go out
// before it, but as on a real link, what the host has not read when the line
// goes is lost with it: the host gets some of them, in order, and nothing else.
TEST(InFlight, AHangupInABatchComesAfterTheEarlierRepliesAndDropsTheLaterRequests)
{
    Options o = RealTiming(20ms, 100us);
    o.faults = {{FaultKind::Hangup, 3}};
    SimulatedBoard board(o);
    BoardSim& sim = board.Sim();
    const std::string first = std::filesystem::read_symlink(board.ComPath());
    SimClient host(board.ComPath());
    host.Send(Joined({Request(0x08, 1, 1, 0), Request(0x09, 1, 1, 0), Request(0x08, 1, 3, 0),
                      Request(0x08, 1, 5, 0), Request(0x08, 1, 6, 0)}));
    const Bytes before{0x7E, 0x00, 0x08, 0x00, 0x00, 0x7E, 0x00, 0x09, 0x00, 0x00};
    const Bytes got = host.Receive(before.size() + 1);  // ends at the hang-up
    ASSERT_LE(got.size(), before.size());
    EXPECT_EQ(got, Bytes(before.begin(), before.begin() + got.size()));
    pollfd p{host.Fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_TRUE(p.revents & (POLLHUP | POLLERR));
    std::uint8_t b;
    EXPECT_LE(::read(host.Fd(), &b, 1), 0);

    EXPECT_NE(std::filesystem::read_symlink(board.ComPath()), first) << "the link follows the new device";
    SimClient again(board.ComPath());
    again.Direction(7, 0);
    EXPECT_EQ(sim.RequestsServed(), 4u);
    EXPECT_TRUE(sim.Pin(1).output);
    EXPECT_FALSE(sim.Pin(3).output) << "the hung-up request was not carried out";
    EXPECT_FALSE(sim.Pin(5).output) << "nor those after it";
    EXPECT_FALSE(sim.Pin(6).output);
    EXPECT_TRUE(sim.Pin(7).output);
}

// Split replies in a batch: each reply's rest goes out before the next reply
// begins, so the stream reads as whole replies in order; every gap is paid.
TEST(InFlight, SplitRepliesInABatchStayWholeAndInOrder)
{
    for (const Timing timing : {Timing::Fast, Timing::Real}) {
        SCOPED_TRACE(timing == Timing::Fast ? "fast" : "real");
        Options o = RealTiming(10ms, 100us);
        o.timing = timing;
        o.replySplitAt = 3;
        o.replySplitGap = 10ms;
        SimulatedBoard board(o);
        SimClient host(board.ComPath());
        host.SpiOpen();
        const auto start = Clock::now();
        host.Send(Joined(Reads(6)));
        EXPECT_EQ(host.Receive(ReadReplies(6).size()), ReadReplies(6));
        EXPECT_GE(Clock::now() - start, 60ms);
    }
}

// A board without pipelining loses the bytes that come while it owes a reply:
// of two requests sent back to back only the first is answered (and carried
// out); the next request, sent once the reply is in, is served as usual and
// its trace tells of the lost bytes.
TEST(InFlight, WithoutPipeliningBytesThatComeWhileAReplyIsDueAreLost)
{
    Options o = RealTiming(50ms, 100us);
    o.pipelining = false;
    SimulatedBoard board(o);
    BoardSim& sim = board.Sim();
    SimClient host(board.ComPath());
    const Bytes two = Joined({Request(0x08, 1, 3, 0), Request(0x08, 1, 5, 0)});
    ASSERT_EQ(::write(host.Fd(), two.data(), two.size()), static_cast<ssize_t>(two.size()));
    EXPECT_EQ(host.Receive(5, 10s), (Bytes{0x7E, 0x00, 0x08, 0x00, 0x00}));
    EXPECT_TRUE(host.Receive(1, 300ms).empty()) << "exactly one reply";
    EXPECT_TRUE(sim.Pin(3).output);
    EXPECT_FALSE(sim.Pin(5).output) << "the second request was lost";

    EXPECT_EQ(host.Exchange(Request(0x08, 1, 6, 0), 5), (Bytes{0x7E, 0x00, 0x08, 0x00, 0x00}));
    EXPECT_TRUE(sim.Pin(6).output);
    EXPECT_EQ(sim.RequestsServed(), 2u);
    const auto trace = sim.Trace();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_TRUE(trace[0].events.empty());
    EXPECT_EQ(trace[1].events, (std::vector<std::string>{"dropped 70"}));
}

// A board that takes a burst: the requests that come together are taken and
// answered although the first one's reply is due while the others come; a
// request that comes later while a reply is due is lost, whatever pieces the
// bytes came in. The board judges by time, so the burst goes in one write and
// the test leaves a gap of twice the burst (the model's input, not a wait for
// the board); the latency is long enough that the reply cannot go out before
// the late request is in, however long the host is held up on the way, and
// the late request's own reply would differ from the next one's.
TEST(InFlight, ABurstBoardTakesWhatComesTogetherAndLosesWhatComesLater)
{
    constexpr auto kBurst = 20ms;
    Options o = RealTiming(1000ms, 100us);
    o.pipelining = false;
    o.burst = kBurst;
    SimulatedBoard board(o);
    BoardSim& sim = board.Sim();
    SimClient host(board.ComPath());
    const Bytes directionReply{0x7E, 0x00, 0x08, 0x00, 0x00};
    const Bytes levelReply{0x7E, 0x00, 0x09, 0x00, 0x00};

    const Bytes burst = Joined({Request(0x08, 1, 3, 0), Request(0x08, 1, 5, 0), Request(0x08, 1, 6, 0)});
    ASSERT_EQ(::write(host.Fd(), burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
    EXPECT_EQ(host.Receive(15), Joined({directionReply, directionReply, directionReply})) << "one burst";
    EXPECT_TRUE(sim.Pin(3).output && sim.Pin(5).output && sim.Pin(6).output);

    host.Send(Request(0x08, 1, 1, 0));
    ASSERT_TRUE(Eventually([&] { return sim.RequestsServed() == 4; })) << "the first request is in";
    std::this_thread::sleep_for(2 * kBurst);
    host.Send(Request(0x08, 1, 7, 0));  // while the first one's reply is due
    EXPECT_EQ(host.Receive(5), directionReply);

    EXPECT_EQ(host.Exchange(Request(0x09, 1, 2, 1), 5), levelReply) << "a new burst once every reply is out";
    EXPECT_FALSE(sim.Pin(7).output) << "the late request was lost";
    EXPECT_EQ(sim.RequestsServed(), 5u);
    const auto trace = sim.Trace();
    ASSERT_EQ(trace.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(trace[i].events.empty()) << "request " << i + 1;
    EXPECT_EQ(trace[4].events, (std::vector<std::string>{"dropped 70"}));
}

// A host that closes with a reply still due leaves it behind: its request is
// carried out, the reply goes nowhere, the next host starts clean. The first
// host takes the port exclusively: the simulator clears that mode once it
// has dealt with the close, which tells the next host when to look.
TEST(InFlight, RepliesDueToAHostThatClosedAreDropped)
{
    SimulatedBoard board(RealTiming(100ms, 100us));
    BoardSim& sim = board.Sim();
    {
        SimClient first(board.ComPath());
        ASSERT_EQ(::ioctl(first.Fd(), TIOCEXCL), 0);
        first.Send(Joined({Request(0x08, 1, 3, 0), Request(0x02, 1, 8)}));
    }
    ASSERT_TRUE(Eventually([&] { return sim.RequestsServed() == 2; })) << "its requests are carried out";
    EXPECT_TRUE(sim.Pin(3).output);

    std::unique_ptr<SimClient> next;
    ASSERT_TRUE(Eventually([&] {
        try {
            next = std::make_unique<SimClient>(board.ComPath());  // EBUSY while exclusive, unless privileged
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }));
    ASSERT_TRUE(Eventually([&] {
        int exclusive = -1;
        return ::ioctl(next->Fd(), TIOCGEXCL, &exclusive) == 0 && exclusive == 0;
    })) << "the close was never dealt with";
    EXPECT_TRUE(next->Receive(1, 250ms).empty()) << "the previous host's replies reached this one";
    EXPECT_EQ(next->Exchange(Request(0x09, 1, 5, 0), 5), (Bytes{0x7E, 0x00, 0x09, 0x00, 0x00}));
}

} // namespace
