/*
 * Puts a write() in front of the C library's that counts down the arming thread's calls; the one
 * reaching zero returns -1 with the chosen errno, sends nothing and disarms, so later writes go
 * through.
 */
#include "WriteFault.h"

#include <atomic>
#include <cerrno>
#include <thread>

#include <dlfcn.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_armed{false};
std::thread::id g_thread;
int g_remaining = 0;
int g_error = 0;

using WriteFn = ssize_t (*)(int, const void*, size_t);

WriteFn RealWrite()
{
    static const WriteFn real = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
    return real;
}

} // namespace

namespace vetra::test {

void FailNthWrite(int n, int error)
{
    RealWrite();  // resolved before arming
    g_thread = std::this_thread::get_id();
    g_remaining = n;
    g_error = error;
    g_armed = true;
}

void DisarmWriteFault() { g_armed = false; }

} // namespace vetra::test

extern "C" ssize_t write(int fd, const void* buf, size_t count)
{
    if (g_armed.load(std::memory_order_acquire) && std::this_thread::get_id() == g_thread) {
        // Reached only on the arming thread, so the plain counter needs no lock; n = 1 fails the
        // next write.
        if (--g_remaining == 0) {
            g_armed = false;
            errno = g_error;
            return -1;
        }
    }
    return RealWrite()(fd, buf, count);
}
