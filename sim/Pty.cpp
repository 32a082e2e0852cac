#include "sim/Pty.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace vetra::sim {

namespace {
[[noreturn]] void Fail(const char* what)
{
    throw std::runtime_error(std::string("pty: ") + what + ": " + std::strerror(errno));
}
} // namespace

Pty::Pty()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0)
        Fail("posix_openpt");
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        const int e = errno;
        ::close(master_);
        errno = e;
        Fail("grantpt/unlockpt/ptsname");
    }
    slavePath_ = name;

    termios tio{};
    if (tcgetattr(master_, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetispeed(&tio, B19200);
        cfsetospeed(&tio, B19200);
        tcsetattr(master_, TCSANOW, &tio);
    }
    slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave_ < 0) {
        const int e = errno;
        ::close(master_);
        errno = e;
        Fail("open slave");
    }
    inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify_ >= 0 && inotify_add_watch(inotify_, slavePath_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        ::close(inotify_);
        inotify_ = -1;
    }
}

Pty::~Pty()
{
    if (inotify_ >= 0)
        ::close(inotify_);
    ::close(slave_);
    ::close(master_);
}

Pty::HostEvents Pty::TakeHostEvents()
{
    if (inotify_ < 0)
        return HostEvents::None;
    // The host has left only when the last descriptor of the slave that a
    // host opened is closed: a second program that opens the port while a
    // host holds it (and is refused, or gives up) leaves the host's session
    // alone.
    bool allLeft = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(inotify_, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t off = 0; off < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            if (ev->mask & IN_OPEN) {
                ++hostOpens_;
            } else if (ev->mask & IN_CLOSE) {
                if (hostOpens_ > 0)
                    --hostOpens_;
                if (hostOpens_ == 0)
                    allLeft = true;
            }
            if (ev->mask & IN_Q_OVERFLOW) {
                // Events were lost: the count can no longer be trusted.
                hostOpens_ = 0;
                allLeft = true;
            }
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
    if (!allLeft)
        return HostEvents::None;
    return hostOpens_ > 0 ? HostEvents::Reopened : HostEvents::Closed;
}

void Pty::ClearExclusive()
{
    ioctl(slave_, TIOCNXCL);
}

void Pty::DiscardToHost()
{
    tcflush(slave_, TCIFLUSH);
}

void MakeLink(const std::string& link, const std::string& target)
{
    namespace fs = std::filesystem;
    const fs::path path(link);
    std::error_code ec;
    const auto st = fs::symlink_status(path, ec);
    if (!ec && fs::exists(st) && !fs::is_symlink(st))
        throw std::runtime_error("link: " + link + " exists and is not a symlink");
    if (path.has_parent_path())
        fs::create_directories(path.parent_path(), ec);
    const std::string tmp = link + ".tmp" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    if (::symlink(target.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), link.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(tmp.c_str());
        throw std::runtime_error("link: cannot make " + link + ": " + why);
    }
}

void RemoveLink(const std::string& link, const std::string& target)
{
    char buf[4096];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n < 0)
        return;
    buf[n] = '\0';
    if (target == buf)
        ::unlink(link.c_str());
}

} // namespace vetra::sim
