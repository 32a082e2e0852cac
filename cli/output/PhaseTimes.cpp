/*
 * Turns a running count of board exchanges and a clock into one printed line per phase, per step
 * and for the whole command. Phase and step figures are differences from a count noted at the
 * start, so PhaseStarts or StepStarts has to come before the matching end; a phase's seconds come
 * from the update instead.
 */
#include "cli/output/PhaseTimes.h"

#include <chrono>
#include <cstdio>

#include "cli/output/Messages.h"
#include "cli/output/Progress.h"

namespace vetra::cli {

namespace {

double SteadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// start_ reads the member clock_, already set because it is declared earlier; the parameter may be
// moved from by then.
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
    out_ << name << ": " << Seconds(seconds) << ", " << GroupedCount(exchanges)
         << (exchanges == 1 ? " board exchange" : " board exchanges");
    if (seconds > 0.001 && exchanges > 0)
        out_ << " (" << GroupedCount(static_cast<std::uint64_t>(exchanges / seconds + 0.5)) << " a second)";
    out_ << '\n';
    out_.flush();
}

} // namespace vetra::cli
