// The progress display, fed with the callback sequences the programming
// procedures produce: phases named from the log lines (also when the range
// comes before its line), plain lines without control characters, redrawn
// bars on a terminal, silence with -q.
#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ProcessRunner.h"
#include "cli/Progress.h"

using vetra::cli::ProgressDisplay;
using vetra::cli::ProgressStyle;

namespace {

// One callback from the configurator.
struct Event
{
    enum Kind { Log, Range, Value } kind;
    std::string line;
    long long number = 0;
};

Event L(std::string line) { return {Event::Log, std::move(line), 0}; }
Event R(long long n) { return {Event::Range, {}, n}; }
Event V(long long n) { return {Event::Value, {}, n}; }

// Serial 16 Mbit part: the erase and write lines come before their ranges.
std::vector<Event> SerialRun()
{
    return {L("Erasing flash sectors"), R(0x2FFFF), V(0), V(0x10000), V(0x20000),
            L("Programming flash"),     R(150000),  V(40000), V(80000), V(120000), V(150016),
            L("Verifying configuration..."), R(150000), V(75000), V(150016)};
}

// Page-buffer part: the erase pass sets its range before it logs.
std::vector<Event> PageBufferRun()
{
    std::vector<Event> run{R(15), L("Erasing onboard flash...")};
    for (int i = 0; i < 15; ++i)
        run.push_back(V(i));
    for (const Event& e : std::vector<Event>{L("Programming onboard flash..."), R(150000), V(0),
                                             V(75264), V(150016), L("Verifying configuration..."),
                                             R(150000), V(150016)})
        run.push_back(e);
    return run;
}

std::string Play(ProgressStyle style, const std::vector<Event>& run, bool lastCompletes = true,
                 std::uint32_t eraseStepBytes = 1)
{
    std::ostringstream out;
    double now = 0;
    ProgressDisplay progress(out, style, [&now] { return now += 0.5; });
    progress.SetEraseStepBytes(eraseStepBytes);
    for (const Event& e : run) {
        if (e.kind == Event::Log) {
            progress.OnLog(e.line);
            out << e.line << '\n';
        } else if (e.kind == Event::Range) {
            progress.OnRange(e.number);
        } else {
            progress.OnValue(e.number);
        }
    }
    progress.Finish(lastCompletes);
    return out.str();
}

// The "name: done, ..." lines, in order.
std::vector<std::string> DoneLines(const std::string& text)
{
    std::vector<std::string> done;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(": done, ") != std::string::npos)
            done.push_back(line.substr(0, line.find(" in ")));
    }
    return done;
}

} // namespace

TEST(Progress, PhasesAreNamedFromTheLogLinesOfBothFlashFamilies)
{
    EXPECT_EQ(DoneLines(Play(ProgressStyle::Lines, SerialRun())),
              (std::vector<std::string>{"erase: done, 192.0 KiB", "write: done, 146.5 KiB",
                                        "verify: done, 146.5 KiB"}));
    // The page-buffer erase pass counts 4 KiB blocks: 15 of them are 60 KiB,
    // whatever the image size.
    EXPECT_EQ(DoneLines(Play(ProgressStyle::Lines, PageBufferRun(), true, 4096)),
              (std::vector<std::string>{"erase: done, 60.0 KiB (15 blocks of 4.0 KiB from address 0)",
                                        "write: done, 146.5 KiB",
                                        "verify: done, 146.5 KiB"}));
}

TEST(Progress, PlainLinesHaveNoControlCharactersAndReportQuarters)
{
    const std::string text = Play(ProgressStyle::Lines, SerialRun());
    EXPECT_EQ(vetra::test::FindControlCharacter(text), "") << text;
    EXPECT_NE(text.find("write: 26% ("), std::string::npos) << text;
    EXPECT_NE(text.find("write: 80% ("), std::string::npos) << text;
}

TEST(Progress, BarRedrawsOneLinePerPhaseOnATerminal)
{
    const std::string text = Play(ProgressStyle::Bar, SerialRun());
    EXPECT_NE(text.find('\r'), std::string::npos);
    // Each phase's bar ends with a newline before the next log line.
    EXPECT_NE(text.find("100%"), std::string::npos);
    EXPECT_NE(text.find("\nProgramming flash\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nVerifying configuration...\n"), std::string::npos) << text;
    for (const char* name : {"erase ", "write ", "verify"})
        EXPECT_NE(text.find(std::string("\r") + name + " ["), std::string::npos) << name;
}

