// What a run tells its user: log lines, progress range and values, and the
// yields, phase by phase and per flash type. Each status poll of a page
// reports progress and yields; erase waits and the type 1 phases do not.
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

    ASSERT_EQ(bc.config.ConfigureBoard(1), 0u) << DescribeTail(bc.board->trace());
    EXPECT_EQ(CollapsePolls(bc.config.calls), c.configure);

    // Progress and a yield on every status poll of the writing, and on no poll
    // of the erase: count the polls in the trace.
    const auto commands = Commands(bc.board->trace());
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
    const auto pages = ExecutedOps(bc.board->trace(), "02 83").size();
    if (pages > 0) {
        EXPECT_GT(writingPolls, pages) << "the simulated chip should be busy for more than one poll";
    }
    EXPECT_GT(erasePolls, eraseYields) << "no yield inside an erase wait";

    bc.config.calls.clear();
    ASSERT_EQ(bc.config.VerifyFlash(1), 0u) << DescribeTail(bc.board->trace());
    EXPECT_EQ(bc.config.calls, c.verify);
}

INSTANTIATE_TEST_SUITE_P(Runs, ProgressByPhase, ::testing::ValuesIn(ProgressCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// m_flashType starts at 2, so a verification before any run reads back the
// way of the page-buffer parts: with progress.
TEST(ProgressBeforeAnyRun, VerifyReadsBackWithProgress)
{
    BoardAndConfig bc(ChipOptions(kChip2M));
    const auto image = PatternImage(100);
    bc.board->setFlash(image);
    bc.SetImage(image);
    bc.PrepareBus();
    EXPECT_EQ(bc.config.VerifyFlash(1), 0u);
    EXPECT_EQ(bc.config.calls, ReadBackWithProgress(100));
}

} // namespace
} // namespace vetra::test
