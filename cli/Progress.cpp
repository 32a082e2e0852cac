#include "cli/Progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cli/Messages.h"
#include "flash/FlashChips.h"
#include "flash/RunLines.h"

namespace vetra::cli {

namespace {

constexpr int kBarWidth = 28;
constexpr double kRedrawInterval = 0.2;  // seconds between redraws at the same percentage

double SteadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string Duration(double seconds)
{
    const long total = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

} // namespace

std::string PhaseNamedBy(const std::string& line)
{
    for (const FlashType& type : FlashTypes()) {
        if (type.eraseLine && line == type.eraseLine)
            return "erase";
        if (type.programLine && line == type.programLine)
            return "write";
    }
    if (line == kLineVerifying)
        return "verify";
    return {};
}

ProgressDisplay::ProgressDisplay(std::ostream& out, ProgressStyle style, Clock clock)
    : out_(out), style_(style), clock_(clock ? std::move(clock) : Clock(SteadySeconds))
{
}

void ProgressDisplay::OnLog(const std::string& line)
{
    const std::string named = PhaseNamedBy(line);
    if (active_ && !phase_.shown) {
        // A range set just before its log line: the line names this phase.
        if (!named.empty()) {
            phase_.name = named;
            phase_.stepBytes = named == "erase" ? eraseStepBytes_ : 1;
        }
        return;
    }
    Finish(true);
    if (!named.empty())
        pendingName_ = named;
}

void ProgressDisplay::OnRange(std::int64_t range)
{
    Finish(true);
    phase_ = Phase{};
    phase_.name = pendingName_.empty() ? defaultName_ : pendingName_;
    pendingName_.clear();
    phase_.range = std::max<std::int64_t>(range, 0);
    phase_.stepBytes = phase_.name == "erase" ? eraseStepBytes_ : 1;
    phase_.startTime = clock_();
    ++phases_;
    active_ = true;
}

void ProgressDisplay::OnValue(std::int64_t value)
{
    if (!active_)
        return;
    phase_.value = std::clamp<std::int64_t>(value, 0, phase_.range);
    phase_.shown = true;
    Draw(false, false);
}

void ProgressDisplay::Finish(bool completed)
{
    if (!active_)
        return;
    if (completed)
        phase_.value = phase_.range;
    // A phase that never showed anything and did not complete leaves no trace.
    if (phase_.shown || completed)
        Draw(true, completed);
    active_ = false;
}

int ProgressDisplay::Percent() const
{
    if (phase_.range <= 0)
        return 100;
    return static_cast<int>(phase_.value * 100 / phase_.range);
}

void ProgressDisplay::Tell(bool final, bool completed)
{
    ProgressUpdate update;
    update.phase = phases_;
    update.name = phase_.name;
    update.doneBytes = static_cast<double>(phase_.value * phase_.stepBytes);
    update.totalBytes = static_cast<double>(phase_.range * phase_.stepBytes);
    update.seconds = clock_() - phase_.startTime;
    update.final = final;
    update.completed = completed;
    observer_(update);
}

void ProgressDisplay::Draw(bool final, bool completed)
{
    if (observer_)
        Tell(final, completed);
    if (style_ == ProgressStyle::Bar || style_ == ProgressStyle::PlainBar)
        DrawBar(final);
    else if (style_ == ProgressStyle::Lines)
        PrintLines(final, completed);
}

void ProgressDisplay::DrawBar(bool final)
{
    const double now = clock_();
    const int percent = Percent();
    if (!final && percent == phase_.lastPercent && now - phase_.lastDraw < kRedrawInterval)
        return;
    phase_.lastPercent = percent;
    phase_.lastDraw = now;

    const int filled = percent * kBarWidth / 100;
    const double done = static_cast<double>(phase_.value * phase_.stepBytes);
    const double total = static_cast<double>(phase_.range * phase_.stepBytes);
    const double elapsed = now - phase_.startTime;

    char head[64];
    std::snprintf(head, sizeof head, "%-6s [", phase_.name.c_str());
    std::string line = head;
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(kBarWidth - filled), '-');
    char tail[48];
    std::snprintf(tail, sizeof tail, "] %3d%%  ", percent);
    line += tail;
    line += ShortSize(done) + " / " + ShortSize(total);
    if (elapsed > 0.05 && done > 0) {
        const double rate = done / elapsed;
        line += "  " + ShortSize(rate) + "/s";
        if (final)
            line += "  in " + Duration(elapsed);
        else
            line += "  ETA " + Duration((total - done) / rate);
    }
    out_ << '\r' << line;
    if (style_ == ProgressStyle::Bar)
        out_ << "\x1b[K";
    else if (line.size() < phase_.drawnWidth)
        out_ << std::string(phase_.drawnWidth - line.size(), ' ');
    phase_.drawnWidth = std::max(phase_.drawnWidth, line.size());
    if (final)
        out_ << '\n';
    out_.flush();
}

void ProgressDisplay::PrintLines(bool final, bool completed)
{
    const double done = static_cast<double>(phase_.value * phase_.stepBytes);
    const double total = static_cast<double>(phase_.range * phase_.stepBytes);
    if (final) {
        const double elapsed = clock_() - phase_.startTime;
        out_ << phase_.name << ": ";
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
            out_ << "stopped at " << Percent() << "% (" << ShortSize(done) << " of "
                 << ShortSize(total) << ")";
        }
        out_ << '\n';
        out_.flush();
        return;
    }
    // The percentage printed is the one reached, which may be past the quarter.
    const int percent = Percent();
    const int quarter = percent / 25;
    if (quarter > phase_.quartersPrinted && quarter < 4) {
        phase_.quartersPrinted = quarter;
        out_ << phase_.name << ": " << percent << "% (" << ShortSize(done) << " of "
             << ShortSize(total) << ")\n";
        out_.flush();
    }
}

} // namespace vetra::cli