// The plain lines print the percentage the bytes shown amount to, when a
// phase enters a new quarter: the erase of six 64 KiB sectors reports after
// its third sector 33%, not the quarter it passed.
TEST(Progress, PlainLinesPrintTheFractionReached)
{
    struct Case
    {
        const char* log;
        long long range;
        std::uint32_t eraseStepBytes;
        std::vector<long long> values;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"Erasing flash sectors", 0x5FFFF, 1, {0, 0x10000, 0x20000, 0x30000, 0x40000, 0x50000},
         {"erase: 33% (128.0 KiB of 384.0 KiB)", "erase: 50% (192.0 KiB of 384.0 KiB)",
          "erase: 83% (320.0 KiB of 384.0 KiB)"}},
        // The page-buffer erase pass: 15 blocks of 4 KiB, counted before each block.
        {"Erasing onboard flash...", 15, 4096, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
         {"erase: 26% (16.0 KiB of 60.0 KiB)", "erase: 53% (32.0 KiB of 60.0 KiB)",
          "erase: 80% (48.0 KiB of 60.0 KiB)"}},
        // Exactly on the quarters, then a jump over two of them at once.
        {"Programming flash", 1000, 1, {250, 500, 750}, {"write: 25% (250 B of 1000 B)",
          "write: 50% (500 B of 1000 B)", "write: 75% (750 B of 1000 B)"}},
        {"Programming flash", 3000, 1, {100, 2999},
         {"write: 99% (2.9 KiB of 2.9 KiB)"}},
        {"Verifying configuration...", 340604, 1, {85151, 85152, 340603},
         {"verify: 25% (83.2 KiB of 332.6 KiB)", "verify: 99% (332.6 KiB of 332.6 KiB)"}},
    };
    for (const Case& c : cases) {
        std::vector<Event> run{L(c.log), R(c.range)};
        for (long long value : c.values)
            run.push_back(V(value));
        const std::string text = Play(ProgressStyle::Lines, run, false, c.eraseStepBytes);
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (line.find("% (") != std::string::npos && line.find("stopped") == std::string::npos)
                lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines) << c.log << ", range " << c.range << '\n' << text;
    }
}

TEST(Progress, AnInterruptedPhaseShowsWhereItStopped)
{
    std::vector<Event> run = SerialRun();
    run.resize(9);  // the write phase stops at 80000 of 150000 bytes
    const std::string lines = Play(ProgressStyle::Lines, run, false);
    EXPECT_NE(lines.find("write: stopped at 53% ("), std::string::npos) << lines;
    const std::string bar = Play(ProgressStyle::Bar, run, false);
    const std::string lastDraw = bar.substr(bar.rfind('\r'));
    EXPECT_EQ(lastDraw.rfind("\rwrite  [" + std::string(14, '#') + std::string(14, '-') + "]  53%", 0), 0u)
        << lastDraw;
    EXPECT_EQ(lastDraw.back(), '\n');
}

// A console that prints escape sequences as text gets the same bar with no
// control sequence: each drawing covers what the one before it left.
TEST(Progress, PlainBarPadsOverTheLongerDrawingBefore)
{
    const std::string text = Play(ProgressStyle::PlainBar, SerialRun());
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    std::size_t widest = 0;
    std::size_t drawings = 0;
    std::size_t start = text.find('\r');
    while (start != std::string::npos) {
        const std::size_t end = text.find_first_of("\r\n", start + 1);
        const std::size_t width = end - start - 1;
        EXPECT_GE(width, widest) << "drawing " << drawings << " leaves characters of the one before:\n"
                                 << text;
        widest = text[end] == '\n' ? 0 : std::max(widest, width);
        ++drawings;
        start = text.find('\r', end);
    }
    EXPECT_GE(drawings, 6u) << text;
    // The final drawing ("in 0:01") is shorter than the ones before it ("ETA 0:01").
    EXPECT_NE(text.find("  \n"), std::string::npos) << text;
}

TEST(Progress, QuietPrintsNothing)
{
    std::vector<Event> run = SerialRun();
    std::string text = Play(ProgressStyle::Quiet, run);
    for (const char* line : {"Erasing flash sectors\n", "Programming flash\n", "Verifying configuration...\n"})
        text.erase(text.find(line), std::string(line).size());
    EXPECT_EQ(text, "");
}
