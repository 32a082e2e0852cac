// Waiting for the flash chip: the status bits that say "ready" and the
// bounded poll loop used by every wait on a program or erase.
//
// The bounds themselves are FlashWaitLimits (board/spartanConfig.h), one per
// kind of wait; a wait that passes its bound returns kStatusTimeout (1460).
#pragma once

#include <chrono>
#include <cstdint>

#include "board/spartanConfig.h"

namespace vetra {

// Serial flash status (0x05): bit 0 set while a write or erase is in progress.
constexpr std::uint8_t kSerialStatusBusy = 0x01;
// Page-buffer flash status (0xD7): bit 7 set when ready, bit 0 set when the
// chip works with power-of-two pages.
constexpr std::uint8_t kBufferStatusReady = 0x80;
constexpr std::uint8_t kBufferStatusPowerOfTwo = 0x01;

inline bool SerialFlashReady(std::uint8_t status) { return (status & kSerialStatusBusy) == 0; }
inline bool BufferFlashReady(std::uint8_t status) { return (status & kBufferStatusReady) != 0; }

// Repeats poll(ready) until it reports ready, fails, or limitMs milliseconds
// of wall-clock time have passed since the wait began. poll performs one
// status read (plus whatever its caller reports on every poll), returns that
// read's status and sets ready.
//
// The first poll always happens, and each poll's answer is looked at before
// the clock, so a chip found ready is never failed because the poll that
// found it was slow. Polls follow one another without pause: the exchange
// with the board paces them.
//
// Returns 0 when ready, the status of a failing poll, or kStatusTimeout.
template <typename Poll>
std::uint32_t WaitUntilReady(std::uint32_t limitMs, Poll poll)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        bool ready = false;
        const std::uint32_t status = poll(ready);
        if (status != kStatusOk)
            return status;
        if (ready)
            return kStatusOk;
        if (Clock::now() >= deadline)
            return kStatusTimeout;
    }
}

} // namespace vetra
