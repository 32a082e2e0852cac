// The board command protocol: the bytes each command sends, the replies it
// accepts, and what it reports when the board or the line misbehaves.
//
// Requests and the board's behaviour are checked against the simulated
// board's trace; the reply checks use a bare pty peer that answers every
// request with the same fixed bytes, so each malformed reply is exact.

#include "BoardTestSupport.h"

#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "SystemCallFault.h"
#include "support/SimulatedBoard.h"

using namespace vetra;
using namespace vetra::test;
using namespace std::chrono_literals;

namespace {

// A configurator on a simulated board with a serial flash.
class ProtocolOnSim : public ::testing::Test
{
protected:
    explicit ProtocolOnSim(sim::Options options = {}) : board_(std::move(options)) {}

    void SetUp() override { ASSERT_EQ(config_.OpenPort(board_.Com()), 0u); }

    // Selects the flash and sends a read instruction for address 0.
    void StartFlashRead()
    {
        ASSERT_EQ(config_.SPIOpen(1), 0u);
        ASSERT_EQ(config_.SPISetIODirection(1, 2, 0), 0u);
        ASSERT_EQ(config_.SPISetIOValue(1, 2, 0), 0u);
        const std::uint8_t read[4] = {0x03, 0, 0, 0};
        ASSERT_EQ(config_.SPIWrite(1, read, 4), 0u);
    }

    SimulatedBoard board_;
    spartanConfig config_;
};

Bytes Pattern(std::size_t n, std::uint8_t seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 13);
    return b;
}

} // namespace

// ---- Requests ----

