// Runs that cannot complete: an unknown chip, a page-buffer chip in its
// factory page layout, a board command failing in each phase, and a chip
// that never becomes ready.
#include <chrono>
#include <functional>

#include <optional>

#include "FlashTestSupport.h"
#include "board/RequestWindow.h"

namespace vetra::test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(UnknownFlash, NothingIsErasedOrWrittenAndTheTypeIsKept)
{
    BoardAndConfig bc(ChipOptions({0xFF, 0xFF, 0xFF}));
    bc.SetImage(PatternImage(1000));
    // What earlier runs left behind.
    bc.config.m_eraseBlockCount = 30;
    bc.config.m_pageSize = 256;
    bc.config.m_eraseBlockSize = 2048;
    bc.config.m_flashType = 3;

    EXPECT_EQ(bc.config.ConfigureBoard(1), kStatusUnknownFlash);
    EXPECT_EQ(bc.config.m_flashId, 0xFFFFFFu);
    EXPECT_EQ(bc.config.m_flashType, 3);
    EXPECT_EQ(bc.config.m_eraseBlockCount, 30);
    EXPECT_EQ(bc.config.m_pageSize, 256);
    EXPECT_EQ(bc.config.m_eraseBlockSize, 2048);
    // Identification and nothing after it: no erase, no write, no release.
    EXPECT_EQ(Join(Commands(bc.board->Trace())), kRunStart);
    EXPECT_TRUE(bc.config.calls.empty());
}

TEST(FactoryPageLayout, UserIsAskedToPowerCycleThenTheSameRunSucceeds)
{
    sim::Options options = ChipOptions(kChipBuf2M);
    options.nativePages = true;
    BoardAndConfig bc(options);
    const auto image = PatternImage(5000, 8);
    bc.SetImage(image);
    const auto before = bc.board->Flash();

    EXPECT_EQ(bc.config.ConfigureBoard(1), 0u);
    EXPECT_EQ(bc.config.calls, std::vector<std::string>{"log Please power cycle the board and try reconfiguring"});
    EXPECT_TRUE(ExecutedOps(bc.board->Trace(), "50 84 83").empty());
    EXPECT_EQ(bc.board->Flash(), before);
    const auto commands = Commands(bc.board->Trace());
    EXPECT_EQ(Tail(commands, kRunEnd), kRunEnd) << "lines released";

    bc.board->PowerCycle();
    bc.config.Clear();
    EXPECT_EQ(bc.config.ConfigureBoard(1), 0u);
    EXPECT_EQ(CountOf(bc.config.calls, "log Please power cycle the board and try reconfiguring"), 0u);
    EXPECT_EQ(bc.config.VerifyFlash(1), 0u);
    EXPECT_EQ(bc.FlashPrefix(image.size()), image);
}

// The page layout cannot be checked because the status read fails: the run
// ends as for a chip that had to be switched (the user is asked to power cycle,
// nothing is erased or written, the lines are released, 0), and the chip is
// usable in the next run without a power cycle.
TEST(FactoryPageLayout, FailedLayoutCheckAlsoAsksForAPowerCycle)
{
    const std::string upToStatusByte = kRunStart + " " + kReselect + " BD7 R1";
    sim::Options options = ChipOptions(kChipBuf256K);
    options.faults.push_back({sim::FaultKind::ErrFlag, Words(upToStatusByte).size()});
    BoardAndConfig bc(options);
    const auto image = PatternImage(700, 10);
    bc.SetImage(image);
    const auto before = bc.board->Flash();

    EXPECT_EQ(bc.config.ConfigureBoard(1), 0u);
    EXPECT_EQ(bc.config.calls, std::vector<std::string>{"log Please power cycle the board and try reconfiguring"});
    EXPECT_EQ(Join(Commands(bc.board->Trace())), upToStatusByte + " " + kRunEnd);
    EXPECT_EQ(bc.board->Flash(), before);

    bc.config.Clear();
    EXPECT_EQ(bc.config.ConfigureBoard(1), 0u);
    EXPECT_EQ(CountOf(bc.config.calls, "log Please power cycle the board and try reconfiguring"), 0u);
    EXPECT_EQ(bc.config.VerifyFlash(1), 0u);
}

