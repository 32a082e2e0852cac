// The simulated board's trace of a clean run: the same board and the same
// vetra-flash command without a fault. A test finds in it the request of the
// phase it names (tests/support/SimTrace.h) and spoils that one request in its
// own run, so the fault provably lands where the test says.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/BoardSimProcess.h"
#include "support/SimTrace.h"
#include "ToolFixture.h"

namespace vetra::test {

// args: vetra-flash's arguments for the board's device.
inline std::vector<TracedRequest> CleanRunTrace(
    const std::string& chip, const std::string& flashIn, std::vector<std::string> simOptions,
    const std::function<std::vector<std::string>(const std::string& device)>& args)
{
    TempDir dir;
    const std::string trace = dir / "clean.trace";
    simOptions.insert(simOptions.end(), {"--trace", trace});
    BoardSimProcess sim(chip, flashIn, simOptions);
    const ProcessResult run = RunTool(args(sim.Device()));
    EXPECT_EQ(run.exitCode, 0) << "the clean run failed:\n" << run.out << run.err;
    sim.Stop();
    return ReadSimTrace(trace);
}

// Where a phase is found in a clean run's trace.
using LocateRequest = std::function<std::optional<std::size_t>(const std::vector<TracedRequest>&)>;

// "KIND@N" for the request located, or "" (with a failure added) when the
// clean run has no such phase.
inline std::string FaultAt(const std::string& kind, const LocateRequest& locate,
                           const std::vector<TracedRequest>& clean)
{
    const std::optional<std::size_t> request = locate(clean);
    if (!request) {
        ADD_FAILURE() << "the phase for " << kind << " is not in the clean run's trace";
        return "";
    }
    return kind + "@" + std::to_string(*request);
}

// Phases every command goes through.
inline std::optional<std::size_t> SpiMasterEnabled(const std::vector<TracedRequest>& trace)
{
    return FirstBoardCommand(trace, kBoardSpiOpen);
}

inline std::optional<std::size_t> IdentificationRead(const std::vector<TracedRequest>& trace)
{
    const FlashCommandList c = FlashCommands(trace);
    return NthRead(c, FirstWith(c, 0x9F), 0);
}

// The middle of the first page program's data on a serial part.
inline std::optional<std::size_t> FirstPageWrite(const std::vector<TracedRequest>& trace)
{
    const FlashCommandList c = FlashCommands(trace);
    return MiddleWrite(c, FirstWith(c, 0x02));
}

} // namespace vetra::test
