// What a run tells its user: log lines, progress range and values, and the
// yields, phase by phase and per flash type. Each status poll of a page
// reports progress and yields; erase waits and the type 1 phases do not.
#include <functional>

#include "FlashTestSupport.h"

namespace vetra::test {
namespace {

using Calls = std::vector<std::string>;

void Append(Calls& calls, const Calls& more) { calls.insert(calls.end(), more.begin(), more.end()); }

// "progress <v>", "yield" for v = first, first + step, ... up to and including last.
Calls ProgressAndYield(std::int64_t first, std::int64_t step, std::int64_t last)
{
    Calls out;
    for (std::int64_t v = first; v <= last; v += step) {
        out.push_back("progress " + std::to_string(v));
        out.push_back("yield");
    }
    return out;
}

// Page writes of `size` bytes: one progress value per page, the address after it.
Calls Writing(std::int64_t size, std::int64_t page)
{
    Calls out{"range " + std::to_string(size)};
    if (size > 0)
        Append(out, ProgressAndYield(page, page, (size + page - 1) / page * page));
    return out;
}

Calls ReadBackWithProgress(std::int64_t size)
{
    Calls out{"range " + std::to_string(size)};
    if (size > 0)
        Append(out, ProgressAndYield(32, 32, (size + 31) / 32 * 32));
    return out;
}

struct ProgressCase
{
    const char* name;
    ChipId chip;
    std::int64_t size;
    Calls configure;  // with the repeated pair of each page's status polls shown once
    Calls verify;
};

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

Calls Type2Configure(std::int64_t blocks, std::int64_t size, std::int64_t page)
{
    Calls out{"range " + std::to_string(blocks), "log Erasing onboard flash..."};
    Append(out, ProgressAndYield(0, 1, blocks - 1));
    Append(out, {"log Programming onboard flash...", "range " + std::to_string(size), "progress 0"});
    if (size > 0)
        Append(out, ProgressAndYield(page, page, (size + page - 1) / page * page));
    return out;
}

Calls Type3Configure(std::int64_t size)
{
    const std::int64_t limit = size | 0xFFFF;
    Calls out{"log Erasing flash sectors", "range " + std::to_string(limit)};
    Append(out, ProgressAndYield(0, 0x10000, limit - 1));
    out.push_back("log Programming flash");
    Append(out, Writing(size, 256));
    return out;
}

std::vector<ProgressCase> ProgressCases()
{
    return {
        {"Type1", kChip128K, 300, Writing(300, 256), {}},
        {"Type1Empty", kChip128K, 0, {"range 0"}, {}},
        {"Type2Small", kChipBuf256K, 300, Type2Configure(30, 300, 256), ReadBackWithProgress(300)},
        {"Type2Empty", kChipBuf2M, 0, Type2Configure(15, 0, 512), {"range 0"}},
        {"Type2", kChipBuf2M, 5000, Type2Configure(15, 5000, 512), ReadBackWithProgress(5000)},
        {"Type3", kChip2M, 300, Type3Configure(300), ReadBackWithProgress(300)},
        {"Type3Empty", kChip2M, 0, Type3Configure(0), {"range 0"}},
    };
}

class ProgressByPhase : public ::testing::TestWithParam<ProgressCase>
{
};

TEST_P(ProgressByPhase, CallbacksFollowThePhasesOfTheRun)
{
    const ProgressCase& c = GetParam();
    BoardAndConfig bc(ChipOptions(c.chip));
    bc.SetImage(PatternImage(std::size_t(c.size)));

    ASSERT_EQ(bc.config.ConfigureBoard(1), 0u) << DescribeTail(bc.board->Trace());
    EXPECT_EQ(CollapsePolls(bc.config.calls), c.configure);

    // Progress and a yield on every status poll of the writing, and on no poll
    // of the erase: count the polls in the trace.
    const auto commands = Commands(bc.board->Trace());
    const bool serial = FindFlashChip(c.chip.data())->flashType != 2;
    const std::string statusRead = serial ? "B05" : "BD7";
    const std::size_t writingStart = Find(commands, serial ? "B02" : "B84");
    std::size_t writingPolls = 0, erasePolls = 0;
    const std::size_t eraseStart = Find(commands, serial ? "BD8" : "B50");
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (commands[i] != statusRead)
            continue;
        if (i > writingStart && writingStart != std::string::npos)
            ++writingPolls;
        else if (i > eraseStart)
            ++erasePolls;
    }
    const auto lastRange = std::find_if(bc.config.calls.rbegin(), bc.config.calls.rend(),
                                        [](const std::string& call) { return call.rfind("range ", 0) == 0; });
    const auto writingYields = std::size_t(std::count(bc.config.calls.rbegin(), lastRange, "yield"));
    const auto eraseYields = CountOf(bc.config.calls, "yield") - writingYields;
    EXPECT_EQ(writingYields, writingPolls);
    const auto pages = ExecutedOps(bc.board->Trace(), "02 83").size();
    if (pages > 0) {
        EXPECT_GT(writingPolls, pages) << "the simulated chip should be busy for more than one poll";
    }
    EXPECT_GT(erasePolls, eraseYields) << "no yield inside an erase wait";

