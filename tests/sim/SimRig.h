// A simulator on its own thread and a host connected to it, ready for flash
// commands (reboot line low, SPI master on).
#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "sim/BoardSim.h"
#include "support/SimOptions.h"
#include "support/TempDir.h"
#include "SimClient.h"

namespace vetra::simtest {

inline sim::Options ChipOptions(const char* id)
{
    sim::Options o;
    if (!sim::ParseChipId(id, o.chipId))
        throw std::invalid_argument(id);
    return o;
}

struct SimRig
{
    explicit SimRig(sim::Options options) : sim(Linked(std::move(options), dir / "board"))
    {
        sim.Start();
        host = std::make_unique<SimClient>(dir / "board");
        host->Begin();
    }

    // Any trace entry carries this event.
    bool SawEvent(const std::string& event) const
    {
        for (const auto& entry : sim.Trace())
            if (std::find(entry.events.begin(), entry.events.end(), event) != entry.events.end())
                return true;
        return false;
    }

    vetra::test::TempDir dir;  // holds the link to the board
    sim::BoardSim sim;
    std::unique_ptr<SimClient> host;

private:
    static sim::Options Linked(sim::Options options, const std::string& link)
    {
        options.linkPath = link;
        return vetra::test::ForTests(std::move(options));
    }
};

} // namespace vetra::simtest
