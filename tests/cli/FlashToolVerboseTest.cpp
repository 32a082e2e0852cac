// vetra-flash -v: the device opened, and after each phase of a command
// (erase, write, verify, read, reboot) and for the whole command, a line with
// the time it took and the exchanges with the board, counted and per second;
// none without -v.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/BoardSimProcess.h"
#include "ToolFixture.h"

using namespace vetra::test;

TEST(FlashToolVerbose, EachPhaseAndTheWholeCommandSayTheirTimeAndBoardExchanges)
{
    TempDir files;
    WriteBytes(files / "flash-in.bin", KnightriderBitstream());
    struct Case
    {
        std::vector<std::string> args;
        bool imageInFlash;  // the flash holds the image before (else it is erased)
        std::vector<std::string> phases;  // the lines' names, in order
    };
    const Case cases[] = {
        // An erased flash: the first phase reads each sector and erases none.
        {{"program", kKnightrider}, false, {"read", "write", "verify", "reboot", "in all"}},
        {{"-q", "program", kKnightrider}, false, {"read", "write", "verify", "reboot", "in all"}},
        {{"verify", kKnightrider}, true, {"verify", "in all"}},
        {{"dump", files / "dump.bin", "--size", "64K"}, true, {"read", "in all"}},
        {{"erase", "--offset", "1M", "--size", "128K"}, true, {"read", "in all"}},
        {{"erase", "--size", "64K"}, true, {"erase", "in all"}},  // the image's first sector
        {{"detect"}, true, {"in all"}},
    };
    // The rate is left out for a phase too short to time.
    const std::regex timing("([a-z ]+): [0-9]+\\.[0-9]+ s, ([0-9,]+) board exchanges?( \\([0-9,]+ a second\\))?");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : std::string()));
        BoardSimProcess sim("20:20:15", c.imageInFlash ? files / "flash-in.bin" : "");
        for (const bool verbose : {true, false}) {
            std::vector<std::string> args = {"-p", sim.Device()};
            if (verbose)
                args.push_back("-v");
            args.insert(args.end(), c.args.begin(), c.args.end());
            const ProcessResult run = RunTool(args);
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            std::vector<std::string> named;
            for (const std::string& line : Lines(run.out)) {
                std::smatch match;
                if (std::regex_match(line, match, timing)) {
                    named.push_back(match[1]);
                    EXPECT_NE(match[2], "0") << line;
                }
            }
            EXPECT_EQ(named, verbose ? c.phases : std::vector<std::string>{}) << run.out;
            // The device opened, and where the link led.
            const std::string opened =
                "Opened " + sim.Device() + " (" + std::filesystem::canonical(sim.Device()).string() + ")";
            if (verbose) {
                EXPECT_TRUE(HasLinesInOrder(run.out, {opened})) << run.out;
            } else {
                EXPECT_EQ(run.out.find("board exchange"), std::string::npos) << run.out;
                EXPECT_EQ(run.out.find("Opened "), std::string::npos) << run.out;
            }
        }
    }
}

TEST(FlashToolVerbose, TakesOneBoardAndNoJson)
{
    const ProcessResult several = RunTool({"-v", "-p", "/dev/null", "-p", "/dev/zero", "erase"});
    EXPECT_EQ(several.exitCode, 2);
    EXPECT_NE(several.err.find("-v takes one board and no --json"), std::string::npos) << several.err;
    const ProcessResult json = RunTool({"-v", "--json", "-p", "/dev/null", "erase"});
    EXPECT_EQ(json.exitCode, 2);
    EXPECT_NE(json.err.find("-v takes one board and no --json"), std::string::npos) << json.err;
}
