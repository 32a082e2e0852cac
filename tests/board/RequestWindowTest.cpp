// The request window over a pseudo-terminal and the simulated board with real
// timing: how many requests it keeps in flight, what the probe makes of boards
// that do and do not take requests while they owe a reply, and the fall-back
// of a caller whose reply went missing mid-run.
#include "BoardTestSupport.h"

#include <chrono>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "board/RequestWindow.h"
#include "support/SimulatedBoard.h"

using namespace vetra;
using namespace vetra::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A configurator that keeps its log lines.
class LoggingConfig : public spartanConfig
{
public:
    void Log(const wxString& text) override { lines.push_back(std::string(text.utf8_str())); }
    std::size_t Said(const char* line) const
    {
        std::size_t n = 0;
        for (const std::string& l : lines)
            n += l == line;
        return n;
    }
    std::vector<std::string> lines;
};

// Each reply comes `latency` after its request: long enough that a host
// sending back to back has its requests in before the first reply is due,
// well inside the read bound of a single exchange (60 ms and more).
sim::Options RealTiming(std::chrono::microseconds latency = 20ms)
{
    sim::Options o;
    o.timing = sim::Timing::Real;
    o.exchangeDelay = latency;
    o.serviceTime = 100us;
    return o;
}

// A configurator on the simulated board, the FPGA held (reboot line low, as
// the probe needs), up to `depth` requests in flight.
class WindowOnSim
{
public:
    WindowOnSim(sim::Options options, int depth) : board(std::move(options))
    {
        EXPECT_EQ(config.OpenPort(board.Com()), 0u);
        EXPECT_EQ(config.DriveRebootLine(kBoardPort, kLevelLow), 0u);
        EXPECT_EQ(config.SPIOpen(kBoardPort), 0u);
        config.m_link.requests.inFlight = depth;
    }

    SimulatedBoard board;
    LoggingConfig config;
};

// The FPGA's reboot line as the probe must leave it: driven low.
void ExpectFpgaHeld(sim::BoardSim& sim)
{
    EXPECT_TRUE(sim.Pin(kPinReboot).output);
    EXPECT_FALSE(sim.Pin(kPinReboot).level);
}

} // namespace

// However many requests go through the window, the board never holds more
// than the window's depth unanswered, and holds that many: each read's data
// (every read has its own length) reaches its own destination.
TEST(RequestWindowDepth, TheBoardHoldsAtMostDepthRequests)
{
    constexpr int kReads = 12;
    for (const int depth : {1, 2, 3, 8}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        WindowOnSim w(RealTiming(), depth);
        std::uint8_t data[kReads][kMaxReadPiece];
        std::memset(data, 0xEE, sizeof data);
        {
            RequestWindow window(w.config, kBoardPort);
            EXPECT_EQ(window.Depth(), depth);
            for (int k = 1; k <= kReads; ++k)
                ASSERT_EQ(window.Read(data[k - 1], k), 0u) << "read " << k;
            ASSERT_EQ(window.Drain(), 0u);
        }
        EXPECT_EQ(w.board->MostInFlight(), std::size_t(depth));
        for (int k = 1; k <= kReads; ++k) {
            EXPECT_EQ(data[k - 1][k - 1], 0xFF) << "read " << k;
            if (k < kMaxReadPiece) {
                EXPECT_EQ(data[k - 1][k], 0xEE) << "read " << k << " wrote past its length";
            }
        }
    }
}

