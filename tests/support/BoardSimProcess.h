// Test support: vetra-boardsim as a child process, its standard output on a
// pipe.
//
// The usual form starts it for a chip (--timing fast, --flash-out into a
// private file, a --link in a private folder unless the options name one,
// the tests' --partial-ms (SimOptions.h), plus any other options) and returns once it has printed "ready DEVICE";
// Stop() ends it with SIGTERM, returns the flash content it wrote and leaves
// its summary line ("stopped: N requests served, M boots, last boot ok|fail")
// in Output().
//
// A host reaches the board through the link only: the simulator points it at
// each new pseudo-terminal it opens (after a hangup fault), while the number
// of the one it closed may soon belong to someone else.
//
// The AsGiven form starts it with exactly the arguments given and waits for
// nothing: the test reads its lines, signals it and takes its exit status.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "TempDir.h"

namespace vetra::test {

class BoardSimProcess
{
public:
    // chip: "20:20:15" etc.; flashIn: initial content file or "" for erased.
    BoardSimProcess(const std::string& chip, const std::string& flashIn = "",
                    std::vector<std::string> extraArgs = {});

    struct AsGiven
    {
        std::vector<std::string> args;
    };
    explicit BoardSimProcess(AsGiven given);

    ~BoardSimProcess();

    BoardSimProcess(const BoardSimProcess&) = delete;
    BoardSimProcess& operator=(const BoardSimProcess&) = delete;

    // The link to the board's serial device ("" in the AsGiven form without --link).
    const std::string& Device() const { return link_; }

    // The next line the simulator prints, or "" when none comes within wait
    // or it has closed its output.
    std::string Line(std::chrono::milliseconds wait = std::chrono::seconds(5));

    // Power cycles the simulated board (SIGUSR1); it takes effect before the
    // next request.
    void PowerCycle();
    void Signal(int sig);
    // Exit status (128 + signal when killed by one), or -1 if it has not ended within wait.
    int Wait(std::chrono::milliseconds wait = std::chrono::seconds(5));

    // Stops the simulator and returns the flash content it wrote on exit
    // (empty in the AsGiven form).
    std::vector<unsigned char> Stop();
    // What the simulator printed (complete after Stop()).
    const std::string& Output() const { return output_; }

private:
    void Start(const std::vector<std::string>& args);
    void ReadUntilReady();
    void Drain(int timeoutMs);

    pid_t pid_ = -1;
    int outFd_ = -1;
    std::unique_ptr<TempDir> dir_;  // holds the flash-out file and the link
    std::string flashOut_;
    std::string link_;
    std::string output_;
    std::size_t consumed_ = 0;  // output_ handed out by Line()
};

} // namespace vetra::test
