#include "sim/BusyTimer.h"

namespace vetra::sim {

void BusyTimer::start(int polls, std::chrono::microseconds typical)
{
    running_ = true;
    ++started_;
    stuck_ = config_.stuck && started_ > config_.stuckAfter;
    pollsLeft_ = polls;
    typicalTotal_ += typical;
    end_ = std::chrono::steady_clock::now() + typical;
}

bool BusyTimer::active() const
{
    if (!running_)
        return false;
    if (stuck_)
        return true;
    if (config_.timing == Timing::Fast)
        return pollsLeft_ > 0;
    return std::chrono::steady_clock::now() < end_;
}

bool BusyTimer::statusRead()
{
    const bool busy = active();
    if (busy && config_.timing == Timing::Fast && !stuck_)
        --pollsLeft_;
    if (!busy)
        running_ = false;
    return busy;
}

} // namespace vetra::sim
