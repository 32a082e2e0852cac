// A TCP connection for the serial port class's network backend: bounded
// connect, writes and waits; failures as Windows error codes (SerialTypes.h).
//
// Implemented over BSD sockets (NetSocketPosix.cpp) and Winsock
// (NetSocketWin32.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Serial/SerialTypes.h"

namespace vetra {

class NetSocket
{
public:
    using Clock = std::chrono::steady_clock;

    NetSocket() = default;
    ~NetSocket();
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;

    // Resolves host and connects to the first of its addresses that takes
    // the connection, all within `bound`. 0, or: ERROR_BAD_NETPATH (the
    // name does not resolve), ERROR_CONNECTION_REFUSED (nothing listens on
    // any address), ERROR_SEM_TIMEOUT (no answer within the bound),
    // ERROR_HOST_UNREACHABLE / ERROR_NETWORK_UNREACHABLE. The time the TCP
    // handshake took is in ConnectTime() afterwards.
    DWORD Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds bound);
    void Close();
    bool IsOpen() const;
    Clock::duration ConnectTime() const { return connectTime_; }

    // Sends what the system takes now, without waiting: *sent may be less
    // than size (0: nothing fits now). ERROR_DEVICE_NOT_CONNECTED when the
    // connection is gone.
    DWORD SendNow(const void* data, std::size_t size, std::size_t* sent);
    // Waits until bytes can be read (or the peer closed), or - with
    // forWriting - more can be sent, or the deadline (none: no bound)
    // passes, which leaves both false. 0 or an error code.
    DWORD Wait(const Clock::time_point* deadline, bool forWriting, bool* readable, bool* writable);
    // Reads what is there without waiting: *got 0 with 0 returned means
    // nothing is there; ERROR_DEVICE_NOT_CONNECTED when the peer closed.
    DWORD ReceiveNow(void* buffer, std::size_t size, std::size_t* got);

private:
    std::intptr_t handle_ = -1;
    Clock::duration connectTime_{};
};

} // namespace vetra
