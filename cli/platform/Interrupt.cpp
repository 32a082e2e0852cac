#include "cli/platform/Interrupt.h"

#include <cerrno>
#include <csignal>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <time.h>
#include <unistd.h>
#endif

namespace vetra::cli {

std::atomic<int> g_interruptSignal{0};

namespace {

static_assert(std::atomic<long long>::is_always_lock_free, "the first signal's time is kept by the handler");
static_assert(std::atomic<void (*)()>::is_always_lock_free, "the clean-up is read by the handler");

// Monotonic milliseconds, 1 or more; read with calls that are safe in a
// signal handler.
long long NowMs()
{
#ifdef _WIN32
    return static_cast<long long>(GetTickCount64()) + 1;
#else
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + 1;
#endif
}

std::atomic<long long> g_firstSignalMs{0};  // when the first signal arrived; 0: none yet
std::atomic<void (*)()> g_abruptEndCleanup{nullptr};
// The line for an abrupt end. A new one is set as: size 0, text, size; the
// handler reads the size first, so a size it reads belongs to the text it
// reads next.
std::atomic<const char*> g_abruptEndText{nullptr};
std::atomic<std::size_t> g_abruptEndSize{0};
static_assert(std::atomic<const char*>::is_always_lock_free, "the abrupt end's line is read by the handler");
static_assert(std::atomic<std::size_t>::is_always_lock_free, "the abrupt end's line is read by the handler");

void WriteAbruptEndLine()
{
    std::size_t left = g_abruptEndSize.load();
    const char* text = g_abruptEndText.load();
    while (text && left > 0) {
#ifdef _WIN32
        const int wrote = _write(2, text, static_cast<unsigned>(left));
#else
        const auto wrote = write(2, text, left);
#endif
        if (wrote <= 0)
            break;
        text += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
}

extern "C" void OnInterrupt(int signal)
{
    const int savedErrno = errno;  // the code the interrupted call is about to read
    const long long now = NowMs();
#ifdef _WIN32
    std::signal(signal, OnInterrupt);  // the handler is reset on every delivery
#endif
    // The first signal's time is set before the flag: a different signal
    // that interrupts this handler in between still finds it.
    long long none = 0;
    g_firstSignalMs.compare_exchange_strong(none, now);
    int unset = 0;
    if (g_interruptSignal.compare_exchange_strong(unset, signal)) {
        errno = savedErrno;
        return;
    }
    if (now - g_firstSignalMs.load() < kSameStopWindowMs) {
        errno = savedErrno;
        return;  // the same stop, delivered again
    }
    WriteAbruptEndLine();
    if (void (*cleanup)() = g_abruptEndCleanup.load())
        cleanup();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

#ifndef _WIN32
void InstallHandlers(bool restart)
{
    struct sigaction action{};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = restart ? SA_RESTART : 0;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}
#endif

} // namespace

void InstallInterruptHandlers()
{
#ifdef _WIN32
    for (int signal : {SIGINT, SIGTERM, SIGBREAK})
        std::signal(signal, OnInterrupt);
#else
    InstallHandlers(true);  // the exchange in progress runs to its end
#endif
}

BlockingCallsInterruptible::BlockingCallsInterruptible()
{
#ifndef _WIN32
    InstallHandlers(false);
#endif
}

BlockingCallsInterruptible::~BlockingCallsInterruptible()
{
#ifndef _WIN32
    InstallHandlers(true);
#endif
}

void OnAbruptEnd(void (*cleanup)())
{
    g_abruptEndCleanup.store(cleanup);
}

void SayOnAbruptEnd(const char* text, std::size_t size)
{
    g_abruptEndSize.store(0);
    g_abruptEndText.store(text);
    g_abruptEndSize.store(text ? size : 0);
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
