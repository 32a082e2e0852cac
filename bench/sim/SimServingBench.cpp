// How fast the simulated board serves: exchanges per second of a minimal
// client (70 bytes out as writes of 32, 32 and 6, then a 5-byte reply read
// with poll) against
//   (a) a bare echo peer on a pty that only counts 70 bytes and answers 7E 00 00 00 00,
//   (b) the simulator library on a thread, --timing fast, default options,
//   (c) the vetra-boardsim program, --timing fast,
// in rounds, alternating, best round of each. The simulator should reach at
// least 0.85 of the echo peer.
//
//   vetra_bench_sim [exchanges per round, default 20000] [rounds, default 3]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "sim/BoardSim.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

void makeRaw(int fd)
{
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
}

// (a) The bare peer: counts 70 bytes, answers 5.
class EchoPeer
{
public:
    EchoPeer()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || grantpt(master_) || unlockpt(master_) || ptsname_r(master_, name, sizeof name))
            throw std::runtime_error("pty");
        path_ = name;
        makeRaw(master_);
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        stop_ = eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }
    ~EchoPeer()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(stop_);
        ::close(slave_);
        ::close(master_);
    }
    const std::string& path() const { return path_; }

private:
    void serve()
    {
        static const unsigned char reply[5] = {0x7E, 0x00, 0x00, 0x00, 0x00};
        std::size_t have = 0;
        unsigned char buf[4096];
        for (;;) {
            pollfd fds[2] = {{stop_, POLLIN, 0}, {master_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || fds[0].revents)
                return;
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                continue;
            have += static_cast<std::size_t>(n);
            for (; have >= 70; have -= 70)
                [[maybe_unused]] ssize_t w = ::write(master_, reply, sizeof reply);
        }
    }

    int master_ = -1, slave_ = -1, stop_ = -1;
    std::string path_;
    std::thread thread_;
};

// (c) The program, as a child process; its "ready DEVICE" line names the device.
class ProgramPeer
{
public:
    ProgramPeer()
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string exe = VETRA_BOARDSIM_PATH, timing = "--timing", fast = "fast";
        char* argv[] = {exe.data(), timing.data(), fast.data(), nullptr};
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0)
            throw std::runtime_error("cannot start " + exe);
        std::string line;
        char c;
        pollfd p{out[0], POLLIN, 0};
        while (::poll(&p, 1, 5000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        if (line.rfind("ready ", 0) != 0)
            throw std::runtime_error("vetra-boardsim did not report ready");
        path_ = line.substr(6);
    }
    ~ProgramPeer()
    {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string& path() const { return path_; }

private:
    pid_t pid_ = -1;
    std::string path_;
};

std::vector<unsigned char> request(unsigned char cmd, unsigned char a3, unsigned char a4)
{
    std::vector<unsigned char> r(70, 0);
    r[0] = 0x7E, r[1] = cmd, r[2] = 1, r[3] = a3, r[4] = a4;
    return r;
}

// The minimal client: `count` exchanges; returns exchanges per second.
double clientRun(const std::string& device, int count)
{
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("open " + device);
    makeRaw(fd);
    // A chip-select and status-opcode cycle: every request gets a 5-byte status reply.
    const std::vector<std::vector<unsigned char>> cycle = {
        request(0x08, 2, 0), request(0x09, 2, 1), request(0x08, 2, 0), request(0x09, 2, 0), request(0x07, 0x05, 0),
    };
    const auto open = request(0x00, 2, 0);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const auto& r = i == 0 ? open : cycle[static_cast<std::size_t>(i) % cycle.size()];
        for (std::size_t off = 0; off < 70; off += 32)
            if (::write(fd, r.data() + off, std::min<std::size_t>(32, 70 - off)) < 0)
                throw std::runtime_error("write");
        unsigned char reply[5];
        std::size_t got = 0;
        while (got < sizeof reply) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                throw std::runtime_error("no reply from " + device);
            const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
            if (n <= 0)
                throw std::runtime_error("read");
            got += static_cast<std::size_t>(n);
        }
        if (reply[0] != 0x7E || reply[3] != 0x00)
            throw std::runtime_error("refused request");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    return count / seconds;
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (count <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: %s [exchanges per round] [rounds]\n", argv[0]);
        return 2;
    }
    try {
        double echo = 0, library = 0, program = 0;
        for (int round = 1; round <= rounds; ++round) {
            double a, b, c;
            {
                EchoPeer peer;
                a = clientRun(peer.path(), count);
            }
            {
                vetra::sim::BoardSim sim(vetra::sim::Options{});
                sim.start();
                b = clientRun(sim.devicePath(), count);
            }
            {
                ProgramPeer peer;
                c = clientRun(peer.path(), count);
            }
            std::printf("round %d: echo peer %.0f/s, simulator library %.0f/s, vetra-boardsim %.0f/s\n", round, a, b,
                        c);
            echo = std::max(echo, a);
            library = std::max(library, b);
            program = std::max(program, c);
        }
        std::printf("best of %d rounds of %d exchanges (70 bytes out as 32+32+6, 5-byte reply):\n", rounds, count);
        std::printf("  (a) bare echo peer          %8.0f exchanges/s\n", echo);
        std::printf("  (b) simulator, library      %8.0f exchanges/s  ratio %.2f\n", library, library / echo);
        std::printf("  (c) vetra-boardsim program  %8.0f exchanges/s  ratio %.2f\n", program, program / echo);
        std::printf("  target: ratio >= 0.85\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vetra_bench_sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
