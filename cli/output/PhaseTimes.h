// -v: how long each phase of a command took and how many exchanges with the
// board it made, a line at each phase's end and one for the whole command:
//
//   erase: 0.42 s, 1,234 board exchanges (2,938 a second)
//   in all: 10.2 s, 12,345 board exchanges (1,210 a second)
//
// The progress display's phases (erase, write, verify, read) end on its
// final update (OnPhaseEnd); a step without progress of its own (the reboot)
// is timed with StepStarts and StepEnds.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace vetra::cli {

struct ProgressUpdate;

class PhaseTimes
{
public:
    using Clock = std::function<double()>;  // seconds, monotonic

    explicit PhaseTimes(std::ostream& out, Clock clock = {});

    // After every exchange with the board.
    void CountExchange() { ++exchanges_; }
    // A progress phase starts now; its line comes with its final update.
    void PhaseStarts() { phaseExchanges_ = exchanges_; }
    void OnPhaseEnd(const ProgressUpdate& update);
    void StepStarts();
    void StepEnds(const std::string& name);
    // The line for the whole command, from this object's creation.
    void Total();

private:
    void Print(const std::string& name, double seconds, std::uint64_t exchanges);

    std::ostream& out_;
    Clock clock_;
    double start_ = 0;
    double stepStart_ = 0;
    std::uint64_t exchanges_ = 0;
    std::uint64_t phaseExchanges_ = 0;  // the count when the phase in progress started
    std::uint64_t stepExchanges_ = 0;
};

} // namespace vetra::cli
