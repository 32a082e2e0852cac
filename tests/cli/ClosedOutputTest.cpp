// vetra-flash with a reader that stops reading, as in `vetra-flash ... | head -1`:
// the flash work goes on to its end and the exit status is the work's.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/BoardSimProcess.h"
#include "ToolFixture.h"

using namespace vetra::test;

namespace {

struct ClosedOutputCase
{
    const char* name;
    std::vector<std::string> globalArgs;   // before the -p options
    int boards;
    std::vector<std::string> simArgs;      // every board's
    bool errorsToo;                        // 2>&1: standard error goes to the same pipe
    int wantExit;
    bool wantImage;                        // the flash holds the bitstream and the FPGA booted from it
};

} // namespace

// Each case runs the tool in a shell pipeline whose reader takes one line and
// exits; pipefail makes the pipeline's status the tool's. Before the reader
// left, the tool had printed only its first line, so every later line (the
// progress of each phase, the last line, a several-board summary) meets a
// closed pipe.
TEST(FlashToolClosedOutput, FlashWorkRunsToItsEndAfterTheReaderLeaves)
{
    const std::vector<unsigned char> bitstream = KnightriderBitstream();
    const std::vector<ClosedOutputCase> cases = {
        {"program", {}, 1, {}, false, 0, true},
        {"program, both streams into the pipe", {}, 1, {}, true, 0, true},
        {"program --json", {"--json"}, 1, {}, false, 0, true},
        {"three boards", {}, 3, {}, true, 0, true},
        {"program whose verify fails", {}, 1, {"--flip", "0x1000"}, true, 1, false},
    };
    for (const ClosedOutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dev;
        std::vector<std::unique_ptr<BoardSimProcess>> boards;
        std::vector<std::string> tool = {VETRA_FLASH_EXE};
        tool.insert(tool.end(), c.globalArgs.begin(), c.globalArgs.end());
        for (int i = 0; i < c.boards; ++i) {
            boards.push_back(std::make_unique<BoardSimProcess>("20:20:15", "", c.simArgs));
            const std::string link = dev / ("ttyACM" + std::to_string(i));
            std::filesystem::create_symlink(boards.back()->Device(), link);
            tool.insert(tool.end(), {"-p", link});
        }
        tool.insert(tool.end(), {"program", kKnightrider});

        const std::string pipeline = std::string("set -o pipefail; \"$@\"") + (c.errorsToo ? " 2>&1" : "") +
                                     " | head -n 1";
        std::vector<std::string> args = {"-c", pipeline, "sh"};
        args.insert(args.end(), tool.begin(), tool.end());
        ProcessOptions options;
        options.timeout = std::chrono::seconds(60);
        const ProcessResult run = RunProcess("/bin/bash", args, options);
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, c.wantExit) << "stdout: " << run.out << "\nstderr: " << run.err;
        EXPECT_EQ(Lines(run.out).size(), 1u) << run.out;

        for (auto& board : boards) {
            const std::vector<unsigned char> flash = board->Stop();
            if (!c.wantImage)
                continue;
            EXPECT_TRUE(StartsWith(flash, bitstream));
            EXPECT_NE(board->Output().find("last boot ok"), std::string::npos) << board->Output();
        }
    }
}
