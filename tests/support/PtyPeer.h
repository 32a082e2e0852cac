// Test support: the far end of a serial line, as a pseudo-terminal.
//
// A thread on the pty's master side either echoes what the host sends, stays
// silent, or answers every packet of a fixed size with fixed bytes; the test
// can also push bytes at any time with Send(). Everything received is kept.
// The peer holds a slave descriptor of its own, so the master never sees a
// hang-up between the host's openings; Hangup() closes both ends. The host
// reaches the line through a link in the peer's own folder (Path()), never by
// the pty's number, which another process may hold once the peer is gone.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include "support/TempDir.h"

namespace vetra::test {

class PtyPeer
{
public:
    enum class Mode { Silent, Echo, Packets };

    // Packets: after every packetSize bytes received, send reply.
    explicit PtyPeer(Mode mode = Mode::Silent, std::size_t packetSize = 0,
                     std::vector<std::uint8_t> reply = {})
        : mode_(mode), packetSize_(packetSize), reply_(std::move(reply))
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("pty");
        char name[128];
        if (::ptsname_r(master_, name, sizeof name) != 0)
            throw std::runtime_error("ptsname");
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0)
            throw std::runtime_error("open slave");
        path_ = dir_ / "line";
        if (::symlink(name, path_.c_str()) != 0)
            throw std::runtime_error("link " + path_);
        // Raw from the start, so nothing is echoed or translated even before
        // the host configures the line.
        termios tio{};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { Serve(); });
    }

    ~PtyPeer()
    {
        Stop();
        ::close(wake_);
    }

    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    // The link to the host's end of the line.
    const std::string& Path() const { return path_; }

    // The line settings of the host's end (shared by every descriptor of it).
    termios Line() const
    {
        termios tio{};
        ::tcgetattr(slave_, &tio);
        return tio;
    }
    void SetLine(const termios& tio) { ::tcsetattr(slave_, TCSANOW, &tio); }

    // Bytes to the host, now.
    void Send(const std::vector<std::uint8_t>& bytes)
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        if (master_ >= 0)
            WriteAll(bytes.data(), bytes.size());
    }

    std::vector<std::uint8_t> Received() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

    // Waits until at least n bytes have been received; false on time-out.
    bool WaitReceived(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
    }

    void ClearReceived()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.clear();
        packetFill_ = 0;
    }

    // The line goes dead: both ends of the pty are closed.
    void Hangup() { Stop(); }

private:
    void Stop()
    {
        if (thread_.joinable()) {
            std::uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
            thread_.join();
        }
        std::lock_guard<std::mutex> lock(writeMutex_);
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
        if (slave_ >= 0) {
            ::close(slave_);
            slave_ = -1;
        }
    }

    void WriteAll(const std::uint8_t* data, std::size_t n)
    {
        while (n > 0) {
            const ssize_t w = ::write(master_, data, n);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            data += w;
            n -= static_cast<std::size_t>(w);
        }
    }

    void Serve()
    {
        std::uint8_t buf[4096];
        for (;;) {
            pollfd fds[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents)
                return;
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                return;
            }
            std::size_t replies = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.insert(received_.end(), buf, buf + n);
                if (mode_ == Mode::Packets && packetSize_ > 0) {
                    packetFill_ += static_cast<std::size_t>(n);
                    replies = packetFill_ / packetSize_;
                    packetFill_ %= packetSize_;
                }
            }
            cv_.notify_all();
            std::lock_guard<std::mutex> lock(writeMutex_);
            if (mode_ == Mode::Echo)
                WriteAll(buf, static_cast<std::size_t>(n));
            for (std::size_t i = 0; i < replies; ++i)
                WriteAll(reply_.data(), reply_.size());
        }
    }

    Mode mode_;
    std::size_t packetSize_;
    std::vector<std::uint8_t> reply_;
    int master_ = -1;
    int slave_ = -1;
    int wake_ = -1;
    TempDir dir_;
    std::string path_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::mutex writeMutex_;
    std::condition_variable cv_;
    std::vector<std::uint8_t> received_;
    std::size_t packetFill_ = 0;
};

} // namespace vetra::test