TEST_F(ProtocolOnSim, EveryCommandSendsItsPacket)
{
    const Bytes payload64 = Pattern(64, 0x40);
    const Bytes write64 = Request(0x03, 0x01, 64, 0x00, payload64);
    std::uint8_t byte = 0;
    std::uint8_t data[32];
    const std::uint8_t abc[3] = {0xAA, 0xBB, 0xCC};

    struct Case
    {
        const char* what;
        std::function<std::uint32_t()> call;
        Bytes request;
        std::size_t replyLength;
    };
    const Case cases[] = {
        {"SPISetIODirection", [&] { return config_.SPISetIODirection(1, 4, 0); },
         Request(0x08, 0x01, 0x04, 0x00), 5},
        {"SPISetIOValue", [&] { return config_.SPISetIOValue(1, 4, 1); },
         Request(0x09, 0x01, 0x04, 0x01), 5},
        {"SPIOpen(1)", [&] { return config_.SPIOpen(1); }, Request(0x00, 0x01, 0x02), 5},
        {"SPIOpen(5)", [&] { return config_.SPIOpen(5); }, Request(0x00, 0x01, 0x02), 5},
        {"SPIWriteByte", [&] { return config_.SPIWriteByte(1, 0x9F); },
         Request(0x07, 0x01, 0x9F), 5},
        {"SPIWrite 3", [&] { return config_.SPIWrite(1, abc, 3); },
         Request(0x03, 0x01, 0x03, 0x00, {0xAA, 0xBB, 0xCC}), 5},
        {"SPIWrite 0", [&] { return config_.SPIWrite(1, nullptr, 0); },
         Request(0x03, 0x01, 0x00), 5},
        {"SPIWrite 64", [&] { return config_.SPIWrite(1, payload64.data(), 64); }, write64, 5},
        {"SPIReadByte", [&] { return config_.SPIReadByte(1, &byte); },
         Request(0x06, 0x01), 7},
        {"SPIRead 32", [&] { return config_.SPIRead(1, data, 32); },
         Request(0x02, 0x01, 32), 38},
        {"SPIRead 0", [&] { return config_.SPIRead(1, data, 0); },
         Request(0x02, 0x01, 0), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        board_->ClearTrace();
        EXPECT_EQ(c.call(), 0u);
        EXPECT_EQ(config_.m_lastError, 0u);
        const auto trace = board_->Trace();
        ASSERT_EQ(trace.size(), 1u);
        EXPECT_EQ(trace[0].request, c.request);
        EXPECT_EQ(trace[0].reply.size(), c.replyLength);
    }
    EXPECT_TRUE(board_->SpiOpen());
    EXPECT_TRUE(board_->Pin(4).output);
    EXPECT_TRUE(board_->Pin(4).level);
}

TEST_F(ProtocolOnSim, ReadsDeliverTheBytesFromTheBus)
{
    Bytes content = Pattern(64, 3);
    board_->SetFlash(content);
    StartFlashRead();

    std::uint8_t data[32];
    std::memset(data, 0xEE, sizeof data);
    ASSERT_EQ(config_.SPIRead(1, data, 32), 0u);
    EXPECT_TRUE(std::equal(data, data + 32, content.begin()));

    std::uint8_t byte = 0;
    ASSERT_EQ(config_.SPIReadByte(1, &byte), 0u);
    EXPECT_EQ(byte, content[32]);

    // n = 0 reads a bare header and copies nothing.
    std::memset(data, 0xEE, sizeof data);
    ASSERT_EQ(config_.SPIRead(1, data, 0), 0u);
    EXPECT_EQ(data[0], 0xEE);

    ASSERT_EQ(config_.SPIRead(1, data, 1), 0u);
    EXPECT_EQ(data[0], content[33]);
}

// ---- A reply that arrives in pieces ----

namespace {

// A board whose replies come in two writes with a gap between them.
sim::Options SplitReplies(std::size_t at, std::chrono::microseconds gap)
{
    sim::Options options;
    options.replySplitAt = at;
    options.replySplitGap = gap;
    return options;
}

} // namespace

TEST(ReplyInPieces, BoundedReadWaitsForTheRestWithinItsBound)
{
    // The marker alone, then 20 ms of silence, then the other four bytes: the
    // read's bound for five bytes (60 ms) covers the gap, so it returns the
    // whole reply, not the first piece.
    SimulatedBoard board(SplitReplies(1, 20ms));
    spartanConfig config;
    ASSERT_EQ(config.OpenPort(board.Com()), 0u);

    const Bytes request = Request(0x09, 0x01, 0x04, 0x00);
    DWORD written = 0;
    ASSERT_EQ(config.m_serial.Write(request.data(), DWORD(request.size()), &written), 0u);
    std::uint8_t reply[5] = {};
    DWORD got = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(config.m_serial.Read(reply, sizeof reply, &got), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 15ms) << "the reply did not come in pieces";
    ASSERT_EQ(got, 5u);
    EXPECT_EQ(Bytes(reply, reply + 5), (Bytes{0x7E, 0x00, 0x09, 0x00, 0x00}));
}

TEST(ReplyInPieces, EveryCommandReadsItsWholeReply)
{
    // Split points: inside the header, before the status's error flag, at
    // the data reply's header/data boundary, inside the data.
    const Bytes content = Pattern(64, 9);
    for (std::size_t at : {1u, 3u, 6u, 20u}) {
        SCOPED_TRACE(at);
        SimulatedBoard board(SplitReplies(at, 5ms));
        board->SetFlash(content);
        spartanConfig config;
        ASSERT_EQ(config.OpenPort(board.Com()), 0u);

        ASSERT_EQ(config.SPIOpen(1), 0u);
        ASSERT_EQ(config.SPISetIODirection(1, 2, 0), 0u);
        ASSERT_EQ(config.SPISetIOValue(1, 2, 0), 0u);
        const std::uint8_t read[4] = {0x03, 0, 0, 0};
        ASSERT_EQ(config.SPIWrite(1, read, 4), 0u);
        std::uint8_t data[32];
        ASSERT_EQ(config.SPIRead(1, data, 32), 0u);
        EXPECT_TRUE(std::equal(data, data + 32, content.begin()));
        std::uint8_t byte = 0;
        ASSERT_EQ(config.SPIReadByte(1, &byte), 0u);
        EXPECT_EQ(byte, content[32]);
        ASSERT_EQ(config.SPISetIOValue(1, 2, 1), 0u);

        // Nothing of any reply is left on the line.
        std::uint8_t rest[8];
        DWORD got = 0;
        EXPECT_EQ(config.m_serial.Read(rest, sizeof rest, &got), 0u);
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(board->RequestsServed(), 7u);
    }
}

// ---- Refused before anything is sent ----

TEST_F(ProtocolOnSim, OversizedTransfersAreRefusedUnsent)
{
    std::uint8_t data[80];
    std::memset(data, 0x5A, sizeof data);
    struct Case
    {
        const char* what;
        std::function<std::uint32_t()> call;
    };
    const Case cases[] = {
        {"SPIRead 33", [&] { return config_.SPIRead(1, data, 33); }},
        {"SPIRead -1", [&] { return config_.SPIRead(1, data, -1); }},
        {"SPIRead 255", [&] { return config_.SPIRead(1, data, 255); }},
        {"SPIWrite 65", [&] { return config_.SPIWrite(1, data, 65); }},
        {"SPIWrite -1", [&] { return config_.SPIWrite(1, data, -1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), kStatusInvalidParameter);
        EXPECT_EQ(config_.m_lastError, kStatusInvalidParameter);
    }
    EXPECT_EQ(board_->RequestsServed(), 0u);
    EXPECT_EQ(data[0], 0x5A);
    EXPECT_EQ(config_.SPIOpen(1), 0u);  // the link is fine
}

TEST(ProtocolClosed, EveryCommandNeedsAnOpenPort)
{
    SimulatedBoard board;
    spartanConfig config;
    std::uint8_t data[4] = {1, 2, 3, 4};
    std::uint8_t byte = 0x77;
    std::uint8_t reply[5] = {9, 9, 9, 9, 9};
    const std::function<std::uint32_t()> calls[] = {
        [&] { return config.SPIOpen(1); },
        [&] { return config.SPISetIODirection(1, 4, 0); },
        [&] { return config.SPISetIOValue(1, 4, 0); },
        [&] { return config.SPIWriteByte(1, 0x9F); },
        [&] { return config.SPIReadByte(1, &byte); },
        [&] { return config.SPIWrite(1, data, 4); },
        [&] { return config.SPIRead(1, data, 4); },
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& call : calls) {
            config.m_lastError = 12345;
            EXPECT_EQ(call(), kStatusPortNotOpen);
            EXPECT_EQ(config.m_lastError, kStatusPortNotOpen);
        }
        config.m_lastError = 12345;
        EXPECT_EQ(config.Transact(data, 4, reply, 5), kStatusPortNotOpen);
        EXPECT_EQ(config.m_lastError, 12345u);  // the transport alone stores nothing

        // The same after a working session has been closed.
        ASSERT_EQ(config.OpenPort(board.Com()), 0u);
        ASSERT_EQ(config.SPIOpen(1), 0u);
        config.ClosePort();
        board->ClearTrace();
    }
    EXPECT_EQ(board->Trace().size(), 0u);
    EXPECT_EQ(byte, 0x77);
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(reply[0], 9);
}

// ---- Replies ----

TEST(ProtocolReplies, EachCommandChecksItsReply)
{
    enum Kind { Status, Data };
    struct Reply
    {
        const char* what;
        Bytes bytes;
        std::uint32_t statusResult;  // for commands answered by a status reply
        std::uint32_t dataResult;    // for SPIRead / SPIReadByte
    };
    const Reply replies[] = {
        {"status ok, unexamined bytes set", {0x7E, 0x00, 0xAB, 0x00, 0xCD}, 0, kStatusBadReply},
        {"status with error flag", {0x7E, 0x00, 0x00, 0x01, 0x00}, kStatusBadReply, kStatusBadReply},
        {"wrong start marker", {0x7F, 0x00, 0x00, 0x00, 0x00}, kStatusBadReply, kStatusBadReply},
        {"data reply", {0x7E, 0x01, 0x00, 0x01, 0xFF, 0xFF, 0x11, 0x22, 0x33, 0x44}, kStatusBadReply, 0},
        // Cut short: the missing bytes would read as a success flag or as data.
        {"status cut short", {0x7E, 0x00, 0x00}, kStatusBadReply, kStatusBadReply},
        {"data header only", {0x7E, 0x01, 0x00}, kStatusBadReply, kStatusBadReply},
        {"nothing", {}, kStatusBadReply, kStatusBadReply},
    };
    struct Command
    {
        const char* what;
        Kind kind;
        std::function<std::uint32_t(spartanConfig&, std::uint8_t* out)> call;
    };
    const std::uint8_t payload[2] = {1, 2};
    const Command commands[] = {
        {"SPIOpen", Status, [](spartanConfig& c, std::uint8_t*) { return c.SPIOpen(1); }},
        {"SPISetIODirection", Status, [](spartanConfig& c, std::uint8_t*) { return c.SPISetIODirection(1, 2, 0); }},
        {"SPISetIOValue", Status, [](spartanConfig& c, std::uint8_t*) { return c.SPISetIOValue(1, 2, 0); }},
        {"SPIWriteByte", Status, [](spartanConfig& c, std::uint8_t*) { return c.SPIWriteByte(1, 0x05); }},
        {"SPIWrite", Status, [&](spartanConfig& c, std::uint8_t*) { return c.SPIWrite(1, payload, 2); }},
        {"SPIReadByte", Data, [](spartanConfig& c, std::uint8_t* out) { return c.SPIReadByte(1, out); }},
        {"SPIRead", Data, [](spartanConfig& c, std::uint8_t* out) { return c.SPIRead(1, out, 4); }},
    };

    PortsDir ports;
    for (const Reply& r : replies) {
        PtyPeer peer(PtyPeer::Mode::Packets, kRequestSize, r.bytes);
        ports.Link(4, peer.Path());
        spartanConfig config;
        ASSERT_EQ(config.OpenPort(4), 0u);
        for (const Command& c : commands) {
            SCOPED_TRACE(std::string(r.what) + " / " + c.what);
            std::uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
            const std::uint32_t expected = c.kind == Status ? r.statusResult : r.dataResult;
            EXPECT_EQ(c.call(config, out), expected);
            EXPECT_EQ(config.m_lastError, 0u);  // the exchange itself worked
            if (c.kind == Data && expected != 0) {
                EXPECT_EQ(out[0], 0xEE);  // untouched
            } else if (c.kind == Data) {
                EXPECT_EQ(out[0], 0x11);
                if (std::string(c.what) == "SPIRead") {
                    EXPECT_EQ(out[3], 0x44);
                }
            }
        }
    }
}

TEST(ProtocolReplies, StaleBytesAreDiscardedBeforeEachRequest)
{
    PortsDir ports;
    PtyPeer peer(PtyPeer::Mode::Packets, kRequestSize, {0x7E, 0x00, 0x00, 0x00, 0x00});
    ports.Link(4, peer.Path());
    spartanConfig config;
    ASSERT_EQ(config.OpenPort(4), 0u);

    // A late reply with the error flag, queued when the next request goes
    // out, or sent by the board just before it: the request still succeeds.
    // The second kind is caught only some of the time by a purge that does
    // not always flush, hence the rounds.
    struct Case
    {
        const char* what;
        std::chrono::milliseconds settle;
        int rounds;
    };
    const Case cases[] = {
        {"queued", 50ms, 1},
        {"just sent", 0ms, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(round);
            peer.Send({0x7E, 0x00, 0x00, 0x01, 0x00});
            std::this_thread::sleep_for(c.settle);
            ASSERT_EQ(config.SPISetIOValue(1, 4, 0), 0u);
        }
    }
}

TEST(ProtocolReplies, EachCommandReadsExactlyItsReply)
{
    // The board answers each request with the right reply followed by two
    // marker bytes; whatever a command reads too much or too little shows in
    // what is left on the line.
    const Bytes marker = {0xAA, 0x55};
    const Bytes status = {0x7E, 0x00, 0x00, 0x00, 0x00};
    auto dataReply = [](std::size_t n) {
        Bytes reply = {0x7E, 0x01, 0x00, 0x00, 0x00, 0x00};
        for (std::size_t i = 0; i < n; ++i)
            reply.push_back(static_cast<std::uint8_t>(0x30 + i));
        return reply;
    };
    std::uint8_t data[32];
    const std::uint8_t payload[3] = {1, 2, 3};
    struct Case
    {
        const char* what;
        Bytes reply;
        std::function<std::uint32_t(spartanConfig&)> call;
    };
    const Case cases[] = {
        {"SPIOpen", status, [](spartanConfig& c) { return c.SPIOpen(1); }},
        {"SPISetIODirection", status,
         [](spartanConfig& c) { return c.SPISetIODirection(1, 4, 0); }},
        {"SPISetIOValue", status, [](spartanConfig& c) { return c.SPISetIOValue(1, 4, 0); }},
        {"SPIWriteByte", status, [](spartanConfig& c) { return c.SPIWriteByte(1, 0x9F); }},
        {"SPIWrite", status, [&](spartanConfig& c) { return c.SPIWrite(1, payload, 3); }},
        {"SPIReadByte", dataReply(1), [&](spartanConfig& c) { return c.SPIReadByte(1, data); }},
        {"SPIRead 4", dataReply(4), [&](spartanConfig& c) { return c.SPIRead(1, data, 4); }},
        {"SPIRead 0", dataReply(0), [&](spartanConfig& c) { return c.SPIRead(1, data, 0); }},
        {"SPIRead 32", dataReply(32), [&](spartanConfig& c) { return c.SPIRead(1, data, 32); }},
    };

    PortsDir ports;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes answer = c.reply;
        answer.insert(answer.end(), marker.begin(), marker.end());
        PtyPeer peer(PtyPeer::Mode::Packets, kRequestSize, answer);
        ports.Link(4, peer.Path());
        spartanConfig config;
        ASSERT_EQ(config.OpenPort(4), 0u);

        std::memset(data, 0xEE, sizeof data);
        EXPECT_EQ(c.call(config), 0u);
        // A data reply's bytes are delivered, the last one included.
        const std::size_t n = c.reply[1] == 0x01 ? c.reply.size() - 6 : 0;
        if (n > 0) {
            EXPECT_EQ(data[0], 0x30);
            EXPECT_EQ(data[n - 1], static_cast<std::uint8_t>(0x30 + n - 1));
        }

        std::uint8_t rest[8] = {};
        DWORD got = 0;
        EXPECT_EQ(config.m_serial.Read(rest, sizeof rest, &got), 0u);
        ASSERT_EQ(got, marker.size());
        EXPECT_TRUE(std::equal(marker.begin(), marker.end(), rest));
    }
}

