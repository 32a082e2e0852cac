// vetra-test-launch: runs one test program apart from every other test that
// runs beside it.
//
//   vetra-test-launch [--x11] -- PROGRAM [ARGS...]
//
// Where the system allows it (as root), the program gets a mount namespace of
// its own with a private devpts instance on /dev/pts and /dev/ptmx: the
// pseudo-terminals it and its children open are numbered in that instance
// only, so no other process can reach them and it can reach no one else's.
// Without the permission the program runs in the system's devpts as before.
//
// --x11: the program gets its own X display, a virtual X server (Xvfb) that
// picks a free display number itself and ends when the program ends, so no
// test's mouse or keyboard events reach another test's window. If Xvfb cannot
// be started, the program runs on the DISPLAY it was given.
//
// Listing the tests (--gtest_list_tests, as the build's test discovery does)
// needs neither: the program is run as it is.
//
// The launcher ends by executing PROGRAM in its own place, so the test runner
// sees the program's own exit status and signals.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr const char* kName = "vetra-test-launch";
constexpr int kDisplayWaitMs = 30000;  // Xvfb names its display in well under a second

void Warn(const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", kName, text.c_str());
}

// The private devpts instance; false (and the system's one in use) when not allowed.
bool PrivatePtys()
{
    if (geteuid() != 0)
        return false;
    if (unshare(CLONE_NEWNS) != 0)
        return false;
    // Mounts made here stay here, whatever the propagation of the parent's tree.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    if (mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC,
              "newinstance,ptmxmode=0666,mode=0620") != 0) {
        Warn(std::string("no private devpts: ") + std::strerror(errno));
        return false;
    }
    if (mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) != 0) {
        Warn(std::string("no private /dev/ptmx: ") + std::strerror(errno));
        return false;
    }
    return true;
}

// Starts Xvfb and returns its display (":N"), or "" if it did not start.
std::string StartXvfb()
{
    int numberPipe[2];
    if (pipe(numberPipe) != 0)
        return "";
    char logName[] = "/tmp/vetra-xvfb-XXXXXX";
    const int log = mkstemp(logName);
    if (log >= 0)
        unlink(logName);

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(numberPipe[0]);
        close(numberPipe[1]);
        if (log >= 0)
            close(log);
        return "";
    }
    if (pid == 0) {
        // The server ends with the test: the test program is this process's
        // parent once the launcher has executed it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        close(numberPipe[0]);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(log >= 0 ? log : devNull, STDOUT_FILENO);
        dup2(log >= 0 ? log : devNull, STDERR_FILENO);
        setsid();  // a Ctrl-C meant for the test's terminal is the test's
        const std::string fd = std::to_string(numberPipe[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(numberPipe[1]);

    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDisplayWaitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd fd{numberPipe[0], POLLIN, 0};
        if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) <= 0)
            break;
        char c;
        const ssize_t n = read(numberPipe[0], &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        number += c;
    }
    close(numberPipe[0]);
    if (number.empty()) {
        kill(pid, SIGTERM);
        std::string why;
        if (log >= 0) {
            char buffer[2048];
            const ssize_t n = pread(log, buffer, sizeof buffer - 1, 0);
            if (n > 0)
                why.assign(buffer, static_cast<std::size_t>(n));
        }
        Warn("Xvfb did not start" + (why.empty() ? std::string() : ":\n" + why));
    }
    if (log >= 0)
        close(log);
    return number.empty() ? "" : ":" + number;
}

} // namespace

int main(int argc, char** argv)
{
    bool x11 = false;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string arg = argv[first];
        if (arg == "--x11") {
            x11 = true;
        } else if (arg == "--") {
            ++first;
            break;
        } else {
            break;
        }
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s [--x11] -- PROGRAM [ARGS...]\n", kName);
        return 2;
    }

    bool listing = false;
    for (int i = first; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;

    if (!listing) {
        PrivatePtys();
        if (x11) {
            const std::string display = StartXvfb();
            if (!display.empty()) {
                setenv("DISPLAY", display.c_str(), 1);
                unsetenv("XAUTHORITY");
            } else if (!std::getenv("DISPLAY")) {
                Warn("no X display for the test");
            }
        }
    }

    execvp(argv[first], argv + first);
    Warn(std::string("cannot run ") + argv[first] + ": " + std::strerror(errno));
    return 127;
}
