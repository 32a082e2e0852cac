// NetSocket over BSD sockets: a non-blocking descriptor, every wait a poll.

#include "Serial/NetSocket.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vetra {

namespace {

using Clock = NetSocket::Clock;

DWORD FromSocketErrno(int e)
{
    switch (e) {
    case 0:
        return ERROR_SUCCESS;
    case ECONNREFUSED:
        return ERROR_CONNECTION_REFUSED;
    case ETIMEDOUT:
        return ERROR_SEM_TIMEOUT;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return ERROR_HOST_UNREACHABLE;
    case ENETUNREACH:
    case ENETDOWN:
        return ERROR_NETWORK_UNREACHABLE;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ENOTCONN:
    case ESHUTDOWN:
        return ERROR_DEVICE_NOT_CONNECTED;  // the connection is gone, as an unplugged device
    case ENOMEM:
    case ENOBUFS:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// ms left until the deadline for poll (-1: none), at least 0.
int PollTimeout(const Clock::time_point* deadline)
{
    if (!deadline)
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(*deadline - Clock::now());
    if (left.count() <= 0)
        return 0;
    return static_cast<int>((left.count() + 999) / 1000);
}

// poll on one descriptor, EINTR retried. >0 ready, 0 timed out, -1 error.
int PollOne(int fd, short events, const Clock::time_point* deadline, short* revents)
{
    for (;;) {
        pollfd pfd{fd, events, 0};
        const int r = ::poll(&pfd, 1, PollTimeout(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        *revents = pfd.revents;
        if (r == 0 && deadline && Clock::now() < *deadline)
            continue;  // poll rounds to milliseconds
        return r;
    }
}

// One address: a non-blocking connect within the deadline. The descriptor, or
// -1 with *rc set.
int ConnectOne(const addrinfo* ai, const Clock::time_point& deadline, DWORD* rc)
{
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            ai->ai_protocol);
    if (fd < 0) {
        *rc = FromSocketErrno(errno);
        return -1;
    }
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
        *rc = FromSocketErrno(errno);
        ::close(fd);
        return -1;
    }
    short revents = 0;
    const int r = PollOne(fd, POLLOUT, &deadline, &revents);
    int err = 0;
    socklen_t len = sizeof err;
    if (r == 0) {
        *rc = ERROR_SEM_TIMEOUT;
    } else if (r < 0) {
        *rc = FromSocketErrno(errno);
    } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        *rc = FromSocketErrno(errno);
    } else {
        *rc = FromSocketErrno(err);
    }
    if (*rc != 0) {
        ::close(fd);
        return -1;
    }
    // Requests are small and each one waited for: no coalescing delay.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

} // namespace

NetSocket::~NetSocket()
{
    Close();
}

bool NetSocket::IsOpen() const
{
    return handle_ >= 0;
}

void NetSocket::Close()
{
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
    handle_ = -1;
}

DWORD NetSocket::Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds bound)
{
    Close();
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + bound;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (gai != 0) {
        if (gai == EAI_SYSTEM)
            return FromSocketErrno(errno);
        return gai == EAI_MEMORY ? ERROR_NOT_ENOUGH_MEMORY : ERROR_BAD_NETPATH;
    }

    // The first address that takes the connection; the failure of the most
    // telling one otherwise (a time-out or an unreachable host says more than
    // a refusal on another address family).
    DWORD rc = ERROR_BAD_NETPATH;
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        const Clock::time_point connectStart = Clock::now();
        DWORD one = 0;
        const int fd = ConnectOne(ai, deadline, &one);
        if (fd >= 0) {
            handle_ = fd;
            connectTime_ = Clock::now() - connectStart;
            rc = 0;
            break;
        }
        if (rc == ERROR_BAD_NETPATH || rc == ERROR_CONNECTION_REFUSED)
            rc = one;
        if (Clock::now() >= deadline) {
            rc = ERROR_SEM_TIMEOUT;
            break;
        }
    }
    ::freeaddrinfo(list);
    return rc;
}

DWORD NetSocket::SendNow(const void* data, std::size_t size, std::size_t* sent)
{
    *sent = 0;
    for (;;) {
        const ssize_t n = ::send(static_cast<int>(handle_), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            *sent = static_cast<std::size_t>(n);
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return FromSocketErrno(errno);
    }
}

DWORD NetSocket::Wait(const Clock::time_point* deadline, bool forWriting, bool* readable,
                      bool* writable)
{
    *readable = false;
    *writable = false;
    short revents = 0;
    const int r = PollOne(static_cast<int>(handle_), POLLIN | (forWriting ? POLLOUT : 0), deadline,
                          &revents);
    if (r < 0)
        return FromSocketErrno(errno);
    if (r == 0)
        return 0;
    if (revents & POLLNVAL)
        return ERROR_INVALID_HANDLE;
    // A hang-up or an error shows as readable: the read that follows tells which.
    *readable = (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    *writable = forWriting && (revents & POLLOUT) != 0;
    return 0;
}

DWORD NetSocket::ReceiveNow(void* buffer, std::size_t size, std::size_t* got)
{
    *got = 0;
    for (;;) {
        const ssize_t n = ::recv(static_cast<int>(handle_), buffer, size, MSG_DONTWAIT);
        if (n > 0) {
            *got = static_cast<std::size_t>(n);
            // Every reply acknowledged at once: a server that leaves Nagle's
            // algorithm on holds its next small write until the
            // acknowledgement, which a delayed one would put 40 ms off.
            // The kernel turns quick acknowledgements off again by itself.
            const int one = 1;
            ::setsockopt(static_cast<int>(handle_), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            return 0;
        }
        if (n == 0)
            return ERROR_DEVICE_NOT_CONNECTED;  // the peer closed the connection
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return FromSocketErrno(errno);
    }
}

} // namespace vetra