// ---- A misbehaving board or line ----

struct FaultCase
{
    const char* what;
    sim::FaultKind kind;
    bool dataCommand;           // SPIRead 4 instead of SPISetIOValue
    std::uint32_t status;
    std::uint32_t lastError;
    bool destinationWritten;
};

class ProtocolFaults : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P(ProtocolFaults, CommandFailsAndTheNextOneWorks)
{
    const FaultCase& c = GetParam();
    sim::Options options;
    options.faults.push_back({c.kind, 3});  // after SPIOpen and one command
    std::promise<void> relinked;
    options.onNewDevice = [&](const std::string&) { relinked.set_value(); };
    SimulatedBoard board(options);
    spartanConfig config;
    ASSERT_EQ(config.OpenPort(board.Com()), 0u);
    ASSERT_EQ(config.SPIOpen(1), 0u);
    ASSERT_EQ(config.SPISetIODirection(1, 2, 0), 0u);

    std::uint8_t data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    const std::uint32_t status =
        c.dataCommand ? config.SPIRead(1, data, 4) : config.SPISetIOValue(1, 2, 0);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(config.m_lastError, c.lastError);
    EXPECT_EQ(data[0] != 0xEE, c.destinationWritten);

    if (c.kind == sim::FaultKind::Hangup) {
        // The link comes back as a new device: open the port again once it is there.
        config.ClosePort();
        ASSERT_EQ(relinked.get_future().wait_for(5s), std::future_status::ready);
        ASSERT_EQ(config.OpenPort(board.Com()), 0u);
    }
    EXPECT_EQ(config.SPISetIOValue(1, 2, 1), 0u);
    EXPECT_EQ(config.m_lastError, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Board, ProtocolFaults,
    ::testing::Values(
        FaultCase{"silent", sim::FaultKind::Silent, false, kStatusBadReply, 0, false},
        FaultCase{"silent data", sim::FaultKind::Silent, true, kStatusBadReply, 0, false},
        FaultCase{"errflag", sim::FaultKind::ErrFlag, false, kStatusBadReply, 0, false},
        FaultCase{"errflag data", sim::FaultKind::ErrFlag, true, kStatusBadReply, 0, false},
        FaultCase{"badmark", sim::FaultKind::BadMark, false, kStatusBadReply, 0, false},
        // A reply cut short is refused: its missing bytes would read as a
        // success flag or as data, and nothing reaches the destination.
        FaultCase{"short", sim::FaultKind::Short, false, kStatusBadReply, 0, false},
        FaultCase{"short data", sim::FaultKind::Short, true, kStatusBadReply, 0, false},
        FaultCase{"hangup", sim::FaultKind::Hangup, false, ERROR_DEVICE_NOT_CONNECTED,
                  ERROR_DEVICE_NOT_CONNECTED, false}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (ch == ' ')
                ch = '_';
        return name;
    });

TEST(ProtocolWriteFailure, FailedChunkEndsTheExchange)
{
    PortsDir ports;
    PtyPeer peer(PtyPeer::Mode::Silent);
    ports.Link(4, peer.Path());
    spartanConfig config;
    ASSERT_EQ(config.OpenPort(4), 0u);

    for (int chunk : {1, 2, 3}) {
        SCOPED_TRACE(chunk);
        peer.ClearReceived();
        FailNthWrite(chunk, EIO);
        // Had the reply been read, the silent peer's empty reply would have
        // made this 0 (the read's status) and then 31.
        EXPECT_EQ(config.SPISetIOValue(1, 4, 1), ERROR_DEVICE_NOT_CONNECTED);
        DisarmSystemCallFaults();
        EXPECT_EQ(config.m_lastError, ERROR_DEVICE_NOT_CONNECTED);

        // Only the chunks before the failed one went out: wait for them,
        // then a little longer for anything that should not come.
        const std::size_t sent = std::size_t(chunk - 1) * 32;
        ASSERT_TRUE(peer.WaitReceived(sent));
        std::this_thread::sleep_for(20ms);
        const Bytes got = peer.Received();
        const Bytes request = Request(0x09, 0x01, 0x04, 0x01);
        ASSERT_EQ(got.size(), sent);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), request.begin()));
    }
}
