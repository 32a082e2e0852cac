/*
 * Turns phase, range and value callbacks into a progress bar, plain lines or observer updates, for
 * one phase at a time. OnRange opens phase_, OnValue and Tick draw it through Draw, and Finish
 * draws it a last time and closes it; a new range finishes it as completed, and so does a told
 * phase or a printed line once it has shown a value. Draw picks the style and then tells the
 * observer, and both take their figures from Percent, DoneBytes and TotalBytes. A told phase and a
 * timed expectation wait for the next range, which uses them up.
 */
#include "cli/output/Progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cli/output/Messages.h"
#include "cli/platform/Console.h"

namespace vetra::cli {

namespace {

constexpr std::size_t kBarWidth = 28;
constexpr std::size_t kNarrowestBar = 10;  // the bar narrows down to this before figures go
constexpr double kRedrawInterval = 0.2;  // seconds between redraws at the same percentage
constexpr double kTickInterval = 0.1;    // seconds between drawings of a timed phase

double SteadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Rounds to the nearest second and never turns minutes into hours: 75.6 gives "1:16", 3700 gives
// "61:40".
std::string Duration(double seconds)
{
    const long total = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

} // namespace

const char* PhaseWord(FlashPhase phase)
{
    switch (phase) {
    case FlashPhase::Erase:
        return "erase";
    case FlashPhase::Write:
        break;
    case FlashPhase::Verify:
        return "verify";
    case FlashPhase::Read:
        return "read";
    }
    return "write";
}

// Measures the line with an empty bar and gives the bar what is left, dropping one more figure
// while that is under kNarrowestBar. With "write", 17 characters of bytes, 11 of rate and 9 of
// time the fixed part is 57: width 79 leaves a bar of 22, while width 60 drops the rate, making it
// 44 and the bar 16.
BarLayout FitBarLayout(const std::string& name, const std::string& bytes, const std::string& rate,
                       const std::string& time, std::size_t width)
{
    if (width == 0)
        return {kBarWidth, 0, 0};
    for (std::size_t dropped = 0; dropped <= 3; ++dropped) {
        const BarLayout bare{0, dropped, 0};
        const std::size_t fixed = ComposeBarLine(name, 0, bytes, rate, time, bare).size();
        if (fixed + kNarrowestBar <= width)
            return {std::min(kBarWidth, width - fixed), dropped, 0};
    }
    return {kNarrowestBar, 3, width};
}

std::string ComposeBarLine(const std::string& name, int percent, const std::string& bytes, const std::string& rate,
                           const std::string& time, const BarLayout& layout)
{
    char head[64];
    std::snprintf(head, sizeof head, "%-6s [", name.c_str());
    char shown[16];
    std::snprintf(shown, sizeof shown, "] %3d%%", percent);
    // The figures in the order they go when the line is too long.
    const std::string* figures[] = {&rate, &bytes, &time};
    std::string line = head;
    // The clamp keeps filled within layout.bar, so the subtraction below cannot wrap. The division
    // rounds down: a bar of 28 shows 27 marks at 99% and is full only at 100%.
    const auto filled = static_cast<std::size_t>(std::clamp(percent, 0, 100)) * layout.bar / 100;
    line.append(filled, '#');
    line.append(layout.bar - filled, '-');
    line += shown;
    for (const std::string* figure : {&bytes, &rate, &time}) {
        // Compares addresses, not text, so two figures with equal words are still told apart.
        const bool gone = std::find(figures, figures + layout.dropped, figure) != figures + layout.dropped;
        if (!gone && !figure->empty())
            line += "  " + *figure;
    }
    return layout.cut ? line.substr(0, layout.cut) : line;
}

std::string FitBarLine(const std::string& name, int percent, const std::string& bytes,
                       const std::string& rate, const std::string& time, std::size_t width)
{
    return ComposeBarLine(name, percent, bytes, rate, time, FitBarLayout(name, bytes, rate, time, width));
}

ProgressDisplay::ProgressDisplay(std::ostream& out, ProgressStyle style, Clock clock)
    : out_(out), style_(style), clock_(clock ? std::move(clock) : Clock(SteadySeconds))
{
}

void ProgressDisplay::OnPhase(FlashPhase phase)
{
    if (active_ && !phase_.shown) {
        // A range set just before its phase was told: this is that phase.
        phase_.kind = phase;
        // OnRange chose the step size for the kind it assumed, so it is set again for the kind now
        // told.
        phase_.stepBytes = phase == FlashPhase::Erase ? eraseStepBytes_ : 1;
        PassDefault(phase);
        return;
    }
    Finish(true);
    pendingPhase_ = phase;
}

void ProgressDisplay::OnLine()
{
    // A line of a range that has shown nothing yet leaves it open.
    if (active_ && !phase_.shown)
        return;
    Finish(true);
}

void ProgressDisplay::SetDefaultPhases(std::vector<FlashPhase> phases)
{
    // The list is never left empty, because OnRange indexes its last element.
    defaultPhases_ = phases.empty() ? std::vector<FlashPhase>{FlashPhase::Write} : std::move(phases);
    defaultsPassed_ = 0;
}

// Searches only from the first phase not yet passed. With erase, write, verify, a told write moves
// the count to 2, so the next unnamed range is a verify; a phase not found ahead changes nothing.
void ProgressDisplay::PassDefault(FlashPhase phase)
{
    for (std::size_t i = defaultsPassed_; i < defaultPhases_.size(); ++i) {
        if (defaultPhases_[i] == phase) {
            defaultsPassed_ = i + 1;
            return;
        }
    }
}

void ProgressDisplay::ExpectTimedPhase(double typicalSeconds, std::uint64_t bytes)
{
    nextTypicalSeconds_ = typicalSeconds;
    nextTimedBytes_ = static_cast<double>(bytes);
}

void ProgressDisplay::OnRange(std::int64_t range)
{
    // Has to come before phase_ is reset, since it draws the last line of the old phase from it.
    Finish(true);
    phase_ = Phase{};
    phase_.kind = pendingPhase_.value_or(defaultPhases_[std::min(defaultsPassed_, defaultPhases_.size() - 1)]);
    pendingPhase_.reset();
    PassDefault(phase_.kind);
    phase_.range = std::max<std::int64_t>(range, 0);
    phase_.stepBytes = phase_.kind == FlashPhase::Erase ? eraseStepBytes_ : 1;
    phase_.startTime = clock_();
    phase_.lastTick = phase_.startTime;
    phase_.typicalSeconds = nextTypicalSeconds_;
    phase_.timedBytes = nextTimedBytes_;
    // The expectation holds for one range only; left set, it would make the following phase timed
    // too.
    nextTypicalSeconds_ = 0;
    nextTimedBytes_ = 0;
    ++phases_;
    active_ = true;
}

void ProgressDisplay::Tick()
{
    // A timed phase stays still until its first OnValue, even a value of 0, has marked it as
    // shown.
    if (!active_ || !phase_.shown || phase_.typicalSeconds <= 0)
        return;
    const double now = clock_();
    if (now - phase_.lastTick < kTickInterval)
        return;
    phase_.lastTick = now;
    Draw(false, false);
}

void ProgressDisplay::OnValue(std::int64_t value)
{
    if (!active_)
        return;
    phase_.value = std::clamp<std::int64_t>(value, 0, phase_.range);
    phase_.shown = true;
    Draw(false, false);
}

// Changes the word only: the step size, the layout and the time already run stay as they were.
void ProgressDisplay::RenamePhase(FlashPhase from, FlashPhase to)
{
    if (active_ && phase_.kind == from)
        phase_.kind = to;
}

void ProgressDisplay::Finish(bool completed)
{
    if (!active_)
        return;
    // Setting the value to the range is what lets a timed phase reach 100%, as Percent tests this
    // before the clock.
    if (completed)
        phase_.value = phase_.range;
    // A phase that never showed anything and did not complete leaves no trace.
    if (phase_.shown || completed)
        Draw(true, completed);
    active_ = false;
}

int ProgressDisplay::Percent() const
{
    // Also covers a range of 0, which would otherwise be a divisor below.
    if (phase_.value >= phase_.range)
        return 100;
    if (phase_.typicalSeconds > 0) {
        const double share = (clock_() - phase_.startTime) / phase_.typicalSeconds;
        // By time alone the share stops at 99, however long the chip takes; 6 s of a typical 13 s
        // gives 46.
        return std::clamp(static_cast<int>(share * 100), 0, 99);
    }
    return static_cast<int>(phase_.value * 100 / phase_.range);
}

double ProgressDisplay::TotalBytes() const
{
    if (phase_.typicalSeconds > 0)
        return phase_.timedBytes;
    return static_cast<double>(phase_.range * phase_.stepBytes);
}

// A timed phase has no real count, so its bytes are estimated from the whole percentage: 46% of
// 1,000,000 is 460,000.
double ProgressDisplay::DoneBytes() const
{
    if (phase_.typicalSeconds > 0)
        return phase_.timedBytes * Percent() / 100;
    return static_cast<double>(phase_.value * phase_.stepBytes);
}

std::string ProgressDisplay::TimeAgainstTypical() const
{
    return Duration(clock_() - phase_.startTime) + " of about " + Duration(phase_.typicalSeconds);
}

void ProgressDisplay::Tell(bool final, bool completed)
{
    ProgressUpdate update;
    update.phase = phases_;
    update.kind = phase_.kind;
    update.name = PhaseWord(phase_.kind);
    update.doneBytes = DoneBytes();
    update.totalBytes = TotalBytes();
    update.seconds = clock_() - phase_.startTime;
    update.final = final;
    update.completed = completed;
    observer_(update);
}

// The observer hears of each call, even when DrawBar skips a redraw or PrintLines has no new
// quarter to print.
void ProgressDisplay::Draw(bool final, bool completed)
{
    if (style_ == ProgressStyle::Bar || style_ == ProgressStyle::PlainBar)
        DrawBar(final, completed);
    else if (style_ == ProgressStyle::Lines)
        PrintLines(final, completed);
    // After the drawing: an observer may print a line of its own after a phase's end.
    if (observer_)
        Tell(final, completed);
}

void ProgressDisplay::DrawBar(bool final, bool completed)
{
    const double now = clock_();
    const int percent = Percent();
    // A changed percentage is drawn at once and an unchanged one only after kRedrawInterval, which
    // keeps the rate and ETA moving without flooding the terminal. The final drawing is never
    // skipped.
    if (!final && percent == phase_.lastPercent && now - phase_.lastDraw < kRedrawInterval)
        return;
    phase_.lastPercent = percent;
    phase_.lastDraw = now;

    const double done = DoneBytes();
    const double total = TotalBytes();
    const double elapsed = now - phase_.startTime;
    std::string bytes;
    std::string rate;
    std::string time;
    if (phase_.typicalSeconds > 0 && percent < 100) {
        bytes = TimeAgainstTypical();
    } else {
        bytes = ShortSize(done) + " / " + ShortSize(total);
        // Leaves the rate empty until it means something; the ETA below depends on it, which also
        // keeps done and elapsed from being zero in its divisions.
        if (elapsed > 0.05 && done > 0)
            rate = ShortSize(done / elapsed) + "/s";
    }
    if (final)
        time = completed ? "in " + Duration(elapsed) : "stopped";
    else if (!rate.empty())
        time = "ETA " + Duration((total - done) / (done / elapsed));

    // The last column stays free: a line that fills it leaves some terminals
    // on the next line.
    const int columns = columns_ ? columns_() : 0;
    const std::size_t width = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    // The bar keeps its width through the phase: laid out once for the
    // widest figures the phase can show, again only when the width changes.
    if (!phase_.laidOut || phase_.layoutWidth != width) {
        std::string widestBytes = ShortSize(total) + " / " + ShortSize(total);
        if (phase_.typicalSeconds > 0) {
            // Leaves room for a phase running up to ten times its typical length: 13 s reserves
            // "2:10 of about 0:13".
            const std::string byTime = Duration(phase_.typicalSeconds * 10) + " of about " + Duration(phase_.typicalSeconds);
            widestBytes = byTime.size() > widestBytes.size() ? byTime : widestBytes;
        }
        phase_.layout = FitBarLayout(PhaseWord(phase_.kind), widestBytes, "999.9 KiB/s", "ETA 00:00", width);
        phase_.layoutWidth = width;
        phase_.laidOut = true;
    }
    std::string line = ComposeBarLine(PhaseWord(phase_.kind), percent, bytes, rate, time, phase_.layout);
    // Figures wider than those reserved, such as an ETA of 100 minutes, get a layout for this line
    // alone; the phase's own layout stays.
    if (width > 0 && line.size() > width)
        line = FitBarLine(PhaseWord(phase_.kind), percent, bytes, rate, time, width);
    out_ << '\r' << line;
    if (style_ == ProgressStyle::Bar) {
        out_ << kEraseToLineEnd;
    } else if (line.size() < phase_.drawnWidth) {
        // Without an erase sequence, spaces cover what a longer earlier line left. They stop at
        // the present width, so that a narrowed window does not wrap onto the next line.
        const std::size_t cover = width ? std::min(phase_.drawnWidth, width) : phase_.drawnWidth;
        if (cover > line.size())
            out_ << std::string(cover - line.size(), ' ');
    }
    // Keeps the widest line drawn in this phase, not the latest, so later drawings go on covering
    // that far.
    phase_.drawnWidth = std::max(phase_.drawnWidth, line.size());
    if (final)
        out_ << '\n';
    out_.flush();
}

void ProgressDisplay::PrintLines(bool final, bool completed)
{
    const double done = DoneBytes();
    const double total = TotalBytes();
    const bool timed = phase_.typicalSeconds > 0;
    const std::string reached = timed && Percent() < 100 ? TimeAgainstTypical() : ShortSize(done) + " of " + ShortSize(total);
    if (final) {
        const double elapsed = clock_() - phase_.startTime;
        out_ << PhaseWord(phase_.kind) << ": ";
        if (completed) {
            out_ << "done, " << ShortSize(total);
            // A pass over erase blocks covers them whatever the image size.
            if (phase_.stepBytes > 1)
                out_ << " (" << phase_.range << " blocks of " << ShortSize(phase_.stepBytes)
                     << " from address 0)";
            out_ << " in " << Duration(elapsed);
            if (elapsed > 0.05 && total > 0)
                out_ << " (" << ShortSize(total / elapsed) << "/s)";
        } else {
            out_ << "stopped at " << Percent() << "% (" << reached << ")";
        }
        out_ << '\n';
        out_.flush();
        return;
    }
    // The percentage printed is the one reached, which may be past the quarter.
    const int percent = Percent();
    // A jump prints one line, not one per quarter passed: a first value at 60% prints "60%" and
    // sets quarter 2, so the next line comes at 75% or later. Quarter 4 is left to the final line.
    const int quarter = percent / 25;
    if (quarter > phase_.quartersPrinted && quarter < 4) {
        phase_.quartersPrinted = quarter;
        out_ << PhaseWord(phase_.kind) << ": " << percent << "% (" << reached << ")\n";
        out_.flush();
    }
}

} // namespace vetra::cli
