// The stop handlers in a child process of their own (a signal that ends the
// process ends only the child): signals that follow the first within the
// window are the same stop, a later one ends the process at once - and a
// file being replaced then leaves no temporary file behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ProcessRunner.h"
#include "cli/platform/AtomicFile.h"
#include "cli/platform/Interrupt.h"

using namespace vetra::test;
using vetra::cli::g_interruptSignal;

namespace {

// Runs body in a child; its exit status as waitpid gives it.
template <typename Body>
int InChild(Body body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

TEST(Interrupt, SignalsWithinTheWindowAreOneStopALaterOneEndsAtOnce)
{
    using std::chrono::milliseconds;
    struct Case
    {
        const char* what;
        int first;
        int second;
        milliseconds gap;  // the time between the two, the thing under test
        int killedBy;      // 0: the process lives on, the first signal noted
    };
    const Case cases[] = {
        {"SIGINT twice at once", SIGINT, SIGINT, milliseconds(0), 0},
        {"SIGINT, SIGTERM at once", SIGINT, SIGTERM, milliseconds(0), 0},
        {"SIGHUP, SIGINT 0.3 s later", SIGHUP, SIGINT, milliseconds(300), 0},
        {"SIGINT, SIGINT 0.7 s later", SIGINT, SIGINT, milliseconds(700), SIGINT},
        {"SIGTERM, SIGHUP 0.7 s later", SIGTERM, SIGHUP, milliseconds(700), SIGHUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::vector<unsigned char> earlier{1, 2, 3};
        WriteBytes(dir / "out.bin", earlier);
        const int status = InChild([&] {
            vetra::cli::InstallInterruptHandlers();
            // A file half written when the later signal comes.
            vetra::cli::AtomicFile file;
            std::string error;
            const std::uint8_t data[] = {9, 9, 9, 9};
            if (!file.Open(dir / "out.bin", error) || !file.Write(data, sizeof data, error))
                _exit(3);
            raise(c.first);  // handled before raise returns
            if (g_interruptSignal.load() != c.first)
                _exit(4);
            std::this_thread::sleep_for(c.gap);
            raise(c.second);
            _exit(g_interruptSignal.load() == c.first ? 0 : 5);
        });
        if (c.killedBy == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.killedBy) << "status " << status;
        }
        // The file keeps what it had, and only it is there (the child that
        // lived on ended without its destructors, as _exit does).
        EXPECT_EQ(ReadBytes(dir / "out.bin"), earlier);
        if (c.killedBy != 0) {
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
                names.push_back(entry.path().filename().string());
            EXPECT_EQ(names, std::vector<std::string>{"out.bin"});
        }
    }
}
