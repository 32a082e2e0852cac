#include "cli/PhaseTimes.h"

#include <chrono>
#include <cstdio>

#include "cli/Progress.h"

namespace vetra::cli {

namespace {

double SteadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

std::string GroupedCount(std::uint64_t count)
{
    std::string digits = std::to_string(count);
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

PhaseTimes::PhaseTimes(std::ostream& out, Clock clock)
    : out_(out), clock_(clock ? std::move(clock) : Clock(SteadySeconds)), start_(clock_())
{
}

void PhaseTimes::OnPhaseEnd(const ProgressUpdate& update)
{
    if (update.final)
        Print(update.name, update.seconds, exchanges_ - phaseExchanges_);
}

void PhaseTimes::StepStarts()
{
    stepStart_ = clock_();
    stepExchanges_ = exchanges_;
}

void PhaseTimes::StepEnds(const std::string& name)
{
    Print(name, clock_() - stepStart_, exchanges_ - stepExchanges_);
}

void PhaseTimes::Total()
{
    Print("in all", clock_() - start_, exchanges_);
}

void PhaseTimes::Print(const std::string& name, double seconds, std::uint64_t exchanges)
{
    char time[32];
    std::snprintf(time, sizeof time, seconds < 10 ? "%.2f s" : "%.1f s", seconds);
    out_ << name << ": " << time << ", " << GroupedCount(exchanges)
         << (exchanges == 1 ? " board exchange" : " board exchanges");
    if (seconds > 0.001 && exchanges > 0)
        out_ << " (" << GroupedCount(static_cast<std::uint64_t>(exchanges / seconds + 0.5)) << " a second)";
    out_ << '\n';
    out_.flush();
}

} // namespace vetra::cli
