// Test support: a simulated board on a pseudo-terminal, reachable as a COM
// number. Starts vetra::sim::BoardSim on its own thread, links
// <temp dir>/COM<n> to the pty's slave device and points VETRA_PORTS at the
// temp dir, so spartanConfig::OpenPort(n) opens it like a real board.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "sim/BoardSim.h"
#include "support/SimOptions.h"
#include "support/TempDir.h"

namespace vetra::test {

class SimulatedBoard
{
public:
    explicit SimulatedBoard(sim::Options options = {}, int comNumber = 3)
        : com_(comNumber)
    {
        options.linkPath = ComPath();
        sim_ = std::make_unique<sim::BoardSim>(ForTests(std::move(options)));
        sim_->Start();
        setenv("VETRA_PORTS", dir_.Path().c_str(), 1);
    }

    ~SimulatedBoard()
    {
        sim_.reset();
        unsetenv("VETRA_PORTS");
    }

    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;

    sim::BoardSim& Sim() { return *sim_; }
    sim::BoardSim* operator->() { return sim_.get(); }
    int Com() const { return com_; }
    const std::string& PortsDir() const { return dir_.Path(); }
    std::string ComPath() const { return dir_ / ("COM" + std::to_string(com_)); }

private:
    int com_;
    TempDir dir_;
    std::unique_ptr<sim::BoardSim> sim_;
};

} // namespace vetra::test
