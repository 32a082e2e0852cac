#include "cli/Interrupt.h"

#include <cerrno>

#ifndef _WIN32
#include <signal.h>
#endif

namespace vetra::cli {

std::atomic<int> g_interruptSignal{0};

namespace {

extern "C" void OnInterrupt(int signal)
{
    const int savedErrno = errno;  // the code the interrupted call is about to read
    if (g_interruptSignal != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_interruptSignal = signal;
#ifdef _WIN32
    std::signal(signal, OnInterrupt);  // the handler is reset on every delivery
#endif
    errno = savedErrno;
}

} // namespace

void InstallInterruptHandlers()
{
#ifdef _WIN32
    for (int signal : {SIGINT, SIGTERM, SIGBREAK})
        std::signal(signal, OnInterrupt);
#else
    struct sigaction action{};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the exchange in progress runs to its end
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
#endif
}

std::string SignalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
#ifdef _WIN32
    case SIGBREAK:
        return "Ctrl-Break";
#else
    case SIGHUP:
        return "SIGHUP";
#endif
    default:
        return "signal " + std::to_string(signal);
    }
}

} // namespace vetra::cli