// A board command fails in one phase of a run: its status comes back at
// once and nothing more is sent. The failing request is found in the trace
// of a clean run of the same board.
struct FaultCase
{
    const char* name;
    ChipId chip;
    // Index into the clean run's commands of the request to fail.
    std::function<std::size_t(const std::vector<std::string>&)> locate;
    sim::FaultKind kind;
    bool duringVerify;
    FlashSequence sequence = FlashSequence::Default;
    int requestsInFlight = 1;  // the fast sequence with requests in flight when above 1
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Index of the (skip + 1)-th `then` after the first `first`, or npos.
std::size_t After(const std::vector<std::string>& commands, const std::string& first, const std::string& then,
                  int skip = 0)
{
    std::size_t i = Find(commands, first);
    for (int k = 0; k <= skip && i != std::string::npos; ++k)
        i = Find(commands, then, i + 1);
    return i;
}

// The phases of a run, each with a request to spoil. The fast sequence's
// commands carry the opcode in their first write: "W:06" a write enable,
// "W4" opcode and address, and "W4 V2=1 V2=0 W:D7" is a buffer-to-page
// program followed by its wait. A phase of the default sequence is spoiled
// with the one kind given, one request at a time; one of the fast sequence
// with every fault kind that a reply check can see, one request at a time
// and with eight in flight.
struct Phase
{
    const char* name;
    FlashSequence sequence;
    ChipId chip;
    std::function<std::size_t(const std::vector<std::string>&)> locate;
    bool duringVerify;
    std::optional<sim::FaultKind> kind = std::nullopt;  // the default sequence's one kind
};

std::vector<Phase> Phases()
{
    using sim::FaultKind;
    const FlashSequence standard = FlashSequence::Default, fast = FlashSequence::Fast;
    return {
        {"IdentificationRead", standard, kChip2M, [](const auto& c) { return Find(c, "R3"); }, false,
         FaultKind::ErrFlag},
        {"SectorErase", standard, kChip2M, [](const auto& c) { return Find(c, "BD8"); }, false, FaultKind::ErrFlag},
        {"BlockErase", standard, kChipBuf256K, [](const auto& c) { return Find(c, "B50"); }, false,
         FaultKind::Silent},
        {"BlockEraseStatusPoll", standard, kChipBuf2M, [](const auto& c) { return After(c, "B50", "R1"); }, false,
         FaultKind::BadMark},
        {"PageData", standard, kChip128K, [](const auto& c) { return After(c, "B02", "W64", 2); }, false,
         FaultKind::ErrFlag},
        {"BufferToPage", standard, kChipBuf2M, [](const auto& c) { return Find(c, "B83"); }, false,
         FaultKind::BadMark},
        {"PageStatusPoll", standard, kChip2M, [](const auto& c) { return After(c, "B02", "R1"); }, false,
         FaultKind::ErrFlag},
        {"ReadBackPiece", standard, kChip2M, [](const auto& c) { return After(c, "B03", "R32", 2); }, true,
         FaultKind::ErrFlag},
        {"ReadBackHangup", standard, kChipBuf256K, [](const auto& c) { return After(c, "B03", "R32"); }, true,
         FaultKind::Hangup},

        {"IdentificationRead", fast, kChip2M, [](const auto& c) { return Find(c, "R3"); }, false},
        {"SectorErase", fast, kChip2M, [](const auto& c) { return After(c, "W:06", "W4"); }, false},
        {"SectorEraseWait", fast, kChip128K, [](const auto& c) { return After(c, "W:05", "R1", 1); }, false},
        {"PageData", fast, kChip128K, [](const auto& c) { return After(c, "R1", "W64", 2); }, false},
        {"PageWait", fast, kChip2M, [](const auto& c) { return After(c, "W64", "R1"); }, false},
        {"BufferData", fast, kChipBuf2M, [](const auto& c) { return After(c, "R1", "W64", 3); }, false},
        {"BufferToPage", fast, kChipBuf256K, [](const auto& c) { return Find(c, "W4 V2=1 V2=0 W:D7"); }, false},
        {"BufferPageWait", fast, kChipBuf256K, [](const auto& c) { return After(c, "W4 V2=1 V2=0 W:D7", "R1"); },
         false},
        {"ReadBackStart", fast, kChip2M, [](const auto& c) { return After(c, "D0=0", "W4"); }, true},
        {"ReadBackPiece", fast, kChipBuf2M, [](const auto& c) { return After(c, "R3", "R32", 2); }, true},
    };
}

// Every phase with its fault kinds and windows, as cases.
std::vector<FaultCase> FaultCases(FlashSequence sequence)
{
    using sim::FaultKind;
    const struct
    {
        const char* name;
        FaultKind kind;
    } kinds[] = {{"Silent", FaultKind::Silent},
                 {"ErrFlag", FaultKind::ErrFlag},
                 {"BadMark", FaultKind::BadMark},
                 {"Hangup", FaultKind::Hangup}};
    const struct
    {
        const char* name;
        int requestsInFlight;
    } windows[] = {{"Fast", 1}, {"Pipelined", 8}};
    static std::vector<std::string> names;
    names.reserve(200);  // the cases point into it
    std::vector<FaultCase> cases;
    const std::vector<Phase> phases = Phases();
    if (sequence != FlashSequence::Fast) {
        for (const Phase& phase : phases) {
            if (phase.sequence == sequence)
                cases.push_back({phase.name, phase.chip, phase.locate, *phase.kind, phase.duringVerify, sequence, 1});
        }
        return cases;
    }
    for (const auto& window : windows) {
        for (const Phase& phase : phases) {
            if (phase.sequence != sequence)
                continue;
            for (const auto& kind : kinds) {
                names.push_back(std::string(window.name) + phase.name + kind.name);
                cases.push_back({names.back().c_str(), phase.chip, phase.locate, kind.kind, phase.duringVerify,
                                 sequence, window.requestsInFlight});
            }
        }
    }
    return cases;
}

class FaultInPhase : public ::testing::TestWithParam<FaultCase>
{
};

// A run of the case's board with its sequence and window, programming and
// (when the case says so) verifying the image; `fault` spoils one request.
struct FaultRun
{
    explicit FaultRun(const FaultCase& c, int requestsInFlight, std::optional<sim::Fault> fault = {})
        : bc([&] {
              sim::Options options = ChipOptions(c.chip);
              if (fault)
                  options.faults.push_back(*fault);
              return options;
          }())
    {
        bc.config.m_link.sequence = c.sequence;
        bc.config.m_link.requests.inFlight = requestsInFlight;
        bc.SetImage(PatternImage(1000, 2));
        status = bc.config.ConfigureBoard(1);
        if (c.duringVerify && status == 0)
            status = bc.config.VerifyFlash(1);
    }

