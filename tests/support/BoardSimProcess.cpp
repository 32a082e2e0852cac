/*
 * Runs the simulator as a child process and follows it through one pipe carrying its standard
 * output. The constructors build the argument list and spawn the child; the usual one also blocks
 * until the ready line is in. All output collects in one buffer, which Drain() fills and Line()
 * hands out line by line behind a read position. The pid and the pipe descriptor double as state:
 * -1 means the child has been reaped or the pipe is closed, and the other methods test for that
 * before acting.
 */
#include "BoardSimProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ProcessRunner.h"
#include "SimOptions.h"

namespace vetra::test {

namespace {

constexpr int kReadyTimeoutMs = 20000;
constexpr int kStopTimeoutMs = 20000;

// The value of option `name` in args, or "".
std::string OptionValue(const std::vector<std::string>& args, const std::string& name)
{
    // The first occurrence wins, and a name that is the last argument has no value, so it counts
    // as absent.
    const auto it = std::find(args.begin(), args.end(), name);
    return it != args.end() && it + 1 != args.end() ? *(it + 1) : std::string();
}

} // namespace

BoardSimProcess::BoardSimProcess(const std::string& chip, const std::string& flashIn,
                                 std::vector<std::string> extraArgs)
{
    dir_ = std::make_unique<TempDir>();
    flashOut_ = *dir_ / "flash-out.bin";

    std::vector<std::string> args{"--chip", chip, "--flash-out", flashOut_};
    if (std::find(extraArgs.begin(), extraArgs.end(), "--timing") == extraArgs.end())
        args.insert(args.end(), {"--timing", "fast"});
    if (!flashIn.empty()) {
        args.push_back("--flash-in");
        args.push_back(flashIn);
    }
    if (OptionValue(extraArgs, "--partial-ms").empty())
        args.insert(args.end(), {"--partial-ms", std::to_string(kTestPartialTimeout.count())});
    link_ = OptionValue(extraArgs, "--link");
    if (link_.empty()) {
        link_ = *dir_ / "board";
        args.insert(args.end(), {"--link", link_});
    }
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    Start(args);
    ReadUntilReady();
}

BoardSimProcess::BoardSimProcess(AsGiven given) : link_(OptionValue(given.args, "--link"))
{
    Start(given.args);
}

void BoardSimProcess::Start(const std::vector<std::string>& args)
{
    int out[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; a stray copy of the
    // write end would hold off end of file.
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    // The parent's own write end has to be closed after this, or read() would never report end of
    // file once the child exits.
    pid_ = SpawnProcess(VETRA_BOARDSIM_EXE, args, {}, out[1], -1);
    // The simulator's serving loop goes ahead of other processes by itself
    // where the system lets it (sim/BoardSim.cpp); its start-up and exit do not.
    close(out[1]);
    outFd_ = out[0];
}

// Stop() can throw, for instance while reading the flash file, and an exception must not leave a
// destructor.
BoardSimProcess::~BoardSimProcess()
{
    if (pid_ > 0) {
        try {
            Stop();
        } catch (...) {
        }
    }
    if (outFd_ >= 0)
        close(outFd_);
}

void BoardSimProcess::ReadUntilReady()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Searches the whole buffer each time, because one read may end in the middle of the line.
        // With "ready /x\n" the newline is at 8, so Line() starts at 9.
        const auto pos = output_.find("ready ");
        if (pos != std::string::npos) {
            const auto end = output_.find('\n', pos);
            if (end != std::string::npos) {
                consumed_ = end + 1;
                return;
            }
        }
        pollfd fd{outFd_, POLLIN, 0};
        if (poll(&fd, 1, 200) > 0) {
            char buffer[1024];
            const ssize_t n = read(outFd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // The destructor does not run when the constructor throws, so the child is ended here; this
    // also gathers its remaining output for the message.
    Stop();
    throw std::runtime_error("vetra-boardsim did not report ready; it printed: " + output_);
}

// Keeps reading until end of file or the time limit, not just until some data arrives.
void BoardSimProcess::Drain(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (outFd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{outFd_, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(outFd_, buffer, sizeof buffer);
        if (n <= 0) {
            close(outFd_);
            outFd_ = -1;
        } else {
            output_.append(buffer, static_cast<std::size_t>(n));
        }
    }
}

std::string BoardSimProcess::Line(std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Buffered lines are served before the deadline is checked, so they come back even with a
        // wait of zero. An unfinished line stays unconsumed for a later call.
        const auto end = output_.find('\n', consumed_);
        if (end != std::string::npos) {
            std::string text = output_.substr(consumed_, end - consumed_);
            consumed_ = end + 1;
            return text;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || outFd_ < 0)
            return "";
        Drain(static_cast<int>(std::min<long long>(left.count(), 100)));
    }
}

void BoardSimProcess::PowerCycle()
{
    if (pid_ <= 0 || kill(pid_, SIGUSR1) != 0)
        throw std::runtime_error("vetra-boardsim is not running");
}

void BoardSimProcess::Signal(int sig)
{
    if (pid_ > 0)
        kill(pid_, sig);
}

int BoardSimProcess::Wait(std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Once reaped, the pid may be reused by the system, so it is forgotten here. A child
            // ended by SIGTERM (15) gives 143; a second call gives -1.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        usleep(5000);
    }
    return -1;
}

std::vector<unsigned char> BoardSimProcess::Stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Reading goes on while the child shuts down, since a full pipe would block its last
        // writes and keep it from exiting.
        Drain(kStopTimeoutMs);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            usleep(10000);
        }
        pid_ = -1;
    }
    if (outFd_ >= 0) {
        close(outFd_);
        outFd_ = -1;
    }
    // Read only after the child has been reaped, so the file is no longer being written.
    return std::filesystem::exists(flashOut_) ? ReadBytes(flashOut_) : std::vector<unsigned char>{};
}

} // namespace vetra::test
