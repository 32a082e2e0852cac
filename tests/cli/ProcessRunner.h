// Runs a program as a child process (fork/exec, argument vector, no shell)
// and collects its exit code, standard output and standard error. Every run
// has a deadline; a child that outlives it is killed and reported.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace vetra::test {

struct ProcessOptions
{
    std::vector<std::pair<std::string, std::string>> setEnv;  // added to (or replacing in) the environment
    std::vector<std::string> unsetEnv;
    bool asNobody = false;    // when running as root: drop to uid/gid 65534 before exec
    bool stdoutOnPty = false; // standard output is a terminal (a pty) instead of a pipe
    std::chrono::seconds timeout{240};
    // A signal sent to the child once its standard output holds sendAfterOutput
    // (or at once when that is empty) and sendDelay has passed since then.
    int sendSignal = 0;
    std::string sendAfterOutput;
    std::chrono::milliseconds sendDelay{0};
};

struct ProcessResult
{
    int exitCode = -1;      // -1 when killed by a signal
    int killedBy = 0;       // the signal that ended the child, if one did
    bool signalSent = false;  // sendSignal was delivered
    bool timedOut = false;
    std::string out;
    std::string err;
};

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// Characters other than printable text, '\n' and UTF-8 bytes; empty when the
// text is plain. For messages: "0x1B at 120".
std::string FindControlCharacter(const std::string& text);

// A temporary directory, removed with its content on destruction; readable by all.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<unsigned char> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);

} // namespace vetra::test
