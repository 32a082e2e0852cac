// Test support: child processes (fork/exec, argument vector, no shell).
// RunProcess runs a program to its end and collects its exit code, standard
// output and standard error; every run has a deadline, and a child that
// outlives it is killed and reported. SpawnProcess starts one and leaves it
// running (vetra-boardsim, see BoardSimProcess.h).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "TempDir.h"

namespace vetra::test {

struct ProcessOptions
{
    std::vector<std::pair<std::string, std::string>> setEnv;  // added to (or replacing in) the environment
    std::vector<std::string> unsetEnv;
    bool asNobody = false;    // when running as root: drop to uid/gid 65534 before exec
    bool stdoutOnPty = false; // standard output is a terminal (a pty) instead of a pipe
    bool stderrOnPty = false; // standard error is a terminal (a pty of its own) instead of a pipe
    unsigned short ptyColumns = 0;  // the width those terminals say they have (0: they say none)
    std::string stdinFile;    // standard input comes from this file (default /dev/null)
    std::chrono::seconds timeout{240};
    // A signal sent to the child once its standard output holds sendAfterOutput
    // (or at once when that is empty) and sendDelay has passed since then.
    int sendSignal = 0;
    std::string sendAfterOutput;
    std::chrono::milliseconds sendDelay{0};
    // Called once, on the thread running the child, as soon as its standard
    // output holds onOutputText: a test acts on what the child said, not on
    // how long it has been running.
    std::string onOutputText;
    std::function<void()> onOutput;
    // RunProcess: called with the child's pid as soon as it exists, before it
    // runs the program (for a test that signals it on an event of its own).
    std::function<void(pid_t)> onStart;
    // More signals after sendSignal, each sent this long after it (0: right
    // after it, back to back).
    std::vector<std::pair<int, std::chrono::milliseconds>> laterSignals;
    // The signals go to the child's process group (a wrapper such as
    // timeout(1) that makes a group of its own and passes signals on).
    bool signalGroup = false;
};

struct ProcessResult
{
    int exitCode = -1;      // -1 when killed by a signal
    int killedBy = 0;       // the signal that ended the child, if one did
    bool signalSent = false;  // sendSignal was delivered
    int laterSignalsSent = 0;  // of laterSignals
    bool timedOut = false;
    std::string startError; // the program never ran: why (switching user or execve failed); exit code 126 or 127
    std::string out;
    std::string err;
};

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// Characters other than printable text, '\n' and UTF-8 bytes; empty when the
// text is plain. For messages: "0x1B at 120".
std::string FindControlCharacter(const std::string& text);

// Starts program with args and options' environment and user; its standard
// input is options.stdinFile (default /dev/null), its standard output and
// error go to the descriptors given (-1: inherited). A child that cannot
// start writes {1 (user switch) or 2 (execve), errno} to startFd (-1: nowhere)
// and exits 126 or 127. Returns the child's pid; throws if fork fails.
pid_t SpawnProcess(const std::string& program, const std::vector<std::string>& args,
                   const ProcessOptions& options, int stdoutFd, int stderrFd, int startFd = -1);

std::vector<unsigned char> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);

} // namespace vetra::test
