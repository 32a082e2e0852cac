// The progress display, fed with the callback sequences the programming
// procedures produce: phases named as the procedures tell them before their
// lines (also when the range comes before them), plain lines without control characters, redrawn
// bars on a terminal, silence with -q.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ProcessRunner.h"
#include "cli/output/Progress.h"

using vetra::cli::ProgressDisplay;
using vetra::cli::ProgressStyle;

namespace {

// One callback from the configurator.
struct Event
{
    enum Kind { Log, Range, Value } kind;
    std::string line;
    long long number = 0;
    std::optional<vetra::FlashPhase> phase{};  // told before the line
};

// A log line, with the phase the procedures tell before it when it is one of
// the phase lines.
Event L(std::string line)
{
    using vetra::FlashPhase;
    const std::pair<const char*, FlashPhase> told[] = {
        {"Erasing flash sectors", FlashPhase::Erase},      {"Erasing onboard flash...", FlashPhase::Erase},
        {"Programming flash", FlashPhase::Write},          {"Programming onboard flash...", FlashPhase::Write},
        {"Verifying configuration...", FlashPhase::Verify},
    };
    Event event{Event::Log, std::move(line), 0};
    for (const auto& [text, phase] : told) {
        if (event.line == text)
            event.phase = phase;
    }
    return event;
}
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
                 std::uint32_t eraseStepBytes = 1, ProgressDisplay::Columns columns = {})
{
    std::ostringstream out;
    double now = 0;
    ProgressDisplay progress(out, style, [&now] { return now += 0.5; });
    progress.SetEraseStepBytes(eraseStepBytes);
    progress.SetColumns(std::move(columns));
    for (const Event& e : run) {
        if (e.kind == Event::Log) {
            if (e.phase)
                progress.OnPhase(*e.phase);
            progress.OnLine();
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

// Each drawing of a bar: the text between a '\r' and the next '\r' or newline.
std::vector<std::string> Drawings(const std::string& text)
{
    std::vector<std::string> drawings;
    for (std::size_t start = text.find('\r'); start != std::string::npos; start = text.find('\r', start + 1)) {
        std::size_t end = text.find_first_of("\r\n", start + 1);
        std::string drawing = text.substr(start + 1, end == std::string::npos ? end : end - start - 1);
        if (const std::size_t erase = drawing.find("\x1b[K"); erase != std::string::npos)
            drawing.erase(erase);
        drawings.push_back(drawing);
    }
    return drawings;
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
    // Where a finished bar says how long it took, a stopped one says so.
    EXPECT_NE(lastDraw.find("  stopped\x1b[K\n"), std::string::npos) << lastDraw;
    EXPECT_EQ(lastDraw.find(" in "), std::string::npos) << lastDraw;
    EXPECT_EQ(lastDraw.find("ETA"), std::string::npos) << lastDraw;
}

// The bar is never wider than the terminal (the last column left free): it
// narrows, then the figures go one by one (rate, bytes, time), and on a very
// narrow terminal the line is cut. Each drawing asks the width again, so a
// resized terminal gets bars of its new width from the next drawing on.
TEST(Progress, TheBarFitsTheTerminalWidthAtEachDrawing)
{
    struct Case
    {
        int columns;
        std::vector<const char*> shown;     // in every drawing of the write phase before its end
        std::vector<const char*> left;      // in none of them
    };
    const Case cases[] = {
        {0, {"] ", "KiB / ", "KiB/s", "ETA "}, {}},
        {120, {"KiB / ", "KiB/s", "ETA "}, {}},
        {80, {"KiB / ", "KiB/s", "ETA "}, {}},
        {60, {"KiB / ", "ETA "}, {"KiB/s"}},
        {40, {"ETA "}, {"KiB/s", "KiB / "}},
        {26, {"%"}, {"KiB/s", "KiB / ", "ETA "}},
        {12, {"write"}, {"KiB/s", "KiB / ", "ETA "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        const std::string text = Play(ProgressStyle::Bar, SerialRun(), true, 1, [&c] { return c.columns; });
        std::size_t writes = 0;
        for (const std::string& drawing : Drawings(text)) {
            if (c.columns > 0) {
                EXPECT_LT(drawing.size(), static_cast<std::size_t>(c.columns)) << drawing;
            }
            if (drawing.rfind("write", 0) != 0 || drawing.find("100%") != std::string::npos)
                continue;
            ++writes;
            for (const char* figure : c.shown)
                EXPECT_NE(drawing.find(figure), std::string::npos) << figure << " in " << drawing;
            for (const char* figure : c.left)
                EXPECT_EQ(drawing.find(figure), std::string::npos) << figure << " in " << drawing;
        }
        EXPECT_GE(writes, 2u) << text;
    }

    // A terminal resized between drawings, wider and narrower, on both kinds of bar.
    for (const ProgressStyle style : {ProgressStyle::Bar, ProgressStyle::PlainBar}) {
        const std::vector<int> widths = {100, 50, 30, 90, 20, 70, 40, 60, 25, 80, 35, 45, 55, 65};
        std::size_t asked = 0;
        std::vector<int> drawnAt;
        const std::string text = Play(style, SerialRun(), true, 1, [&] {
            drawnAt.push_back(widths[asked++ % widths.size()]);
            return drawnAt.back();
        });
        const std::vector<std::string> drawings = Drawings(text);
        ASSERT_EQ(drawings.size(), drawnAt.size()) << text;
        for (std::size_t i = 0; i < drawings.size(); ++i) {
            // The plain console's padding covers what the drawing before left, within the width.
            std::string drawing = drawings[i];
            if (style == ProgressStyle::PlainBar)
                drawing.erase(drawing.find_last_not_of(' ') + 1);
            EXPECT_LT(drawings[i].size(), static_cast<std::size_t>(drawnAt[i])) << drawings[i];
            EXPECT_GE(drawing.size() + 16, static_cast<std::size_t>(std::min(drawnAt[i], 60)))
                << "a bar much narrower than the terminal: " << drawings[i];
        }
    }
}

// A whole-chip erase reports nothing until it is over: its progress is the
// time it has run against the chip's typical time, never 100% before it
// completes, and the bytes it covers are the chip's, not a count of one.
// Within a phase the bar keeps its width, from its first drawing (no rate
// nor ETA yet) to its last ("in 0:02"), whatever figures come and go.
TEST(Progress, TheBarKeepsItsWidthThroughAPhase)
{
    for (const int columns : {0, 100, 80, 60, 40}) {
        SCOPED_TRACE(columns);
        const std::string text = Play(ProgressStyle::Bar, SerialRun(), true, 1, [columns] { return columns; });
        std::map<std::string, std::set<std::size_t>> widths;  // by phase
        for (const std::string& drawing : Drawings(text)) {
            const std::size_t open = drawing.find('['), close = drawing.find(']');
            ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << drawing;
            widths[drawing.substr(0, drawing.find(' '))].insert(close - open - 1);
        }
        EXPECT_EQ(widths.size(), 3u) << text;
        for (const auto& [phase, seen] : widths)
            EXPECT_EQ(seen.size(), 1u) << phase << " in:\n" << text;
    }
}

TEST(Progress, ATimedPhaseShowsItsProgressByTime)
{
    struct Case
    {
        ProgressStyle style;
        int seconds;     // the chip is done after this many (typical 13)
        bool completes;
        std::vector<std::string> expected;  // in the output, in order
    };
    const Case cases[] = {
        {ProgressStyle::Lines, 12, true,
         {"erase: 25% (0:03 of about 0:13)", "erase: 50% (0:07 of about 0:13)",
          "erase: 75% (0:10 of about 0:13)", "erase: done, 2.0 MiB in 0:12"}},
        // Slower than typical: it stays below 100% until the chip is done.
        {ProgressStyle::Lines, 20, true, {"erase: 75% (0:10 of about 0:13)", "erase: done, 2.0 MiB in 0:20"}},
        {ProgressStyle::Lines, 6, false, {"erase: 25% (0:03 of about 0:13)", "erase: stopped at 46% (0:06 of about 0:13)"}},
        {ProgressStyle::Bar, 12, true,
         {"]  23%  0:03 of about 0:13", "]  92%  0:12 of about 0:13", "] 100%  2.0 MiB / 2.0 MiB", "in 0:12"}},
        {ProgressStyle::Bar, 20, true, {"]  99%  0:19 of about 0:13", "] 100%  2.0 MiB / 2.0 MiB"}},
        {ProgressStyle::Bar, 6, false, {"]  46%  0:06 of about 0:13  stopped"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + (c.style == ProgressStyle::Bar ? " s, bar" : " s, lines"));
        std::ostringstream out;
        double now = 0;
        ProgressDisplay progress(out, c.style, [&now] { return now; });
        progress.SetDefaultPhase(vetra::FlashPhase::Erase);
        progress.ExpectTimedPhase(13, 2048 * 1024);
        progress.OnRange(1);
        progress.OnValue(0);
        // The wait polls the chip (every quarter of a second here).
        for (int poll = 0; poll < c.seconds * 4; ++poll) {
            now += 0.25;
            progress.Tick();
        }
        if (c.completes)
            progress.OnValue(1);
        progress.Finish(c.completes);
        const std::string text = out.str();
        EXPECT_EQ(text.find("1 B"), std::string::npos) << text;
        std::size_t at = 0;
        for (const std::string& want : c.expected) {
            const std::size_t found = text.find(want, at);
            EXPECT_NE(found, std::string::npos) << "missing or out of order: " << want << " in\n" << text;
            if (found != std::string::npos)
                at = found + want.size();
        }
        if (!c.completes || c.seconds > 13) {
            const std::size_t done = text.find("100%");
            EXPECT_TRUE(done == std::string::npos || done > text.rfind("of about")) << text;
        }
    }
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
