// Stopping a run on SIGINT, SIGTERM or SIGHUP (Ctrl-C, Ctrl-Break or a
// console close on Windows): the handler only notes the signal; the
// configurator sees the note before its next board exchange and ends the
// operation with kStatusInterrupted, so the run unwinds through its normal
// failure path, the exchange in progress finished and the board handed back.
//
// Signals that arrive within kSameStopWindowMs of the first are the same
// stop: one Ctrl-C can reach the tool more than once (from the terminal and
// again from a wrapper such as timeout(1) that passes it on). A signal that
// comes later, while the first is still being handled, ends the process at
// once; what must not outlive it (a half-written temporary file) is removed
// first by the function given to OnAbruptEnd.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace vetra::cli {

// 0, or the number of the signal that asked the run to stop. Set from a
// signal handler (on Windows from the console handler's thread), read by the
// configurators of every board's thread.
extern std::atomic<int> g_interruptSignal;
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set from a signal handler");

constexpr long long kSameStopWindowMs = 500;

void InstallInterruptHandlers();

// cleanup runs in the signal handler (or the console handler's thread) right
// before a later signal ends the process: it may only do what is safe there
// (on POSIX, async-signal-safe calls). One function; a new one replaces it.
void OnAbruptEnd(void (*cleanup)());

// text (size bytes, a whole line) is written to standard error by the signal
// handler right before a later signal ends the process: what the user must
// know then, prepared beforehand. It must stay valid until it is replaced;
// nullptr for none.
void SayOnAbruptEnd(const char* text, std::size_t size);

// While one lives, a signal also ends a blocking call (open or read of a FIFO
// or a pipe with no writer yet): the call fails with EINTR, and the code that
// made it sees g_interruptSignal. For reading an image, never for a board
// exchange, which runs to its end. Nothing on Windows.
class BlockingCallsInterruptible
{
public:
    BlockingCallsInterruptible();
    ~BlockingCallsInterruptible();
    BlockingCallsInterruptible(const BlockingCallsInterruptible&) = delete;
    BlockingCallsInterruptible& operator=(const BlockingCallsInterruptible&) = delete;
};

// "SIGINT", "SIGTERM", "SIGHUP" or "signal N".
std::string SignalName(int signal);

} // namespace vetra::cli
