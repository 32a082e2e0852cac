// Stopping a run on SIGINT, SIGTERM or SIGHUP (Ctrl-C, Ctrl-Break or a
// console close on Windows): the handler only notes the signal; the
// configurator sees the note before its next board exchange and ends the
// operation with kStatusInterrupted, so the run unwinds through its normal
// failure path, the exchange in progress finished and the board handed back.
// A second signal while the first is being handled ends the process at once.
#pragma once

#include <atomic>
#include <csignal>
#include <string>

namespace vetra::cli {

// 0, or the number of the signal that asked the run to stop. Read by the
// configurators of every board's thread; lock-free, so the handler may set it.
extern std::atomic<int> g_interruptSignal;
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler sets it");

void InstallInterruptHandlers();

// "SIGINT", "SIGTERM", "SIGHUP" or "signal N".
std::string SignalName(int signal);

} // namespace vetra::cli
