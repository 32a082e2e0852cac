// ServingPriority: the calling thread goes ahead of other threads and
// processes for as long as the object lives, and is given back what it had.
//
// The simulated board's serving loop holds one: a real board answers in its
// own time whatever the host is busy with, and a host's reply bounds are tens
// of milliseconds. The loop sleeps in ppoll whenever nothing is due, so the
// priority takes nothing from the machine but the time it serves. Only the
// loop: what comes before and after it (start-up, writing --flash-out, a
// sanitizer's exit checks) is work a real-time thread would take from the
// kernel's own workers, among them the ones that carry pty data between the
// host and the board.
//
// A real-time (FIFO) priority where the system allows it (as root), else a
// nice of -10 where that is allowed, else nothing changes.
#pragma once

#include <sched.h>

namespace vetra::sim {

class ServingPriority
{
public:
    ServingPriority();
    ~ServingPriority();
    ServingPriority(const ServingPriority&) = delete;
    ServingPriority& operator=(const ServingPriority&) = delete;

private:
    int policy_ = SCHED_OTHER;
    sched_param param_{};
    int nice_ = 0;
    bool fifo_ = false;
    bool niced_ = false;
};

} // namespace vetra::sim
