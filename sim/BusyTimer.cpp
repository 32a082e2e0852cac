#include "sim/BusyTimer.h"

namespace vetra::sim {

void BusyTimer::Start(int polls, std::chrono::microseconds typical)
{
    running_ = true;
    ++started_;
    stuck_ = config_.stuck && started_ > config_.stuckAfter;
    pollsLeft_ = polls;
    typicalTotal_ += typical;
    end_ = Now() + typical;
}

bool BusyTimer::Active() const
{
    if (!running_)
        return false;
    if (stuck_)
        return true;
    if (config_.timing == Timing::Fast)
        return pollsLeft_ > 0;
    return Now() < end_;
}

std::chrono::steady_clock::time_point BusyTimer::Now() const
{
    if (config_.boardTime && *config_.boardTime != std::chrono::steady_clock::time_point{})
        return *config_.boardTime;
    return std::chrono::steady_clock::now();
}

bool BusyTimer::StatusRead()
{
    const bool busy = Active();
    if (busy && config_.timing == Timing::Fast && !stuck_)
        --pollsLeft_;
    if (!busy)
        running_ = false;
    return busy;
}

} // namespace vetra::sim