// The probe on three boards: one that takes requests in flight keeps the
// window; one that loses every byte while it owes a reply, and one that takes
// what comes in one burst but loses what comes later while it owes a reply,
// are told about once and used one request at a time, the window working on.
// The probe leaves the FPGA held, and its outcome is never a failure.
TEST(RequestWindowProbe, FindsBoardsThatLoseRequestsSentWhileTheyOweAReply)
{
    const struct
    {
        const char* name;
        bool pipelining;
        std::chrono::microseconds burst;
        bool fallsBack;
    } cases[] = {
        {"takes requests in flight", true, 0us, false},
        {"takes one request at a time", false, 0us, true},
        {"takes one burst", false, 2ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Options options = RealTiming();
        options.pipelining = c.pipelining;
        options.burst = c.burst;
        WindowOnSim w(options, 8);
        RequestWindow window(w.config, kBoardPort);
        EXPECT_EQ(window.Probe(), 0u);
        EXPECT_EQ(w.config.Said(kLineNoRequestsInFlight), c.fallsBack ? 1u : 0u);
        EXPECT_EQ(window.Depth(), c.fallsBack ? 1 : 8);
        EXPECT_EQ(w.config.m_link.requests.inFlight, c.fallsBack ? 1 : 8);
        EXPECT_TRUE(w.config.m_link.requests.probed);
        EXPECT_EQ(w.config.m_lastError, 0u);
        EXPECT_EQ(w.config.m_lastRun.replyFault, ReplyFault::None);
        ExpectFpgaHeld(w.board.Sim());

        const std::uint64_t served = w.board->RequestsServed();
        EXPECT_EQ(window.Probe(), 0u);
        EXPECT_EQ(w.board->RequestsServed(), served) << "asked once";
        for (std::uint8_t pin : {kPinSpiOutA, kPinSpiOutB, kPinChipSelect})
            EXPECT_EQ(window.SetIODirection(pin, kDirOutput), 0u);
        EXPECT_EQ(window.Drain(), 0u);
        EXPECT_TRUE(w.board->Pin(kPinSpiOutA).output && w.board->Pin(kPinSpiOutB).output &&
                    w.board->Pin(kPinChipSelect).output);
        EXPECT_EQ(w.config.Said(kLineNoRequestsInFlight), c.fallsBack ? 1u : 0u);
    }
}

// A reply lost, spoiled, cut short (its first bytes run into the next reply's,
// which must not read as a refusal) or late (past the read bound; it and the
// replies behind it must not be taken for later ones) among requests in
// flight: the failure comes back as
// 31 with NoReply or Malformed; FallBackAfterLoss says so once, clears the
// failure and makes the window (and the windows after it) one request at a
// time. Then the same requests, done again, go one at a time: each waits for
// its reply (four in flight would take about a third of that time).
TEST(RequestWindowFallBack, AReplyLostInFlightMakesTheWindowOneRequestAtATime)
{
    constexpr int kRequests = 6;
    constexpr auto kLatency = 20ms;
    const struct
    {
        const char* name;
        sim::FaultKind kind;
        ReplyFault fault;
    } cases[] = {
        {"silent", sim::FaultKind::Silent, ReplyFault::NoReply},
        {"badmark", sim::FaultKind::BadMark, ReplyFault::Malformed},
        {"cut short", sim::FaultKind::Short, ReplyFault::Malformed},
        {"late", sim::FaultKind::Late, ReplyFault::NoReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Options options = RealTiming(kLatency);
        options.faults = {{c.kind, 5}};  // the second of the window's requests, after the set-up's 3
        WindowOnSim w(options, 4);
        RequestWindow window(w.config, kBoardPort);
        std::uint32_t status = 0;
        for (int i = 0; i < kRequests && status == 0; ++i)
            status = window.SetIOValue(kPinReboot, kLevelLow);
        if (status == 0)
            status = window.Drain();
        ASSERT_EQ(status, kStatusBadReply);
        ASSERT_EQ(w.config.m_lastRun.replyFault, c.fault);

        EXPECT_TRUE(window.FallBackAfterLoss(status));
        EXPECT_EQ(w.config.Said(kLineFellBackToOneAtATime), 1u);
        EXPECT_EQ(window.Depth(), 1);
        EXPECT_EQ(w.config.m_link.requests.inFlight, 1);
        EXPECT_EQ(w.config.m_lastError, 0u);
        EXPECT_EQ(w.config.m_lastRun.replyFault, ReplyFault::None);
        EXPECT_FALSE(window.FallBackAfterLoss(status)) << "once";
        EXPECT_EQ(w.config.Said(kLineFellBackToOneAtATime), 1u);

        const std::uint64_t servedBefore = w.board->RequestsServed();
        const auto start = Clock::now();
        for (int i = 0; i < kRequests; ++i)
            ASSERT_EQ(window.SetIOValue(kPinReboot, kLevelLow), 0u) << "request " << i;
        ASSERT_EQ(window.Drain(), 0u);
        EXPECT_GE(Clock::now() - start, kRequests * kLatency) << "each waited for its reply";
        EXPECT_EQ(w.board->RequestsServed(), servedBefore + kRequests);
        ExpectFpgaHeld(w.board.Sim());
        EXPECT_EQ(RequestWindow(w.config, kBoardPort).Depth(), 1) << "the next window too";
    }
}

// Replies still on their way when a window ends on a spoiled reply are never
// taken for the answers to later requests: here the board takes 15 ms per
// request, so the rest of the window's replies come after the settle time,
// during the wait before the board is used one request at a time (after a
// probe, or a loss mid-run). The reads that follow, one at a time, each get a
// data reply of its own: a status reply left over would be malformed there.
TEST(RequestWindowFallBack, RepliesStillInFlightNeverAnswerLaterRequests)
{
    const std::uint64_t firstOfWindow = 4;  // after the set-up's 3 requests
    const struct
    {
        const char* name;
        bool probe;
        std::uint64_t spoiled;
    } cases[] = {
        {"a probe reply", true, firstOfWindow + 1},  // the second of the probe's, the first of its burst
        {"the first reply of a window", false, firstOfWindow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Options options = RealTiming(5ms);
        options.serviceTime = 15ms;
        options.faults = {{sim::FaultKind::BadMark, c.spoiled}};
        WindowOnSim w(options, 4);
        RequestWindow window(w.config, kBoardPort);
        if (c.probe) {
            ASSERT_EQ(window.Probe(), 0u);
            EXPECT_EQ(w.config.Said(kLineNoRequestsInFlight), 1u);
        } else {
            std::uint32_t status = 0;
            for (int i = 0; i < 4 && status == 0; ++i)
                status = window.SetIOValue(kPinReboot, kLevelLow);
            if (status == 0)
                status = window.Drain();
            ASSERT_EQ(status, kStatusBadReply);
            ASSERT_EQ(w.config.m_lastRun.replyFault, ReplyFault::Malformed);
            EXPECT_TRUE(window.FallBackAfterLoss(status));
        }
        EXPECT_EQ(window.Depth(), 1);
        const std::uint64_t served = w.board->RequestsServed();
        EXPECT_GE(served, firstOfWindow + 3) << "the rest of the window reached the board";

        for (int n = 1; n <= 4; ++n) {
            std::uint8_t data[kMaxReadPiece];
            std::memset(data, 0xEE, sizeof data);
            ASSERT_EQ(window.Read(data, n), 0u) << "read of " << n << ": fault " << int(w.config.m_lastRun.replyFault);
            EXPECT_EQ(data[n - 1], 0xFF) << "read of " << n;
            EXPECT_EQ(data[n], 0xEE) << "read of " << n << " wrote past its length";
        }
        EXPECT_EQ(window.Drain(), 0u);
        EXPECT_EQ(w.board->RequestsServed(), served + 4);
        EXPECT_EQ(w.config.m_lastRun.replyFault, ReplyFault::None);
    }
}

// After a fall-back, kCleanBeforeReturn clean exchanges one at a time bring
// the window back (probed again, said once); a second loss then leaves it one
// request at a time for good, however long the board stays clean.
TEST(RequestWindowFallBack, ACleanStretchBringsTheWindowBackOnce)
{
    sim::Options options = RealTiming(1ms);
    options.faults = {{sim::FaultKind::Silent, 5}, {sim::FaultKind::Silent, 700}};
    WindowOnSim w(options, 4);
    RequestWindow window(w.config, kBoardPort);
    // Requests until one fails, at most `most`; the status of the last.
    const auto until = [&](int most) {
        std::uint32_t status = 0;
        for (int i = 0; i < most && status == 0; ++i)
            status = window.SetIOValue(kPinReboot, kLevelLow);
        return status == 0 ? window.Drain() : status;
    };
    ASSERT_EQ(until(20), kStatusBadReply);
    ASSERT_TRUE(window.FallBackAfterLoss(kStatusBadReply));
    ASSERT_EQ(window.Depth(), 1);

    ASSERT_EQ(until(kCleanBeforeReturn - 1), 0u);
    EXPECT_EQ(window.Depth(), 1) << "not before the stretch is complete";
    ASSERT_EQ(until(1), 0u);
    EXPECT_EQ(window.Depth(), 4);
    EXPECT_EQ(w.config.m_link.requests.inFlight, 4);
    EXPECT_EQ(w.config.Said(kLineBackToRequestsInFlight), 1u);
    EXPECT_EQ(RequestWindow(w.config, kBoardPort).Depth(), 4) << "the next window too";

    ASSERT_LT(w.board->RequestsServed(), 700u);
    ASSERT_EQ(until(1000), kStatusBadReply) << "the second fault";
    ASSERT_TRUE(window.FallBackAfterLoss(kStatusBadReply));
    ASSERT_EQ(until(2 * kCleanBeforeReturn), 0u);
    EXPECT_EQ(window.Depth(), 1);
    EXPECT_EQ(w.config.m_link.requests.inFlight, 1);
    EXPECT_EQ(w.config.Said(kLineBackToRequestsInFlight), 1u);
    EXPECT_EQ(w.config.Said(kLineFellBackToOneAtATime), 2u);
    ExpectFpgaHeld(w.board.Sim());
}

// Any other failure is left to the caller: a refused reply, an interruption,
// a failure with one request at a time already. Nothing changes, nothing is
// said.
TEST(RequestWindowFallBack, OtherFailuresChangeNothing)
{
    const std::uint64_t firstOfWindow = 4;  // after the set-up's 3 requests
    std::atomic<int> stop{0};
    const struct
    {
        const char* name;
        std::vector<sim::Fault> faults;
        int depth;
        bool interrupt;
        std::uint32_t status;
        ReplyFault fault;
    } cases[] = {
        {"refused", {{sim::FaultKind::ErrFlag, firstOfWindow + 1}}, 4, false, kStatusBadReply, ReplyFault::Refused},
        {"interrupted", {}, 4, true, kStatusInterrupted, ReplyFault::None},
        {"lost, one at a time", {{sim::FaultKind::Silent, firstOfWindow + 1}}, 1, false, kStatusBadReply,
         ReplyFault::NoReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Options options = RealTiming(5ms);
        options.faults = c.faults;
        WindowOnSim w(options, c.depth);
        RequestWindow window(w.config, kBoardPort);
        stop = 0;
        w.config.m_link.stopFlag = &stop;
        std::uint32_t status = 0;
        for (int i = 0; i < 4 && status == 0; ++i) {
            if (c.interrupt && i == 2)
                stop = 1;
            status = window.SetIOValue(kPinReboot, kLevelLow);
        }
        if (status == 0)
            status = window.Drain();
        ASSERT_EQ(status, c.status);
        ASSERT_EQ(w.config.m_lastRun.replyFault, c.fault);
        const std::uint32_t lastError = w.config.m_lastError;

        EXPECT_FALSE(window.FallBackAfterLoss(status));
        EXPECT_EQ(window.Depth(), c.depth);
        EXPECT_EQ(w.config.m_link.requests.inFlight, c.depth);
        EXPECT_EQ(w.config.m_lastRun.replyFault, c.fault);
        EXPECT_EQ(w.config.m_lastError, lastError);
        EXPECT_TRUE(w.config.lines.empty());
    }
}

// A failing request in flight names the step it went out in (a spoiled
// reply is seen where it arrives; a missing one where the replies run short,
// see RequestWindow.h), but an erase begun after it was sent stays recorded:
// the flash no longer holds what it held, whatever reply failed.
TEST(RequestWindowFailure, TheStepGoesBackButTheEraseStartedRecordStays)
{
    const std::uint64_t firstOfWindow = 4;  // after the set-up's 3 requests
    const struct
    {
        const char* name;
        sim::FaultKind kind;
        FlashActivity::Step step;
        std::int32_t address;
    } cases[] = {
        {"refused", sim::FaultKind::ErrFlag, FlashActivity::Step::Read, 0x100},
        {"cut short", sim::FaultKind::Short, FlashActivity::Step::Read, 0x100},
        {"missing", sim::FaultKind::Silent, FlashActivity::Step::EraseSector, 0x10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Options options = RealTiming(5ms);
        options.faults = {{c.kind, firstOfWindow}};
        WindowOnSim w(options, 4);
        RequestWindow window(w.config, kBoardPort);
        w.config.m_lastRun.activity.Set(FlashActivity::Step::Read, 0x100);
        ASSERT_EQ(window.SetIOValue(kPinReboot, kLevelLow), 0u);
        w.config.m_lastRun.activity.Set(FlashActivity::Step::EraseSector, 0x10000);
        ASSERT_EQ(window.SetIOValue(kPinReboot, kLevelLow), 0u);
        EXPECT_EQ(window.Drain(), kStatusBadReply);
        EXPECT_EQ(w.config.m_lastRun.activity.step, c.step);
        EXPECT_EQ(w.config.m_lastRun.activity.address, c.address);
        EXPECT_TRUE(w.config.m_lastRun.activity.eraseStarted);
    }
}
