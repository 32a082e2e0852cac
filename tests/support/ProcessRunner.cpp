/*
 * Starts programs with fork and execve, and collects their output, exit status and start errors.
 * RunProcess() sets up pipes or ptys, has SpawnProcess() start the child, then polls both outputs
 * in one loop that also sends the requested signals and enforces the timeout, and finally reaps
 * the child. SpawnProcess() can also be used alone, by a caller that reads and reaps for itself.
 * Failures in the parent throw; failures in the child after fork travel back through a separate
 * start pipe. Small helpers for checking text and for reading and writing files follow.
 */
#include "ProcessRunner.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vetra::test {

namespace {

[[noreturn]] void ThrowErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Starts from this process's environment, removes unsetEnv and then applies setEnv, so a name in
// both ends up set. Only the first '=' separates: "A=b=c" is name A with value "b=c".
std::vector<std::string> BuildEnvironment(const ProcessOptions& options)
{
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto eq = text.find('=');
        if (eq != std::string::npos)
            env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& name : options.unsetEnv)
        env.erase(name);
    for (const auto& [name, value] : options.setEnv)
        env[name] = value;
    std::vector<std::string> list;
    for (const auto& [name, value] : env)
        list.push_back(name + "=" + value);
    return list;
}

// The pointers lead into the given strings, which must stay alive and unchanged until execve. The
// null at the end is the terminator execve requires.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

