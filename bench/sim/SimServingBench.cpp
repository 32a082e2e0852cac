// How fast the simulated board serves: exchanges per second of a minimal
// client (70 bytes out as writes of 32, 32 and 6, then a 5-byte reply read
// with poll) against
//   (a) a bare echo peer on a pty that only counts 70 bytes and answers
//       7E 00 00 00 00, on a thread of this process,
//   (b) the simulator library on a thread, Timing::Fast, default options,
//   (c) the same bare echo peer in a process of its own,
//   (d) the vetra-boardsim program, --timing fast,
// in short rounds, alternating, so that a busy machine disturbs all alike
// (within each pair the order swaps from round to round, so neither side
// always runs first); the best and the median round of each are reported.
// The ratios (b)/(a) and (d)/(c) compare thread against thread and process
// against process (a wake-up across processes costs more than one inside a
// process), three ways: best against best, median against median, and the
// median of the rounds' own ratios with its range. The last pairs runs that
// saw the same machine state moments apart, and is the steadiest on a loaded
// machine; best against best is the most easily thrown by one lucky round.
// The simulator should reach at least 0.85 of the echo peer. Also reported:
// the serving side's CPU time per exchange, which depends little on the
// machine's load.
//
//   vetra_bench_sim [exchanges per round, default 5000] [rounds, default 10]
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
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "sim/BoardSim.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

void MakeRaw(int fd)
{
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
}

// The bare peer's loop: counts 70 bytes, answers 5, until `stop` is readable.
void EchoServe(int master, int stop)
{
    static const unsigned char kReply[5] = {0x7E, 0x00, 0x00, 0x00, 0x00};
    std::size_t have = 0;
    unsigned char buf[4096];
    for (;;) {
        pollfd fds[2] = {{stop, POLLIN, 0}, {master, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || fds[0].revents)
            return;
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0)
            continue;
        have += static_cast<std::size_t>(n);
        for (; have >= 70; have -= 70)
            [[maybe_unused]] ssize_t w = ::write(master, kReply, sizeof kReply);
    }
}

// (a), (c) The bare peer on a pty, on a thread or in a child process.
class EchoPeer
{
public:
    explicit EchoPeer(bool ownProcess)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || grantpt(master_) || unlockpt(master_) || ptsname_r(master_, name, sizeof name))
            throw std::runtime_error("pty");
        path_ = name;
        MakeRaw(master_);
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        stop_ = eventfd(0, EFD_CLOEXEC);
        if (!ownProcess) {
            thread_ = std::thread([this] { EchoServe(master_, stop_); });
            return;
        }
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork");
        if (pid_ == 0) {
            EchoServe(master_, stop_);
            ::_exit(0);
        }
    }
    ~EchoPeer() { Stop(); }
    // Stops the peer; in a process of its own, returns the CPU seconds it used.
    double Stop()
    {
        double cpu = 0;
        if (stop_ < 0)
            return cpu;
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
        if (thread_.joinable())
            thread_.join();
        if (pid_ > 0) {
            rusage use{};
            ::wait4(pid_, nullptr, 0, &use);
            cpu = use.ru_utime.tv_sec + use.ru_stime.tv_sec + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
        }
        ::close(stop_);
        ::close(slave_);
        ::close(master_);
        stop_ = -1;
        return cpu;
    }
    const std::string& Path() const { return path_; }

private:
    int master_ = -1, slave_ = -1, stop_ = -1;
    pid_t pid_ = -1;
    std::string path_;
    std::thread thread_;
};

// (d) The program, as a child process; its "ready DEVICE" line names the device.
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
    ~ProgramPeer() { Stop(); }
    // Stops the program; returns the CPU seconds it used.
    double Stop()
    {
        if (pid_ <= 0)
            return 0;
        ::kill(pid_, SIGTERM);
        rusage use{};
        ::wait4(pid_, nullptr, 0, &use);
        pid_ = -1;
        return use.ru_utime.tv_sec + use.ru_stime.tv_sec + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    }
    const std::string& Path() const { return path_; }

private:
    pid_t pid_ = -1;
    std::string path_;
};

std::vector<unsigned char> Request(unsigned char cmd, unsigned char a3, unsigned char a4)
{
    std::vector<unsigned char> r(70, 0);
    r[0] = 0x7E, r[1] = cmd, r[2] = 1, r[3] = a3, r[4] = a4;
    return r;
}

double CpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Run
{
    double rate;            // exchanges per second
    double serverCpuUs;     // CPU time of the serving side per exchange
};

// The minimal client: `count` exchanges.
Run ClientRun(const std::string& device, int count)
{
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("open " + device);
    MakeRaw(fd);
    // A chip-select and status-opcode cycle: every request gets a 5-byte status reply.
    const std::vector<std::vector<unsigned char>> cycle = {
        Request(0x08, 2, 0), Request(0x09, 2, 1), Request(0x08, 2, 0), Request(0x09, 2, 0), Request(0x07, 0x05, 0),
    };
    const auto open = Request(0x00, 2, 0);
    const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), thread0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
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
    // In-process peers: the process's CPU time less this thread's is the peer's.
    const double peerCpu = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) -
                           (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0);
    ::close(fd);
    return {count / seconds, peerCpu / count * 1e6};
}

double Best(const std::vector<double>& v)
{
    return *std::max_element(v.begin(), v.end());
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
    if (count <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: %s [exchanges per round] [rounds]\n", argv[0]);
        return 2;
    }
    try {
        struct Series
        {
            const char* name;
            std::vector<double> rate, cpu;
        };
        Series echo{"(a) bare echo peer, thread", {}, {}}, library{"(b) simulator library, thread", {}, {}},
            echoProcess{"(c) bare echo peer, process", {}, {}}, program{"(d) vetra-boardsim program", {}, {}};
        auto runEcho = [&] {
            EchoPeer peer(false);
            const Run r = ClientRun(peer.Path(), count);
            echo.rate.push_back(r.rate);
            echo.cpu.push_back(r.serverCpuUs);
        };
        auto runLibrary = [&] {
            vetra::sim::BoardSim sim(vetra::sim::Options{});
            sim.Start();
            const Run r = ClientRun(sim.DevicePath(), count);
            library.rate.push_back(r.rate);
            library.cpu.push_back(r.serverCpuUs);
        };
        auto runEchoProcess = [&] {
            EchoPeer peer(true);
            echoProcess.rate.push_back(ClientRun(peer.Path(), count).rate);
            echoProcess.cpu.push_back(peer.Stop() / count * 1e6);
        };
        auto runProgram = [&] {
            ProgramPeer peer;
            program.rate.push_back(ClientRun(peer.Path(), count).rate);
            program.cpu.push_back(peer.Stop() / count * 1e6);
        };
        for (int round = 1; round <= rounds; ++round) {
            const bool swapped = round % 2 == 0;
            if (swapped) {
                runLibrary();
                runEcho();
                runProgram();
                runEchoProcess();
            } else {
                runEcho();
                runLibrary();
                runEchoProcess();
                runProgram();
            }
            std::printf("round %2d: %6.0f %6.0f %6.0f %6.0f exchanges/s (a b c d; run as %s)\n", round,
                        echo.rate.back(), library.rate.back(), echoProcess.rate.back(), program.rate.back(),
                        swapped ? "b a d c" : "a b c d");
        }
        std::printf("%d rounds of %d exchanges (70 bytes out as 32+32+6, 5-byte reply):\n", rounds, count);
        std::printf("                                  exchanges/s   serving CPU per exchange\n");
        std::printf("                                   best median  (median; processes incl. start-up)\n");
        for (const Series* s : {&echo, &library, &echoProcess, &program})
            std::printf("  %-30s %6.0f %6.0f   %5.1f us\n", s->name, Best(s->rate), Median(s->rate), Median(s->cpu));
        std::printf("  ratio      best/best  median/median  median of rounds (min..max)\n");
        auto ratios = [](const char* name, const Series& s, const Series& base) {
            std::vector<double> perRound;
            for (std::size_t i = 0; i < s.rate.size(); ++i)
                perRound.push_back(s.rate[i] / base.rate[i]);
            std::printf("  %-9s    %5.2f        %5.2f          %5.2f (%4.2f..%4.2f)\n", name,
                        Best(s.rate) / Best(base.rate), Median(s.rate) / Median(base.rate), Median(perRound),
                        *std::min_element(perRound.begin(), perRound.end()), Best(perRound));
        };
        ratios("(b)/(a)", library, echo);
        ratios("(d)/(c)", program, echoProcess);
        std::printf("  target: ratio >= 0.85\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vetra_bench_sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
