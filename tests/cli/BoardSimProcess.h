// A vetra-boardsim process serving a simulated board on a pty. Started with
// the given options plus --flash-out into a private file; ready once it has
// printed "ready DEVICE". stop() ends it with SIGTERM and returns the flash
// content it wrote and leaves its summary line ("stopped: N requests served,
// M boots, last boot ok|fail") in output().
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace vetra::test {

class BoardSimProcess
{
public:
    // chip: "20:20:15" etc.; flashIn: initial content file or "" for erased.
    // Fast timing unless extraArgs names --timing.
    BoardSimProcess(const std::string& chip, const std::string& flashIn = "",
                    std::vector<std::string> extraArgs = {});
    ~BoardSimProcess();

    BoardSimProcess(const BoardSimProcess&) = delete;
    BoardSimProcess& operator=(const BoardSimProcess&) = delete;

    const std::string& device() const { return device_; }

    // Power cycles the simulated board (SIGUSR1); it takes effect before the
    // next request.
    void powerCycle();
    // Stops the simulator and returns the flash content it wrote on exit.
    std::vector<unsigned char> stop();
    // What the simulator printed (complete after stop()).
    const std::string& output() const { return output_; }

private:
    void readUntilReady();
    void drain(int timeoutMs);

    pid_t pid_ = -1;
    int outFd_ = -1;
    std::string dir_;
    std::string flashOut_;
    std::string device_;
    std::string output_;
};

} // namespace vetra::test
