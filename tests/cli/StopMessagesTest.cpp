// Every command stopped (SIGINT) or failed at a chosen request says what the
// flash holds, in words: what was erased, that nothing was, that only the
// status register or the FPGA's lines were touched. No bare status numbers.
// The request is found in the simulated board's trace of a clean run of the
// same command: the one after the first request whose events start with a
// given text (or the second request, for a stop before any flash command).
//
// And a run stopped during a whole-chip erase leaves the chip erasing for
// longer than a sector erase may take: the next detect says that it waits,
// waits for it and identifies the chip.
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/SimOptions.h"
#include "support/ProcessRunner.h"
#include "sim/BoardSim.h"

using namespace vetra::test;
namespace sim = vetra::sim;

namespace {

struct Rig
{
    TempDir dir;
    std::string port = dir / "COM3";

    ProcessResult Tool(std::vector<std::string> args, std::atomic<pid_t>* pid = nullptr) const
    {
        ProcessOptions options;
        options.timeout = std::chrono::seconds(120);
        options.setEnv = {{"XDG_STATE_HOME", dir / "state"}};
        if (pid)
            options.onStart = [pid](pid_t started) { pid->store(started); };
        args.insert(args.begin(), {"-q", "--compat", "-p", port});
        return RunProcess(VETRA_FLASH_EXE, args, options);
    }
};

// The index of the request after the first whose events start with `event`;
// 2 for "".
std::uint64_t RequestAfter(const std::vector<sim::TraceEntry>& trace, const std::string& event)
{
    if (event.empty())
        return 2;
    for (const sim::TraceEntry& entry : trace)
        for (const std::string& e : entry.events)
            if (e.rfind(event, 0) == 0)
                return entry.index + 1;
    return 0;
}

struct StopCase
{
    const char* name;
    std::vector<std::string> command;
    std::uint8_t blockProtect;
    const char* after;         // the event the stop follows
    bool signal;               // SIGINT, or else the board goes away there
    std::vector<std::string> said;  // in the message, in this order
};

std::vector<StopCase> StopCases()
{
    const std::string sectors = "0x010000-0x02FFFF";
    return {
        {"erase stopped before erasing", {"erase", "--offset", "0x10000", "--size", "0x20000"}, 0, "", true,
         {"interrupted by SIGINT while", "nothing was erased, the flash is unchanged"}},
        {"erase stopped in its second sector", {"erase", "--offset", "0x10000", "--size", "0x20000"}, 0,
         "exec d8 addr=020000", true,
         {"interrupted by SIGINT while erasing sector at 0x020000",
          sectors + " is partly erased, the rest of the flash is unchanged; run the command again"}},
        {"erase losing the board in its first sector", {"erase", "--offset", "0x10000", "--size", "0x20000"}, 0,
         "exec d8 addr=010000", false,
         {"went away while erasing sector at 0x010000", sectors + " is partly erased"}},
        {"chip erase stopped", {"erase"}, 0, "exec c7", true,
         {"interrupted by SIGINT while erasing the whole chip",
          "a chip erase, once begun, runs on inside the chip to its end"}},
        {"unprotect stopped before writing", {"unprotect"}, 3, "", true,
         {"interrupted by SIGINT while", "nothing was erased, the flash is unchanged"}},
        {"unprotect stopped after writing", {"unprotect"}, 3, "exec 01", true,
         {"interrupted by SIGINT while writing the status register",
          "the protection bits may or may not be cleared", "the flash's content is unchanged"}},
        {"reboot stopped", {"reboot"}, 0, "", true,
         {"interrupted by SIGINT while", "the flash's content is unchanged"}},
        {"detect stopped", {"detect"}, 0, "", true,
         {"interrupted by SIGINT while", "nothing was erased, the flash is unchanged"}},
        {"program --offset stopped before erasing", {"program", "--offset", "0x10000", "@image"}, 0, "", true,
         {"interrupted by SIGINT while", "nothing was erased, the flash is unchanged"}},
        {"program losing the board before erasing", {"program", "--force", "@image"}, 0, "exec 05", false,
         {"went away while programming the flash", "nothing was erased, the flash is unchanged"}},
    };
}

class StopMessages : public ::testing::TestWithParam<StopCase>
{
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

} // namespace

TEST_P(StopMessages, SayWhatTheFlashHolds)
{
    const StopCase& c = GetParam();
    Rig rig;
    std::vector<std::string> command = c.command;
    for (std::string& arg : command)
        if (arg == "@image") {
            arg = rig.dir / "image.bin";
            WriteBytes(arg, std::vector<unsigned char>(300, 0x5A));
        }

    std::uint64_t at = 0;
    {
        sim::Options options;
        options.linkPath = rig.port;
        options.blockProtect = c.blockProtect;
        sim::BoardSim board(vetra::test::ForTests(options));
        board.Start();
        const ProcessResult clean = rig.Tool(command);
        ASSERT_EQ(clean.exitCode, 0) << clean.out << clean.err;
        at = RequestAfter(board.Trace(), c.after);
        ASSERT_NE(at, 0u) << c.after << " is not in a clean run";
    }

    std::atomic<pid_t> tool{0};
    sim::Options options;
    options.linkPath = rig.port;
    options.blockProtect = c.blockProtect;
    if (c.signal)
        options.onRequest = [&](std::uint64_t index) {
            if (index == at && tool.load() > 0)
                kill(tool.load(), SIGINT);
        };
    else
        options.faults.push_back({sim::FaultKind::Hangup, at});
    sim::BoardSim board(vetra::test::ForTests(options));
    board.Start();
    const ProcessResult run = rig.Tool(command, &tool);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    std::size_t from = 0;
    for (const std::string& words : c.said) {
        const std::size_t found = run.err.find(words, from);
        EXPECT_NE(found, std::string::npos) << "\"" << words << "\" (in order) in:\n" << run.err;
        if (found != std::string::npos)
            from = found + words.size();
    }
    EXPECT_FALSE(std::regex_search(run.err, std::regex("(error|status|code) [0-9]+")))
        << "a bare status number in:\n" << run.err;
}

INSTANTIATE_TEST_SUITE_P(Commands, StopMessages, ::testing::ValuesIn(StopCases()),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             std::string name;
                             for (const char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// A whole-chip erase takes longer (13 s on the simulated board's serial part,
// up to 40 s by its datasheet) than a sector erase may. Stopped while it
// runs, it leaves the chip busy; the next detect says it waits and identifies
// the chip once the erase is over, instead of giving up on a silent chip.
TEST(StopMessagesChipErase, TheNextDetectWaitsForTheChipEraseAndSaysSo)
{
    Rig rig;
    std::uint64_t chipErase = 0;
    {
        sim::Options options;
        options.linkPath = rig.port;
        sim::BoardSim board(vetra::test::ForTests(options));
        board.Start();
        ASSERT_EQ(rig.Tool({"erase"}).exitCode, 0);
        chipErase = RequestAfter(board.Trace(), "exec c7");
        ASSERT_NE(chipErase, 0u);
    }
    std::atomic<pid_t> tool{0};
    sim::Options options;
    options.linkPath = rig.port;
    options.timing = sim::Timing::Real;
    options.exchangeDelay = std::chrono::microseconds(100);
    options.onRequest = [&](std::uint64_t index) {
        if (index == chipErase && tool.load() > 0)
            kill(tool.load(), SIGINT);
    };
    sim::BoardSim board(vetra::test::ForTests(options));
    board.Start();
    const ProcessResult erase = rig.Tool({"erase"}, &tool);
    ASSERT_EQ(erase.exitCode, 1) << erase.out << erase.err;
    ASSERT_NE(erase.err.find("interrupted by SIGINT while erasing the whole chip"), std::string::npos) << erase.err;

    const ProcessResult detect = rig.Tool({"detect"});
    EXPECT_EQ(detect.exitCode, 0) << detect.out << detect.err;
    EXPECT_NE(detect.out.find("The flash is busy (an erase or a write that a stopped run left going?); waiting up to"),
              std::string::npos)
        << detect.out;
    EXPECT_NE(detect.out.find("Identification: 20 20 15"), std::string::npos) << detect.out;
}
