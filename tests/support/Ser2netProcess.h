// Test support: the real ser2net (4.x) as a child process, serving one serial
// device on 127.0.0.1 as RFC 2217 (telnet) or raw TCP.
//
// The YAML configuration is written to a folder of its own; the port is a
// free one the system handed out. The constructor returns once ser2net
// listens on it (read from /proc/net/tcp, so no connection opens the device
// before the test does); the destructor ends it with SIGTERM.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/types.h>

#include "TempDir.h"

namespace vetra::test {

class Ser2netProcess
{
public:
    enum class Mode { Rfc2217, Raw };

    // device: the serial device ser2net opens for each connection (a
    // symlink to a pty in the test's temp folder).
    Ser2netProcess(const std::string& device, Mode mode);
    ~Ser2netProcess();
    Ser2netProcess(const Ser2netProcess&) = delete;
    Ser2netProcess& operator=(const Ser2netProcess&) = delete;

    std::uint16_t Port() const { return port_; }
    // rfc2217://127.0.0.1:PORT or socket://127.0.0.1:PORT
    std::string Url() const;
    // Ends ser2net now (SIGKILL when kill, else SIGTERM) and waits for it.
    void Stop(bool kill = false);

    // Whether some process listens on 127.0.0.1:port (TCP over IPv4).
    static bool Listening(std::uint16_t port);
    // A TCP port nothing listens on now.
    static std::uint16_t FreePort();

private:
    Mode mode_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    std::unique_ptr<TempDir> dir_;
};

} // namespace vetra::test