// Returns once the fork is done, so a program that cannot be executed shows up only on startFd or
// as exit status 127. The program is a path; PATH is not searched. A descriptor of -1 leaves that
// stream inherited. The caller reaps the child and closes its own copies of the descriptors.
pid_t SpawnProcess(const std::string& program, const std::vector<std::string>& args,
                   const ProcessOptions& options, int stdoutFd, int stderrFd, int startFd)
{
    // Everything the child needs is prepared before fork: the test process may
    // have threads, so the child only calls async-signal-safe functions.
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = BuildEnvironment(options);
    std::vector<char*> argv = Pointers(argStrings);
    std::vector<char*> envp = Pointers(envStrings);
    // Only root can change identity here; for other users asNobody has no effect.
    const bool dropToNobody = options.asNobody && geteuid() == 0;
    const char* stdinPath = options.stdinFile.empty() ? "/dev/null" : options.stdinFile.c_str();

    const pid_t pid = fork();
    if (pid < 0)
        ThrowErrno("fork");
    if (pid == 0) {
        // dup2 leaves the copy without close-on-exec, so it survives execve even when the original
        // does not.
        if (stdoutFd >= 0)
            dup2(stdoutFd, STDOUT_FILENO);
        if (stderrFd >= 0)
            dup2(stderrFd, STDERR_FILENO);
        const int input = open(stdinPath, O_RDONLY);
        if (input >= 0)
            dup2(input, STDIN_FILENO);
        if (stdoutFd > STDERR_FILENO)
            close(stdoutFd);  // a pty's slave side stays open only as the child's output
        if (stderrFd > STDERR_FILENO && stderrFd != stdoutFd)
            close(stderrFd);
        if (dropToNobody) {
            // The order is fixed: once setuid has given up root, the groups can no longer be
            // changed.
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
                // The first number names the failed step, 1 for the identity change and 2 for
                // execve. errno is saved before write() can alter it.
                const int failure[2] = {1, errno};
                if (startFd >= 0)
                    (void)!write(startFd, failure, sizeof failure);
                _exit(126);
            }
        }
        // Returns only on failure. _exit then skips the exit handlers and the stdio buffers copied
        // from the parent, which would otherwise be flushed twice.
        execve(program.c_str(), argv.data(), envp.data());
        const int failure[2] = {2, errno};
        if (startFd >= 0)
            (void)!write(startFd, failure, sizeof failure);
        _exit(127);
    }
    return pid;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options)
{
    int outRead = -1, outWrite = -1, errPipe[2];
    winsize size{};
    size.ws_col = options.ptyColumns;
    size.ws_row = options.ptyColumns ? 24 : 0;
    if (options.stdoutOnPty) {
        if (openpty(&outRead, &outWrite, nullptr, nullptr, &size) != 0)
            ThrowErrno("openpty");
    } else {
        int outPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0)
            ThrowErrno("pipe");
        outRead = outPipe[0];
        outWrite = outPipe[1];
    }
    if (options.stderrOnPty) {
        if (openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, &size) != 0)
            ThrowErrno("openpty");
        fcntl(errPipe[0], F_SETFD, FD_CLOEXEC);
    } else if (pipe2(errPipe, O_CLOEXEC) != 0) {
        ThrowErrno("pipe");
    }
    // The child reports a failure to start here; a successful execve closes it.
    int startPipe[2];
    if (pipe2(startPipe, O_CLOEXEC) != 0)
        ThrowErrno("pipe");
    // openpty sets no close-on-exec flag, so the master side is marked here to keep it out of the
    // executed program.
    fcntl(outRead, F_SETFD, FD_CLOEXEC);

    const bool dropToNobody = options.asNobody && geteuid() == 0;
    const pid_t pid = SpawnProcess(program, args, options, outWrite, errPipe[1], startPipe[1]);
    // Runs right after the fork, when the child may not have reached execve yet.
    if (options.onStart)
        options.onStart(pid);
    // The parent's write ends must go first: with them open, the read of the start pipe below
    // would block for good and the output loop would see no end of file.
    close(outWrite);
    close(errPipe[1]);
    close(startPipe[1]);

    ProcessResult result;
    int failure[2] = {0, 0};
    ssize_t got;
    // Blocks until the outcome is known: a successful execve closes the pipe and gives 0 bytes, a
    // failed start gives the two numbers.
    while ((got = read(startPipe[0], failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    close(startPipe[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        result.startError = (failure[0] == 1 ? std::string("cannot switch to uid 65534: ")
                                             : "cannot execute " + program + ": ") +
                            std::strerror(failure[1]);
        if (failure[0] == 2 && dropToNobody)
            result.startError += " (as uid 65534)";
    }
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    pollfd fds[2] = {{outRead, POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int openCount = 2;
    std::chrono::steady_clock::time_point sendAt{};
    bool sendArmed = false;
    bool outputSeen = false;
    // Ends when both outputs are closed, not when the child exits, so a descendant that still
    // holds one keeps it going until the timeout.
    while (openCount > 0) {
        if (options.onOutput && !outputSeen && result.out.find(options.onOutputText) != std::string::npos) {
            outputSeen = true;
            options.onOutput();
        }
        if (options.sendSignal != 0 && !result.signalSent) {
            // Armed once, at the first pass or when the text appears in standard output; sendAt
            // then stays fixed.
            if (!sendArmed && (options.sendAfterOutput.empty() ||
                               result.out.find(options.sendAfterOutput) != std::string::npos)) {
                sendArmed = true;
                sendAt = std::chrono::steady_clock::now() + options.sendDelay;
            }
            if (sendArmed && std::chrono::steady_clock::now() >= sendAt) {
                kill(options.signalGroup ? -pid : pid, options.sendSignal);
                result.signalSent = true;
            }
        }
        // The later signals, in order, each when its time since the first has come.
        while (result.signalSent && result.laterSignalsSent < static_cast<int>(options.laterSignals.size())) {
            const auto& [signal, after] = options.laterSignals[result.laterSignalsSent];
            // Delays count from sendAt, not from the previous signal: 50 and 120 ms mean sendAt +
            // 50 and sendAt + 120. The break keeps the list order even if a later entry has a
            // shorter delay.
            if (std::chrono::steady_clock::now() < sendAt + after)
                break;
            kill(options.signalGroup ? -pid : pid, signal);
            ++result.laterSignalsSent;
        }
        const bool signalsDue = options.sendSignal != 0 &&
            (!result.signalSent || result.laterSignalsSent < static_cast<int>(options.laterSignals.size()));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // A due signal does not wake poll, so the loop looks every 5 ms while one is outstanding
        // and otherwise sleeps up to a second.
        const long long slice = signalsDue ? 5 : 1000;
        const int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), slice)));
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // EOF on a pipe; EIO on a pty whose last writer has gone.
                close(fds[i].fd);
                // poll skips negative descriptors, so the entry can stay and the indexes still
                // match sinks.
                fds[i].fd = -1;
                --openCount;
            }
        }
    }
    // Descriptors are still open here only after a timeout or a poll error.
    for (auto& fd : fds) {
        if (fd.fd >= 0)
            close(fd.fd);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A normal exit with 3 gives exitCode 3 and killedBy 0; death by SIGKILL gives -1 and 9.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.killedBy = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

// Reports the first control character other than newline, or an empty string: "ab\rc" gives "0x0D
// at 2". Tabs count too.
std::string FindControlCharacter(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the < 0x20 test, so
        // UTF-8 text would be reported without the cast.
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F) {
            char message[48];
            std::snprintf(message, sizeof message, "0x%02X at %zu", c, i);
            return message;
        }
    }
    return {};
}

std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in an error state and the write does nothing, so this one
    // check covers both.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace vetra::test