    // The request of a clean run that the case spoils.
    static std::uint64_t FailingRequest(const FaultCase& c, int requestsInFlight)
    {
        FaultRun clean(c, requestsInFlight);
        EXPECT_EQ(clean.status, 0u) << DescribeTail(clean.bc.board->Trace());
        if (!c.duringVerify) {
            EXPECT_EQ(clean.bc.config.VerifyFlash(1), 0u);
        }
        const auto trace = clean.bc.board->Trace();
        const std::size_t at = c.locate(Commands(trace));
        EXPECT_NE(at, std::string::npos);
        return at == std::string::npos ? 0 : trace[at].index;
    }

    BoardAndConfig bc;
    std::uint32_t status = 0;
};

TEST_P(FaultInPhase, FailingStatusComesBackAtOnce)
{
    const FaultCase& c = GetParam();
    const std::uint64_t failing = FaultRun::FailingRequest(c, c.requestsInFlight);
    ASSERT_NE(failing, 0u);

    const auto start = Clock::now();
    FaultRun run(c, c.requestsInFlight, sim::Fault{c.kind, failing});
    const auto elapsed = Clock::now() - start;
    const std::uint32_t status = run.status;

    // With requests in flight a reply that went missing or came malformed
    // may be a board that lost requests: the run goes on one request at a
    // time, says so once, and does the unit it was at again.
    if (c.requestsInFlight > 1 && (c.kind == sim::FaultKind::Silent || c.kind == sim::FaultKind::BadMark)) {
        ASSERT_EQ(status, 0u) << DescribeTail(run.bc.board->Trace());
        if (!c.duringVerify) {
            EXPECT_EQ(run.bc.config.VerifyFlash(1), 0u);
        }
        EXPECT_EQ(run.bc.FlashPrefix(1000), PatternImage(1000, 2));
        EXPECT_EQ(CountOf(run.bc.config.calls, std::string("log ") + kLineFellBackToOneAtATime), 1u);
        EXPECT_EQ(run.bc.config.m_link.requests.inFlight, 1);
        return;
    }

    if (c.kind == sim::FaultKind::Hangup)
        EXPECT_NE(status, 0u);
    else
        EXPECT_EQ(status, kStatusBadReply);
    EXPECT_NE(status, 1u);  // not taken for a mismatch
    EXPECT_NE(status, 0xFFFFFFFFu);
    const auto trace = run.bc.board->Trace();
    ASSERT_FALSE(trace.empty());
    // Nothing is sent after the failing request's reply was taken in; with
    // requests in flight, those sent before it was are the most. A missing
    // reply shows only where every reply in flight is taken in (before a
    // status read, at the end of an operation): the next reply stands in
    // for it until then.
    EXPECT_GE(trace.back().index, failing);
    if (c.requestsInFlight == 1 || c.kind != sim::FaultKind::Silent) {
        EXPECT_LT(trace.back().index, failing + std::uint64_t(c.requestsInFlight))
            << "requests after the failing one";
    }
    EXPECT_LT(elapsed, std::chrono::seconds(10));

    // A spoiled reply is seen where it arrives, so with requests in flight
    // the failure names the same step and reply fault as one at a time.
    if (c.requestsInFlight > 1 && c.kind == sim::FaultKind::ErrFlag) {
        const std::uint64_t single = FaultRun::FailingRequest(c, 1);
        FaultRun oneAtATime(c, 1, sim::Fault{c.kind, single});
        EXPECT_EQ(oneAtATime.status, status);
        const FlashActivity& expected = oneAtATime.bc.config.m_lastRun.activity;
        const FlashActivity& got = run.bc.config.m_lastRun.activity;
        EXPECT_EQ(int(got.step), int(expected.step));
        EXPECT_EQ(got.address, expected.address);
        EXPECT_EQ(got.eraseStarted, expected.eraseStarted);
        EXPECT_EQ(int(run.bc.config.m_lastRun.replyFault), int(oneAtATime.bc.config.m_lastRun.replyFault));
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, FaultInPhase, ::testing::ValuesIn(FaultCases(FlashSequence::Default)),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(FastPhases, FaultInPhase, ::testing::ValuesIn(FaultCases(FlashSequence::Fast)),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply cut short after its first three bytes is refused, in every phase
// of a fast run: one request at a time the run fails there (its missing
// bytes would have read as a success flag, a ready status or data); with
// requests in flight it runs into the next reply, which must not read as a
// failure the board reports: the unit is redone one at a time and the run
// succeeds. Never a run that reports success over a wrong flash.
TEST(FastShortReply, RunFailsOrTheFlashHoldsTheImage)
{
    const auto image = PatternImage(1000, 2);
    for (int requestsInFlight : {1, 8}) {
        SCOPED_TRACE("requests in flight: " + std::to_string(requestsInFlight));
        int succeeded = 0, failed = 0;
        for (const Phase& phase : Phases()) {
            if (phase.sequence != FlashSequence::Fast)
                continue;
            SCOPED_TRACE(phase.name);
            std::uint64_t spoiled = 0;
            {
                BoardAndConfig clean(ChipOptions(phase.chip));
                clean.config.m_link.sequence = FlashSequence::Fast;
                clean.config.m_link.requests.inFlight = requestsInFlight;
                clean.SetImage(image);
                ASSERT_EQ(clean.config.ConfigureBoard(1), 0u);
                ASSERT_EQ(clean.config.VerifyFlash(1), 0u);
                const std::size_t at = phase.locate(Commands(clean.board->Trace()));
                ASSERT_NE(at, std::string::npos);
                spoiled = clean.board->Trace()[at].index;
            }
            sim::Options options = ChipOptions(phase.chip);
            options.faults.push_back({sim::FaultKind::Short, spoiled});
            BoardAndConfig bc(options);
            bc.config.m_link.sequence = FlashSequence::Fast;
            bc.config.m_link.requests.inFlight = requestsInFlight;
            bc.SetImage(image);
            std::uint32_t status = bc.config.ConfigureBoard(1);
            if (status == 0)
                status = bc.config.VerifyFlash(1);
            if (status == 0) {
                EXPECT_EQ(bc.FlashPrefix(image.size()), image) << "success reported over a wrong flash";
                ++succeeded;
            } else {
                ++failed;
            }
        }
        if (requestsInFlight == 1) {
            EXPECT_EQ(succeeded, 0);
            EXPECT_GT(failed, 0);
        } else {
            EXPECT_EQ(failed, 0);
            EXPECT_GT(succeeded, 0);
        }
    }
}

// A chip that stays busy: each kind of wait gives up at its own bound with
// 1460. The bound under test is short, the others long, so a wait that used
// the wrong bound would show in the elapsed time.
struct StuckCase
{
    const char* name;
    ChipId chip;
    std::uint32_t FlashWaitLimits::*limit;
    std::function<std::uint32_t(spartanConfig&)> run;
    const char* poll;           // the status read command repeated by the wait
    const char* hangsOn;        // the program or erase opcode that never ends
    std::uint64_t stuckAfter;   // busy operations that end normally before it
    FlashSequence sequence = FlashSequence::Default;
    int requestsInFlight = 1;
    bool oldContent = false;    // the flash starts with old content, not erased
};

void PrintTo(const StuckCase& c, std::ostream* os) { *os << c.name; }

std::vector<StuckCase> StuckCases()
{
    static const auto kPage = PatternImage(256);
    const auto configure = [](spartanConfig& c) { return c.ConfigureBoard(1); };
    return {
        {"Type1SectorErase", kChip128K, &FlashWaitLimits::sectorEraseMs, configure, "B05", "d8", 0},
        {"Type3SectorErase", kChip2M, &FlashWaitLimits::sectorEraseMs, configure, "B05", "d8", 0},
        {"BlockErase", kChipBuf2M, &FlashWaitLimits::blockEraseMs, configure, "BD7", "50", 0},
        {"PageProgram", kChip2M, &FlashWaitLimits::pageProgramMs,
         [](spartanConfig& c) {
             c.m_flashType = 3;
             return c.ProgramSerialFlash(1, kPage.data(), 0, 256);
         },
         "B05", "02", 0},
        // The erase pass ends normally; the first page program from the buffer hangs.
        {"BufferToPageProgram", kChipBuf2M, &FlashWaitLimits::bufferProgramMs, configure, "BD7", "83",
         std::uint64_t(FindFlashChip(kChipBuf2M.data())->eraseBlockCount)},
        // The fast sequence: one status opcode per wait, then one-byte reads.
        // Over old content its first wait is an erase.
        {"FastType1SectorErase", kChip128K, &FlashWaitLimits::sectorEraseMs, configure, "W:05", "d8", 0,
         FlashSequence::Fast, 1, true},
        {"FastType3SectorErase", kChip2M, &FlashWaitLimits::sectorEraseMs, configure, "W:05", "d8", 0,
         FlashSequence::Fast, 1, true},
        {"FastBlockErase", kChipBuf2M, &FlashWaitLimits::blockEraseMs, configure, "W:D7", "50", 0,
         FlashSequence::Fast, 1, true},
        // An erased flash is not erased: the first page program hangs (on a
        // page-buffer part, the program without the built-in erase).
        {"FastPageProgram", kChip2M, &FlashWaitLimits::pageProgramMs, configure, "W:05", "02", 0,
         FlashSequence::Fast},
        {"FastBufferToPageProgram", kChipBuf2M, &FlashWaitLimits::bufferProgramMs, configure, "W:D7", "88", 0,
         FlashSequence::Fast},
        // With requests in flight: the closing deselect is still sent.
        {"PipelinedPageProgram", kChip2M, &FlashWaitLimits::pageProgramMs, configure, "W:05", "02", 0,
         FlashSequence::Fast, 8},
        {"PipelinedBufferToPageProgram", kChipBuf2M, &FlashWaitLimits::bufferProgramMs, configure, "W:D7", "88", 0,
         FlashSequence::Fast, 8},
    };
}

class StuckBusy : public ::testing::TestWithParam<StuckCase>
{
};

TEST_P(StuckBusy, WaitEndsWithTimeoutAtItsBound)
{
    const StuckCase& c = GetParam();
    constexpr std::uint32_t kBoundMs = 300;
    sim::Options options = ChipOptions(c.chip);
    options.stuckBusy = true;
    options.stuckBusyAfter = c.stuckAfter;
    BoardAndConfig bc(options);
    if (c.oldContent)
        bc.board->SetFlash(std::vector<std::uint8_t>(0x20000, 0x00));
    bc.config.m_link.sequence = c.sequence;
    bc.config.m_link.requests.inFlight = c.requestsInFlight;
    bc.SetImage(PatternImage(1000));
    bc.PrepareBus();
    bc.config.m_link.waitLimits = {20000, 20000, 20000, 20000};
    bc.config.m_link.waitLimits.*c.limit = kBoundMs;

    const auto start = Clock::now();
    EXPECT_EQ(c.run(bc.config), kStatusTimeout);
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(kBoundMs));
    EXPECT_LT(elapsed, std::chrono::milliseconds(kBoundMs + 8000));
    const auto commands = Commands(bc.board->Trace());
    if (c.sequence == FlashSequence::Default) {
        EXPECT_GE(CountOf(commands, c.poll), 2u) << "polled more than once";
        const std::string statusReadEnd = std::string(c.poll) + " R1 " + kRelease;
        EXPECT_EQ(Tail(commands, statusReadEnd), statusReadEnd) << "the wait ends after a whole status read";
    } else {
        // Select, the status opcode once, status bytes while selected, release.
        const std::size_t wait = std::find(commands.rbegin(), commands.rend(), c.poll).base() - commands.begin();
        ASSERT_GE(wait, 2u);
        EXPECT_EQ(commands[wait - 2], "V2=0");
        EXPECT_GE(commands.size() - wait, 3u) << "read more than once";
        for (std::size_t i = wait; i + 1 < commands.size(); ++i)
            ASSERT_EQ(commands[i], "R1") << "request " << i;
        EXPECT_EQ(commands.back(), "V2=1") << "the chip is released when the wait gives up";
    }
    const auto operations = ExecutedOps(bc.board->Trace(), "02 d8 50 83 88 89");
    ASSERT_EQ(operations.size(), c.stuckAfter + 1);
    EXPECT_EQ(operations.back().op, c.hangsOn);
}

INSTANTIATE_TEST_SUITE_P(Waits, StuckBusy, ::testing::ValuesIn(StuckCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A chip that is ready at the first poll is not failed by a bound that has
// already passed when that poll returns.
TEST(ReadyChip, FirstPollIsTakenEvenWithANoTimeBound)
{
    sim::Options options = ChipOptions(kChip2M);
    options.timing = sim::Timing::Real;
    BoardAndConfig bc(options);
    bc.PrepareBus();
    bc.config.m_flashType = 3;
    bc.config.m_link.waitLimits.pageProgramMs = 0;
    const auto page = PatternImage(256);
    EXPECT_EQ(bc.config.ProgramSerialFlash(1, page.data(), 0, 256), 0u);
    EXPECT_EQ(bc.FlashPrefix(256), page);
}

} // namespace
} // namespace vetra::test
