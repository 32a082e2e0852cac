#include "Ser2netProcess.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vetra::test {

namespace {

constexpr std::chrono::seconds kStartBound{10};

} // namespace

std::uint16_t Ser2netProcess::FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("bind");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool Ser2netProcess::Listening(std::uint16_t port)
{
    // local_address 0100007F:PORT (hex) in state 0A (LISTEN).
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);  // header
    char want[16];
    std::snprintf(want, sizeof want, ":%04X", port);
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0)
            return true;
    }
    return false;
}

Ser2netProcess::Ser2netProcess(const std::string& device, Mode mode)
    : mode_(mode), dir_(std::make_unique<TempDir>())
{
    // The system may hand a free port to someone else before ser2net binds
    // it: a few tries.
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
        port_ = FreePort();
        const std::string config = dir_->Path() + "/ser2net.yaml";
        {
            std::ofstream out(config);
            out << "connection: &board\n"
                << "  accepter: " << (mode == Mode::Rfc2217 ? "telnet(rfc2217),tcp" : "tcp")
                << ",127.0.0.1," << port_ << "\n"
                << "  connector: serialdev," << device << ",19200n81,local\n"
                << "  options:\n"
                << "    kickolduser: true\n"
                << "    chardelay: false\n"
                << "    mdns: false\n";
        }
        const pid_t pid = ::fork();
        if (pid < 0)
            throw std::runtime_error("fork");
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            // ser2net stands on the board's side of the link, as the simulated
            // board it serves does, so it goes ahead of the tests' other
            // processes as the board does (tests/support/BoardSimProcess.cpp):
            // a real-time priority where the system allows it (as root), which
            // ser2net and its threads keep through the exec; elsewhere this
            // fails and changes nothing. Without it, on a machine with few
            // processors, a starved ser2net passes on a device's hang-up only
            // after the tool's reply bound has run out.
            sched_param param{};
            param.sched_priority = sched_get_priority_min(SCHED_FIFO);
            if (::sched_setscheduler(0, SCHED_FIFO, &param) != 0)
                ::setpriority(PRIO_PROCESS, 0, -10);
            // -n: foreground; -P: no pid file of the system's; -c: this configuration.
            const std::string pidFile = dir_->Path() + "/ser2net.pid";
            ::execlp("ser2net", "ser2net", "-n", "-P", pidFile.c_str(), "-c", config.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + kStartBound;
        bool up = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Listening(port_)) {
                up = true;
                break;
            }
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
                break;  // it ended: the port was taken, or ser2net is missing
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (up) {
            pid_ = pid;
        } else {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    if (pid_ < 0)
        throw std::runtime_error("ser2net did not start (is the ser2net package installed?)");
}

Ser2netProcess::~Ser2netProcess()
{
    Stop();
}

std::string Ser2netProcess::Url() const
{
    return std::string(mode_ == Mode::Rfc2217 ? "rfc2217" : "socket") + "://127.0.0.1:" + std::to_string(port_);
}

void Ser2netProcess::Stop(bool kill)
{
    if (pid_ < 0)
        return;
    ::kill(pid_, kill ? SIGKILL : SIGTERM);
    // Bounded: a ser2net that ignores SIGTERM is killed after a few seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
}

} // namespace vetra::test
