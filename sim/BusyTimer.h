// How long a flash chip stays busy after it starts an internal operation
// (program, erase).
//
//   Timing::Fast  busy for a fixed number of status reads, then ready: the
//                 host's poll loops run a few times, deterministically.
//   Timing::Real  busy for the operation's typical datasheet time, on the
//                 board's clock: while the board carries out a request, the
//                 time that request is modelled to be carried out at (so a
//                 simulator that wakes late does not make a chip look busy to a
//                 run of status reads it then carries out at once), else the
//                 wall clock.
//   stuck         once busy, never ready again (until a power cycle); with
//                 stuckAfter, only from that many operations on (the first
//                 stuckAfter operations end normally).
#pragma once

#include <chrono>
#include <cstdint>

#include "sim/BoardSim.h"

namespace vetra::sim {

struct BusyConfig
{
    Timing timing = Timing::Fast;
    bool stuck = false;
    std::uint64_t stuckAfter = 0;
    // The board's clock while it carries out a request; unset (the epoch) or
    // null: the wall clock.
    const std::chrono::steady_clock::time_point* boardTime = nullptr;
};

class BusyTimer
{
public:
    explicit BusyTimer(BusyConfig config) : config_(config) {}

    // An operation starts: busy for `polls` status reads (fast) or for `typical` (real).
    void Start(int polls, std::chrono::microseconds typical);
    // Busy now? Does not count as a status read.
    bool Active() const;
    // A status byte goes out: busy at this read? In fast mode this read counts.
    bool StatusRead();
    // Power lost: whatever ran has ended.
    void Clear() { running_ = false; }
    // The typical times of every operation started so far, added up: what the
    // chip's own work costs a host that waits for it, whatever the timing.
    std::chrono::microseconds TypicalTotal() const { return typicalTotal_; }

private:
    std::chrono::steady_clock::time_point Now() const;

    BusyConfig config_;
    std::uint64_t started_ = 0;  // operations so far
    bool running_ = false;
    bool stuck_ = false;         // the running operation never ends
    int pollsLeft_ = 0;
    std::chrono::steady_clock::time_point end_{};
    std::chrono::microseconds typicalTotal_{0};
};

} // namespace vetra::sim
