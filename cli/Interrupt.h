// Stopping a run on SIGINT, SIGTERM or SIGHUP (Ctrl-C, Ctrl-Break or a
// console close on Windows): the handler only notes the signal; the
// configurator sees the note before its next board exchange and ends the
// operation with kStatusInterrupted, so the run unwinds through its normal
// failure path, the exchange in progress finished and the board handed back.
// A second signal while the first is being handled ends the process at once.
#pragma once

#include <csignal>
#include <string>

namespace vetra::cli {

// 0, or the number of the signal that asked the run to stop.
extern volatile std::sig_atomic_t g_interruptSignal;

void InstallInterruptHandlers();

// "SIGINT", "SIGTERM", "SIGHUP" or "signal N".
std::string SignalName(int signal);

} // namespace vetra::cli
