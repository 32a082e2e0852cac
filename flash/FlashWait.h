// Waiting for the flash chip: the bounded poll loop behind every wait on a
// program or erase (FlashOps::WaitReady polls through it, as its bus polls).
//
// The bounds themselves are FlashWaitLimits (board/FlashWaitLimits.h), one per
// kind of wait; a wait that passes its bound returns kStatusTimeout (1460).
#pragma once

#include <chrono>
#include <cstdint>

#include "board/BoardTypes.h"
#include "board/Status.h"

namespace vetra {

// Repeats poll(ready) until it reports ready, fails, or limitMs milliseconds
// of wall-clock time have passed since the wait began. poll performs one
// status read (plus whatever its caller reports on every poll), returns that
// read's status and sets ready.
//
// The first poll always happens, and each poll's answer is looked at before
// the clock, so a chip found ready is never failed because the poll that
// found it was slow. The chip is given up on only when two polls that began
// after the bound both found it busy: the bounds are short (milliseconds for
// a page), and one exchange held up by a busy host must not be taken for a
// stuck chip. Polls follow one another without pause: the exchange with the
// board paces them.
//
// Returns 0 when ready, the status of a failing poll, or kStatusTimeout; on
// a timeout *waitedMs (if given) is set to how long the wait lasted.
template <typename Poll>
Status WaitUntilReady(std::uint32_t limitMs, Poll poll, std::uint32_t* waitedMs = nullptr)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(limitMs);
    int busyPastBound = 0;  // polls begun after the bound that found the chip busy
    for (;;) {
        const bool pastBound = Clock::now() >= deadline;
        bool ready = false;
        const Status status = poll(ready);
        if (!status.Ok())
            return status;
        if (ready)
            return kStatusOk;
        if (pastBound && ++busyPastBound >= 2) {
            const Clock::time_point now = Clock::now();
            if (waitedMs)
                *waitedMs = static_cast<std::uint32_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
            return kStatusTimeout;
        }
    }
}

} // namespace vetra
