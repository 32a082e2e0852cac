// The program vetra-boardsim: serves a host behind --link until SIGTERM,
// power cycles on SIGUSR1, writes --flash-out and a summary line, refuses bad
// options.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include "SimClient.h"

using namespace vetra::simtest;
using namespace std::chrono_literals;

extern char** environ;

namespace {

// vetra-boardsim as a child process with its stdout on a pipe.
class Program
{
public:
    explicit Program(std::vector<std::string> args)
    {
        args.insert(args.begin(), VETRA_BOARDSIM_PATH);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
        if (rc != 0)
            throw std::runtime_error("posix_spawn");
    }
    ~Program()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }

    // The next line on stdout, or "" after `wait` without one.
    std::string line(std::chrono::milliseconds wait = 5000ms)
    {
        const auto end = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return "";
            char buf[256];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0)
                return "";
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }
    void signal(int sig) { ::kill(pid_, sig); }
    // Exit status, or -1 if it has not ended within `wait`.
    int wait(std::chrono::milliseconds wait = 5000ms)
    {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

struct TempDir
{
    TempDir()
    {
        char pattern[] = "/tmp/vetra-simtest-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("mkdtemp");
        path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

TEST(Program, ServesBehindTheLinkUntilSigtermAndWritesTheFlash)
{
    TempDir dir;
    const std::string link = dir.path + "/ports/COM3";
    {
        std::ofstream in(dir.path + "/in.bin", std::ios::binary);
        in << "\x12\x34";
    }
    Program sim({"--chip", "20:20:15", "--link", link, "--flash-in", dir.path + "/in.bin", "--flash-out",
                 dir.path + "/out.bin", "--trace", dir.path + "/trace.txt"});
    const std::string ready = sim.line();
    ASSERT_EQ(ready.rfind("ready /dev/pts/", 0), 0u) << ready;
    EXPECT_EQ(std::filesystem::read_symlink(link), ready.substr(6));

    for (int connection = 0; connection < 2; ++connection) {
        SimClient host(link);
        host.begin();
        EXPECT_EQ(host.command({0x03, 0x00, 0x00, 0x00}, 2), (Bytes{0x12, 0x34}));
    }
    {
        SimClient host(link);
        host.begin();
        host.command({0x06});
        host.command({0x02, 0x00, 0x00, 0x01, 0x00});
        host.level(4, 1);  // reboot the FPGA (no image: fails, but counts)
    }
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.line(), "stopped: 40 requests served, 1 boots, last boot fail");
    EXPECT_EQ(sim.wait(), 0);

    std::ifstream out(dir.path + "/out.bin", std::ios::binary);
    const Bytes flash{std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>()};
    ASSERT_EQ(flash.size(), 2u * 1024 * 1024);
    EXPECT_EQ(flash[0], 0x12);
    EXPECT_EQ(flash[1], 0x00);
    EXPECT_EQ(flash[2], 0xFF);
    std::ifstream trace(dir.path + "/trace.txt");
    int lines = 0;
    for (std::string l; std::getline(trace, l);)
        ++lines;
    EXPECT_EQ(lines, 40);
    EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link goes with the simulator";
}

TEST(Program, SigusrOnePowerCyclesAndAppliesThePageSizeSwitch)
{
    TempDir dir;
    const std::string link = dir.path + "/COM1";
    Program sim({"--chip", "1f:23:00", "--native-pages", "--link", link});
    ASSERT_EQ(sim.line().rfind("ready ", 0), 0u);
    SimClient host(link);
    host.begin();
    EXPECT_EQ(host.command({0xD7}, 1), (Bytes{0x94}));
    host.command({0x3D, 0x2A, 0x80, 0xA6});
    sim.signal(SIGUSR1);
    // Once the power cycle is through, SPI is closed again.
    bool cycled = false;
    for (int i = 0; i < 200 && !cycled; ++i) {
        const Bytes r = host.exchange(request(0x07, 1, 0xFF), 5);
        cycled = r.size() == 5 && r[3] != 0;
        if (!cycled)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(cycled);
    host.begin();
    EXPECT_EQ(host.command({0xD7}, 1), (Bytes{0x95}));
    sim.signal(SIGINT);
    const std::string summary = sim.line();
    EXPECT_EQ(summary.rfind("stopped: ", 0), 0u) << summary;
    EXPECT_NE(summary.find(" requests served, 0 boots"), std::string::npos) << summary;
    EXPECT_EQ(sim.wait(), 0);
}

TEST(Program, HangupFaultAnnouncesTheNewDevice)
{
    TempDir dir;
    const std::string link = dir.path + "/COM2";
    Program sim({"--link", link, "--fault", "hangup@1"});
    const std::string first = sim.line();
    {
        SimClient host(link);
        host.send(request(0x08, 1, 4, 0));
        EXPECT_TRUE(host.receive(5, 300ms).empty());
    }
    const std::string second = sim.line();
    ASSERT_EQ(second.rfind("ready /dev/pts/", 0), 0u) << second;
    EXPECT_EQ(std::filesystem::read_symlink(link), second.substr(6));
    SimClient host(link);
    host.direction(4, 0);
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.line(), "stopped: 2 requests served, 0 boots");
    EXPECT_EQ(sim.wait(), 0);
}

TEST(Program, RefusesBadOptions)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--chip", "20:20"}, {"--fault", "loud@3"}, {"--fault", "silent@0"}, {"--flip", "12z"},
        {"--timing", "slow"}, {"--flash-in", "/nonexistent/in.bin"}, {"--bogus"},
    };
    for (const auto& args : cases) {
        Program sim(args);
        EXPECT_EQ(sim.line(1000ms), "") << args[0];
        const int status = sim.wait();
        EXPECT_GT(status, 0) << args[0];
        EXPECT_LT(status, 128) << args[0] << " must exit, not crash";
    }
}

} // namespace
