#include "sim/ServingPriority.h"

#include <cerrno>

#include <pthread.h>
#include <sys/resource.h>

namespace vetra::sim {

namespace {
constexpr int kServingNice = -10;
} // namespace

ServingPriority::ServingPriority()
{
    pthread_getschedparam(pthread_self(), &policy_, &param_);
    sched_param fifo{};
    fifo.sched_priority = sched_get_priority_min(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) == 0) {
        fifo_ = true;
        return;
    }
    // 0: this thread, on Linux. -1 is a nice as well as the error value.
    errno = 0;
    nice_ = getpriority(PRIO_PROCESS, 0);
    if (errno == 0)
        niced_ = setpriority(PRIO_PROCESS, 0, kServingNice) == 0;
}

ServingPriority::~ServingPriority()
{
    if (fifo_)
        pthread_setschedparam(pthread_self(), policy_, &param_);
    if (niced_)
        setpriority(PRIO_PROCESS, 0, nice_);
}

} // namespace vetra::sim
