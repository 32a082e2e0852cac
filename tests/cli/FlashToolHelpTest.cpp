// vetra-flash's help and its answer to a mistyped option: the help of the
// tool and of each command fits the terminal (80 columns when standard
// output is none), in plain words, broken between words; a mistyped option
// is named with the option meant and a usage line, before anything is run.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ToolFixture.h"

using namespace vetra::test;

namespace {

// The help's lines without a terminal's carriage returns.
std::vector<std::string> HelpLines(const std::string& text)
{
    std::vector<std::string> lines = Lines(text);
    for (std::string& line : lines)
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    return lines;
}

// The words of the help in one run, whatever the breaks between them.
std::string Words(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        for (std::size_t at = line.find_first_not_of(' '); at != std::string::npos;) {
            const std::size_t end = line.find(' ', at);
            text += (text.empty() ? "" : " ") + line.substr(at, end == std::string::npos ? end : end - at);
            at = end == std::string::npos ? end : line.find_first_not_of(' ', end);
        }
    }
    return text;
}

} // namespace

TEST(FlashToolHelp, FitsTheTerminalInPlainWords)
{
    struct Case
    {
        std::vector<std::string> args;
        unsigned short columns;  // 0: standard output is a pipe
        const char* usage;       // the usage line (wrapped on a narrow terminal)
        const char* phrase;      // words of a description that wraps
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: vetra-flash [OPTIONS] COMMAND",
         "Talk to the board as the configuration dialog does: its command sequence, one request at a time."},
        {{"--help"}, 40, "Usage: vetra-flash [OPTIONS] COMMAND",
         "For a board whose firmware misbehaves with the default, which is the fast sequence"},
        {{"--help"}, 120, "Usage: vetra-flash [OPTIONS] COMMAND", "Keep up to N requests to the board in flight (N from 1 to 64;"},
        {{"program", "--help"}, 0, "Usage: vetra-flash program [OPTIONS] FILE",
         "Only the sectors or pages the image touches are rewritten; every other byte is kept."},
        {{"help", "program"}, 40, "Usage: vetra-flash program [OPTIONS] FILE",
         "Program a .bit file made for an FPGA other than the board's Spartan-6 LX"},
        {{"help", "dump"}, 0, "Usage: vetra-flash dump [OPTIONS] FILE", "{port} in FILE becomes the port's name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : "") + ", " +
                     std::to_string(c.columns) + " columns");
        ProcessOptions options;
        if (c.columns) {
            options.stdoutOnPty = true;
            options.ptyColumns = c.columns;
        }
        const ProcessResult run = RunTool(c.args, options);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::string> lines = HelpLines(run.out);
        const std::size_t width = c.columns ? c.columns : 80;
        for (const std::string& line : lines)
            EXPECT_LT(line.size(), width) << line;
        const std::string words = Words(lines);
        EXPECT_NE(words.find(c.usage), std::string::npos) << run.out;
        EXPECT_NE(words.find(c.phrase), std::string::npos) << run.out;
        // The parser's own terms stay out of it.
        for (const char* jargon : {"REQUIRED", "TEXT", ":INT", "Excludes", "[1 - 64]"})
            EXPECT_EQ(words.find(jargon), std::string::npos) << jargon << " in\n" << run.out;
    }
}

// "help COMMAND" is the command's own --help.
TEST(FlashToolHelp, HelpCommandIsTheCommandsHelp)
{
    for (const char* command : {"program", "verify", "dump", "detect", "ports", "erase", "unprotect", "reboot"}) {
        SCOPED_TRACE(command);
        const ProcessResult help = RunTool({"help", command});
        const ProcessResult own = RunTool({command, "--help"});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.out, own.out);
        EXPECT_NE(help.out.find(std::string("Usage: vetra-flash ") + command + " [OPTIONS]"), std::string::npos)
            << help.out;
    }
}

TEST(FlashToolHelp, AMistypedOptionIsNamedWithTheOneMeant)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* error;  // the whole of standard error
    };
    const Case cases[] = {
        {{"--jsn", "detect"},
         "vetra-flash: unknown option '--jsn' (did you mean --json?)\n"
         "Usage: vetra-flash [OPTIONS] COMMAND (vetra-flash --help tells more)\n"},
        // Not taken for the file: the option is named, not "1M".
        {{"program", "--ofset", "1M", "x.bin"},
         "vetra-flash: unknown option '--ofset' (did you mean --offset?)\n"
         "Usage: vetra-flash program [OPTIONS] FILE (vetra-flash help program tells more)\n"},
        // The tool's own options count after the command too; a command's options only after it.
        {{"-q", "dump", "--size", "1K", "--qiet", "x.bin"},
         "vetra-flash: unknown option '--qiet' (did you mean --quiet?)\n"
         "Usage: vetra-flash dump [OPTIONS] FILE (vetra-flash help dump tells more)\n"},
        {{"--raw", "verify", "x.bin"},
         "vetra-flash: unknown option '--raw'\n"
         "Usage: vetra-flash [OPTIONS] COMMAND (vetra-flash --help tells more)\n"},
        {{"--frobnicate", "detect"},
         "vetra-flash: unknown option '--frobnicate'\n"
         "Usage: vetra-flash [OPTIONS] COMMAND (vetra-flash --help tells more)\n"},
        {{"-qx", "detect"},
         "vetra-flash: unknown option '-x'\n"
         "Usage: vetra-flash [OPTIONS] COMMAND (vetra-flash --help tells more)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const ProcessResult run = RunTool(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, c.error);
        EXPECT_EQ(run.out, "");
    }
    // Values that begin with '-' are no options: the trace to standard output, --pipeline's number.
    const ProcessResult valid = RunTool({"-p", "/nonexistent/port", "--trace", "-", "--pipeline", "4", "detect"});
    EXPECT_EQ(valid.err.find("unknown option"), std::string::npos) << valid.err;
    EXPECT_NE(valid.err.find("cannot open /nonexistent/port"), std::string::npos) << valid.err;
}
