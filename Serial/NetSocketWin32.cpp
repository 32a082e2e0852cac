// NetSocket over Winsock: a non-blocking socket, every wait a WSAPoll.

#include "Serial/NetSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

namespace vetra {

namespace {

using Clock = NetSocket::Clock;

SOCKET Sock(std::intptr_t handle)
{
    return static_cast<SOCKET>(handle);
}

// Winsock is started once per process and left running.
DWORD StartWinsock()
{
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        WSADATA data;
        result = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    return result == 0 ? 0 : ERROR_NOT_READY;
}

DWORD FromWsa(int e)
{
    switch (e) {
    case 0:
        return ERROR_SUCCESS;
    case WSAECONNREFUSED:
        return ERROR_CONNECTION_REFUSED;
    case WSAETIMEDOUT:
        return ERROR_SEM_TIMEOUT;
    case WSAEHOSTUNREACH:
    case WSAEHOSTDOWN:
        return ERROR_HOST_UNREACHABLE;
    case WSAENETUNREACH:
    case WSAENETDOWN:
        return ERROR_NETWORK_UNREACHABLE;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case WSAENETRESET:
        return ERROR_DEVICE_NOT_CONNECTED;  // the connection is gone, as an unplugged device
    case WSAENOBUFS:
    case WSA_NOT_ENOUGH_MEMORY:
        return ERROR_NOT_ENOUGH_MEMORY;
    case WSAEACCES:
        return ERROR_ACCESS_DENIED;
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
    case WSATRY_AGAIN:
        return ERROR_BAD_NETPATH;
    default:
        return ERROR_GEN_FAILURE;
    }
}

int PollTimeout(const Clock::time_point* deadline)
{
    if (!deadline)
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(*deadline - Clock::now());
    if (left.count() <= 0)
        return 0;
    return static_cast<int>((left.count() + 999) / 1000);
}

// WSAPoll on one socket. >0 ready, 0 timed out, <0 error (WSAGetLastError).
int PollOne(SOCKET s, short events, const Clock::time_point* deadline, short* revents)
{
    for (;;) {
        WSAPOLLFD pfd{};
        pfd.fd = s;
        pfd.events = events;
        const int r = ::WSAPoll(&pfd, 1, PollTimeout(deadline));
        *revents = pfd.revents;
        if (r == 0 && deadline && Clock::now() < *deadline)
            continue;  // rounded to milliseconds
        return r;
    }
}

SOCKET ConnectOne(const addrinfo* ai, const Clock::time_point& deadline, DWORD* rc)
{
    SOCKET s = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == INVALID_SOCKET) {
        *rc = FromWsa(::WSAGetLastError());
        return INVALID_SOCKET;
    }
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0 &&
        ::WSAGetLastError() != WSAEWOULDBLOCK) {
        *rc = FromWsa(::WSAGetLastError());
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    short revents = 0;
    const int r = PollOne(s, POLLOUT, &deadline, &revents);
    int err = 0;
    int len = sizeof err;
    if (r == 0) {
        *rc = ERROR_SEM_TIMEOUT;
    } else if (r < 0) {
        *rc = FromWsa(::WSAGetLastError());
    } else if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) {
        *rc = FromWsa(::WSAGetLastError());
    } else {
        *rc = FromWsa(err);
        if (*rc == 0 && (revents & (POLLERR | POLLHUP)) && !(revents & POLLOUT))
            *rc = ERROR_CONNECTION_REFUSED;
    }
    if (*rc != 0) {
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    const BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return s;
}

} // namespace

NetSocket::~NetSocket()
{
    Close();
}

bool NetSocket::IsOpen() const
{
    return handle_ != -1;
}

void NetSocket::Close()
{
    if (handle_ != -1)
        ::closesocket(Sock(handle_));
    handle_ = -1;
}

DWORD NetSocket::Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds bound)
{
    Close();
    if (DWORD rc = StartWinsock())
        return rc;
    const Clock::time_point deadline = Clock::now() + bound;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list))
        return gai == WSA_NOT_ENOUGH_MEMORY ? ERROR_NOT_ENOUGH_MEMORY : ERROR_BAD_NETPATH;

    DWORD rc = ERROR_BAD_NETPATH;
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        const Clock::time_point connectStart = Clock::now();
        DWORD one = 0;
        const SOCKET s = ConnectOne(ai, deadline, &one);
        if (s != INVALID_SOCKET) {
            handle_ = static_cast<std::intptr_t>(s);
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
    const int n = ::send(Sock(handle_), static_cast<const char*>(data), static_cast<int>(size), 0);
    if (n >= 0) {
        *sent = static_cast<std::size_t>(n);
        return 0;
    }
    const int e = ::WSAGetLastError();
    return e == WSAEWOULDBLOCK ? 0 : FromWsa(e);
}

DWORD NetSocket::Wait(const Clock::time_point* deadline, bool forWriting, bool* readable,
                      bool* writable)
{
    *readable = false;
    *writable = false;
    short revents = 0;
    const int r = PollOne(Sock(handle_), POLLRDNORM | (forWriting ? POLLWRNORM : 0), deadline, &revents);
    if (r < 0)
        return FromWsa(::WSAGetLastError());
    if (r == 0)
        return 0;
    if (revents & POLLNVAL)
        return ERROR_INVALID_HANDLE;
    *readable = (revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    *writable = forWriting && (revents & POLLWRNORM) != 0;
    return 0;
}

DWORD NetSocket::ReceiveNow(void* buffer, std::size_t size, std::size_t* got)
{
    *got = 0;
    const int n = ::recv(Sock(handle_), static_cast<char*>(buffer), static_cast<int>(size), 0);
    if (n > 0) {
        *got = static_cast<std::size_t>(n);
        return 0;
    }
    if (n == 0)
        return ERROR_DEVICE_NOT_CONNECTED;  // the peer closed the connection
    const int e = ::WSAGetLastError();
    return e == WSAEWOULDBLOCK ? 0 : FromWsa(e);
}

} // namespace vetra
