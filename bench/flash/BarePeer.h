// The cheapest possible board: a thread on a pty's master side that answers
// every 70 bytes it receives with the status reply 7E 00 00 00 00 and does
// nothing else. It sets the pace a pty allows, against which the simulated
// board is compared. It keeps a slave descriptor open (raw mode) so that the
// master does not see a hang-up between a host's openings.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace vetra::bench {

class BarePeer
{
public:
    BarePeer()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0)
            throw std::runtime_error("pty");
        path_ = name;
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0)
            throw std::runtime_error("pty slave");
        termios tio{};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        thread_ = std::thread([this] { Serve(); });
    }

    ~BarePeer()
    {
        stop_ = true;
        thread_.join();
        ::close(slave_);
        ::close(master_);
    }

    BarePeer(const BarePeer&) = delete;
    BarePeer& operator=(const BarePeer&) = delete;

    const std::string& Path() const { return path_; }

private:
    void Serve()
    {
        static const std::uint8_t kReply[5] = {0x7E, 0x00, 0x00, 0x00, 0x00};
        std::uint8_t buffer[4096];
        std::size_t pending = 0;  // bytes of the current request received so far
        while (!stop_) {
            pollfd pfd{master_, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            pending += std::size_t(n);
            for (; pending >= 70; pending -= 70) {
                if (::write(master_, kReply, sizeof kReply) != ssize_t(sizeof kReply))
                    break;
            }
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace vetra::bench
