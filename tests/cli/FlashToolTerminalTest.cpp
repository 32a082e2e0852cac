// vetra-flash's progress on a terminal of a given width (a pseudo-terminal
// with its window size set): every drawing of the bar fits, each command shows
// the phases it goes through, a whole-chip erase shows the chip's bytes, and
// a dump to standard output draws its progress on standard error when that is
// a terminal and keeps the data on standard output byte for byte.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/BoardSimProcess.h"
#include "ToolFixture.h"

using namespace vetra::test;

namespace {

// Each drawing of the bar: what follows a '\r' up to the next '\r' or
// newline, without the erase-to-end-of-line sequence. A terminal's newline is
// "\r\n", so a log line's end gives an empty piece.
std::vector<std::string> Drawings(const std::string& text)
{
    std::vector<std::string> drawings;
    for (std::size_t start = text.find('\r'); start != std::string::npos; start = text.find('\r', start + 1)) {
        const std::size_t end = text.find_first_of("\r\n", start + 1);
        std::string drawing = text.substr(start + 1, end == std::string::npos ? end : end - start - 1);
        if (const std::size_t erase = drawing.find("\x1b[K"); erase != std::string::npos)
            drawing.erase(erase);
        if (!drawing.empty())
            drawings.push_back(drawing);
    }
    return drawings;
}

} // namespace

TEST(FlashToolTerminal, TheBarFitsTheTerminalAndShowsEachPhaseOfTheCommand)
{
    TempDir files;
    // An image the 1 Mbit part holds, with the FPGA's sync word near its start.
    const std::vector<unsigned char> bitstream = KnightriderBitstream();
    WriteBytes(files / "small.bin", std::vector<unsigned char>(bitstream.begin(), bitstream.begin() + 100000));
    struct Case
    {
        const char* what;
        const char* chip;
        std::vector<std::string> args;
        unsigned short columns;
        std::vector<std::string> phases;  // a drawing starts with each
        std::vector<std::string> never;   // in no drawing
    };
    const Case cases[] = {
        {"16 Mbit serial part, 80 columns", "20:20:15", {"program", kKnightrider}, 80,
         {"erase ", "write ", "verify"}, {}},
        {"16 Mbit page-buffer part, 50 columns", "1F:26:00", {"program", kKnightrider}, 50,
         {"erase ", "write ", "verify"}, {}},
        // The part whose dialog sequence shows only the write.
        {"1 Mbit serial part, 60 columns", "20:40:11", {"program", files / "small.bin"}, 60,
         {"erase ", "write ", "verify"}, {}},
        {"1 Mbit serial part, 30 columns", "20:40:11", {"program", files / "small.bin"}, 30,
         {"erase ", "write ", "verify"}, {}},
        // A chip erase answers nothing until it is over: no count of one step.
        {"whole-chip erase, 80 columns", "20:20:15", {"erase"}, 80, {"erase "}, {" / 1 B", "0 B / "}},
        {"erase of a range, 40 columns", "20:20:15", {"erase", "--size", "192K"}, 40, {"erase "}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BoardSimProcess sim(c.chip);
        ProcessOptions terminal;
        terminal.stdoutOnPty = true;
        terminal.ptyColumns = c.columns;
        terminal.setEnv = {{"TERM", "xterm"}};
        std::vector<std::string> args = {"-p", sim.Device()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult run = RunTool(args, terminal);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        const std::vector<std::string> drawings = Drawings(run.out);
        for (const std::string& drawing : drawings) {
            EXPECT_LT(drawing.size(), c.columns) << drawing;
            for (const std::string& never : c.never)
                EXPECT_EQ(drawing.find(never), std::string::npos) << drawing;
        }
        for (const std::string& phase : c.phases) {
            bool drawn = false;
            for (const std::string& drawing : drawings)
                drawn = drawn || drawing.rfind(phase, 0) == 0;
            EXPECT_TRUE(drawn) << phase << " in\n" << run.out;
        }
        // Every phase ends complete: a drawing at 100% with the time it took.
        for (const std::string& phase : c.phases) {
            bool done = false;
            for (const std::string& drawing : drawings)
                done = done || (drawing.rfind(phase, 0) == 0 && drawing.find("100%") != std::string::npos);
            EXPECT_TRUE(done) << phase << " in\n" << run.out;
        }
    }
}

// dump - writes the flash on standard output; its progress goes to standard
// error as a bar when that is a terminal, and is left out when it is not.
TEST(FlashToolTerminal, DumpToStandardOutputDrawsItsProgressOnAStandardErrorTerminal)
{
    TempDir files;
    const std::vector<unsigned char> flash = RandomBytes(256 * 1024, 30);
    WriteBytes(files / "flash-in.bin", flash);
    const std::vector<unsigned char> expected(flash.begin(), flash.begin() + 192 * 1024);
    for (const bool errorOnTerminal : {true, false}) {
        SCOPED_TRACE(errorOnTerminal ? "standard error a terminal" : "standard error a pipe");
        BoardSimProcess sim("20:20:15", files / "flash-in.bin");
        ProcessOptions options;
        options.stderrOnPty = errorOnTerminal;
        options.ptyColumns = 56;
        options.setEnv = {{"TERM", "xterm"}};
        // The data on standard output is binary: the tool is run as is.
        const ProcessResult run = RunProcess(VETRA_FLASH_EXE, {"-p", sim.Device(), "dump", "-", "--size", "192K"}, options);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(std::vector<unsigned char>(run.out.begin(), run.out.end()), expected);
        const std::vector<std::string> drawings = Drawings(run.err);
        if (errorOnTerminal) {
            ASSERT_FALSE(drawings.empty()) << run.err;
            for (const std::string& drawing : drawings) {
                EXPECT_EQ(drawing.rfind("read ", 0), 0u) << drawing;
                EXPECT_LT(drawing.size(), 56u) << drawing;
            }
            EXPECT_NE(drawings.back().find("100%"), std::string::npos) << drawings.back();
        } else {
            EXPECT_EQ(FindControlCharacter(run.err), "") << run.err;
            EXPECT_EQ(run.err.find("read:"), std::string::npos) << run.err;
        }
    }
}
