/*
 * Puts its own write() and tcsetattr() in front of the C library's, each with a separate fault, so
 * arming one leaves the other alone. Arming records the calling thread, a countdown and an errno;
 * the call that ends the countdown returns -1 without reaching the real function and uses the
 * fault up.
 */
#include "SystemCallFault.h"

#include <atomic>
#include <cerrno>
#include <thread>

#include <dlfcn.h>
#include <termios.h>
#include <unistd.h>

namespace {

// One armed fault per kind of call.
struct Fault
{
    std::atomic<bool> armed{false};
    std::thread::id thread;
    int remaining = 0;
    int error = 0;

    void Arm(int n, int e)
    {
        thread = std::this_thread::get_id();
        remaining = n;
        error = e;
        // Set last: a thread that sees it through the acquire load in Hit() also sees the fields
        // stored above.
        armed = true;
    }
    // True when this call is the one to fail (errno then set).
    bool Hit()
    {
        if (!armed.load(std::memory_order_acquire) || std::this_thread::get_id() != thread)
            return false;
        // With n = 3 the calls leave 2, 1, then 0, and the third fails.
        if (--remaining != 0)
            return false;
        armed = false;
        errno = error;
        return true;
    }
};

Fault g_write;
Fault g_tcsetattr;

template <typename Fn>
Fn Next(const char* name)
{
    // RTLD_NEXT searches past this object; finding the write() defined below instead would make it
    // call itself endlessly.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using WriteFn = ssize_t (*)(int, const void*, size_t);
using TcsetattrFn = int (*)(int, int, const termios*);

WriteFn RealWrite()
{
    static const WriteFn real = Next<WriteFn>("write");
    return real;
}

TcsetattrFn RealTcsetattr()
{
    static const TcsetattrFn real = Next<TcsetattrFn>("tcsetattr");
    return real;
}

} // namespace

namespace vetra::test {

void FailNthWrite(int n, int error)
{
    RealWrite();  // resolved before arming
    g_write.Arm(n, error);
}

void FailNthTcsetattr(int n, int error)
{
    RealTcsetattr();
    g_tcsetattr.Arm(n, error);
}

void DisarmSystemCallFaults()
{
    g_write.armed = false;
    g_tcsetattr.armed = false;
}

} // namespace vetra::test

extern "C" ssize_t write(int fd, const void* buf, size_t count)
{
    if (g_write.Hit())
        return -1;
    return RealWrite()(fd, buf, count);
}

extern "C" int tcsetattr(int fd, int actions, const termios* tio)
{
    if (g_tcsetattr.Hit())
        return -1;
    return RealTcsetattr()(fd, actions, tio);
}