    bc.config.Clear();
    ASSERT_EQ(bc.config.VerifyFlash(1), 0u) << DescribeTail(bc.board->Trace());
    EXPECT_EQ(bc.config.calls, c.verify);
}

INSTANTIATE_TEST_SUITE_P(Runs, ProgressByPhase, ::testing::ValuesIn(ProgressCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A trace's requests, each as `describe` puts it, with the callbacks that
// came between them, as " [call] ": a callback stamped with n requests served
// sits after request n.
std::string Interleaved(const std::vector<sim::TraceEntry>& trace, const RecordingConfig& config,
                        const std::function<std::string(const sim::TraceEntry&)>& describe)
{
    std::string out = " ";
    std::size_t next = 0;
    auto callsUpTo = [&](std::uint64_t served) {
        for (; next < config.calls.size() && config.servedAt[next] <= served; ++next)
            out += "[" + config.calls[next] + "] ";
    };
    for (const auto& entry : trace) {
        callsUpTo(entry.index - 1);
        out += describe(entry);
    }
    callsUpTo(UINT64_MAX);
    return out;
}

// A request as its board command.
std::string BoardCommand(const sim::TraceEntry& entry) { return DescribeRequest(entry.request) + " "; }

// The flash commands the chip executed at a request: "05" for a status read,
// "d8@010000" for a command with an address; nothing where it executed none.
std::string ChipCommands(const sim::TraceEntry& entry)
{
    std::string out;
    for (const auto& event : entry.events) {
        char op[8] = {};
        char address[8] = {};
        if (std::sscanf(event.c_str(), "exec %7s addr=%7s", op, address) < 1)
            continue;
        const std::string name = op;
        const bool addressed = std::string(" 02 03 d8 50 83 84 ").find(" " + name + " ") != std::string::npos;
        out += addressed ? name + "@" + address + " " : name + " ";
    }
    return out;
}

// Where the callbacks come in a run (300-byte image): the log lines between
// the phases, relative to the chip's erase and page commands; on each status
// poll of the writing "progress, yield, status read" (the first poll right
// after the page command); in the read-back, each piece read (a board
// command) before its progress and yield. Each fragment must appear.
struct TimingCase
{
    const char* name;
    ChipId chip;
    std::vector<std::string> configure;  // in chip commands
    std::vector<std::string> verify;     // in board commands
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

std::vector<TimingCase> TimingCases()
{
    const std::string readBack = "B03 W:000000 [range 300] R32 [progress 32] [yield] R32 [progress 64] [yield] R32";
    const std::string readBackEnd = "R12 [progress 320] [yield] " + kRelease;
    return {
        {"Type3",
         kChip2M,
         {"9f 06 [log Erasing flash sectors] [range 65535] 06 d8@000000",
          "05 [progress 0] [yield] [log Programming flash] [range 300] 06 02@000000",
          "02@000000 [progress 256] [yield] 05 [progress 256] [yield] 05"},
         {readBack, readBackEnd}},
        {"Type2",
         kChipBuf256K,
         {"9f d7 [range 30] [log Erasing onboard flash...] [progress 0] [yield] 50@000000",
          "d7 [log Programming onboard flash...] [range 300] [progress 0] 84@000000",
          "83@000000 [progress 256] [yield] d7 [progress 256] [yield] d7"},
         {readBack, readBackEnd}},
    };
}

class CallbackTiming : public ::testing::TestWithParam<TimingCase>
{
};

TEST_P(CallbackTiming, CallbacksComeBetweenTheRightCommands)
{
    const TimingCase& c = GetParam();
    BoardAndConfig bc(ChipOptions(c.chip));
    bc.SetImage(PatternImage(300));

    ASSERT_EQ(bc.config.ConfigureBoard(1), 0u) << DescribeTail(bc.board->Trace());
    const std::string run = Interleaved(bc.board->Trace(), bc.config, ChipCommands);
    for (const auto& fragment : c.configure)
        EXPECT_NE(run.find(" " + fragment + " "), std::string::npos) << fragment << "\nin" << run.substr(0, 600);
    // Every writing poll, not only the first of a page: progress, yield, status read.
    const std::string statusRead = FindFlashChip(c.chip.data())->flashType == 2 ? "d7" : "05";
    for (const std::string progress : {" [progress 256] ", " [progress 512] "}) {
        const std::string poll = progress + "[yield] " + statusRead + " ";
        std::size_t polls = 0;
        for (auto at = run.find(progress); at != std::string::npos; at = run.find(progress, at + 1), ++polls)
            EXPECT_EQ(run.compare(at, poll.size(), poll), 0) << run.substr(at, poll.size());
        EXPECT_GT(polls, 1u) << progress << "(the simulated chip is busy for more than one poll)";
    }

    bc.config.Clear();
    bc.board->ClearTrace();
    ASSERT_EQ(bc.config.VerifyFlash(1), 0u);
    const std::string readBack = Interleaved(bc.board->Trace(), bc.config, BoardCommand);
    for (const auto& fragment : c.verify)
        EXPECT_NE(readBack.find(" " + fragment + " "), std::string::npos) << fragment;
}

INSTANTIATE_TEST_SUITE_P(Runs, CallbackTiming, ::testing::ValuesIn(TimingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// m_flashType starts at 2, so a verification before any run reads back the
// way of the page-buffer parts: with progress.
TEST(ProgressBeforeAnyRun, VerifyReadsBackWithProgress)
{
    BoardAndConfig bc(ChipOptions(kChip2M));
    const auto image = PatternImage(100);
    bc.board->SetFlash(image);
    bc.SetImage(image);
    bc.PrepareBus();
    EXPECT_EQ(bc.config.VerifyFlash(1), 0u);
    EXPECT_EQ(bc.config.calls, ReadBackWithProgress(100));
}

} // namespace
} // namespace vetra::test
