// An update stopped at every phase of a clean run - Ctrl-C, the board lost,
// a reply lost - leaves a board whose FPGA starts: from the update image when
// the update slot holds a whole one (the old or the new), from the golden
// image exactly when it does not; the header and the golden image are never
// touched, and the stop message names the image the FPGA starts from. The
// phases are found in the simulated board's trace of a clean run.
// A board lost with its link is power cycled before its FPGA is started, as
// one whose cable was pulled comes back; the others are started as the run
// left them (a run hands the board back once the flash has finished the
// erase or write it left going).
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/BoardSim.h"
#include "MultiBootFixture.h"

using namespace vetra::test;
namespace sim = vetra::sim;

namespace {

constexpr std::uint32_t kUpdateAt = 0x010000;
constexpr std::uint32_t kGoldenAt = 0x180000;

using Trace = std::vector<sim::TraceEntry>;

bool HasEventStarting(const sim::TraceEntry& entry, const std::string& prefix)
{
    for (const std::string& e : entry.events)
        if (e.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// The request of the first (or last) event that starts with prefix, after request `after`.
std::optional<std::uint64_t> Find(const Trace& trace, const std::string& prefix, std::uint64_t after = 0,
                                  bool last = false)
{
    std::optional<std::uint64_t> found;
    for (const sim::TraceEntry& entry : trace) {
        if (entry.index <= after || !HasEventStarting(entry, prefix))
            continue;
        found = entry.index;
        if (!last)
            break;
    }
    return found;
}

struct Phase
{
    const char* name;
    std::function<std::optional<std::uint64_t>(const Trace&)> locate;
};

std::vector<Phase> Phases()
{
    const auto after = [](const char* prefix, const char* then, bool lastFirst) {
        return [=](const Trace& t) -> std::optional<std::uint64_t> {
            const std::optional<std::uint64_t> first = Find(t, prefix, 0, lastFirst);
            return first ? Find(t, then, *first) : std::nullopt;
        };
    };
    return {
        {"reading the header", [](const Trace& t) { return Find(t, "exec 03 addr=000000"); }},
        {"reading the golden image", [](const Trace& t) { return Find(t, "exec 03 addr=180000"); }},
        {"reading the old update image", [](const Trace& t) { return Find(t, "exec 03 addr=010000"); }},
        {"erasing the update slot's first sector", [](const Trace& t) { return Find(t, "exec d8 addr=010000"); }},
        {"writing the middle of the slot", [](const Trace& t) { return Find(t, "exec 02 addr=030000"); }},
        {"reading back all but the first page", after("exec d8 addr=010000", "exec 03 addr=010000", false)},
        {"writing the first page", [](const Trace& t) { return Find(t, "exec 02 addr=010000", 0, true); }},
        {"reading back the whole image", after("exec 02 addr=010000", "exec 03 addr=010000", true)},
        {"reading the header back", [](const Trace& t) { return Find(t, "exec 03 addr=000000", 0, true); }},
        // Halfway through the last read: its end may be the run's last flash exchange.
        {"reading the golden image back",
         [](const Trace& t) -> std::optional<std::uint64_t> {
             const std::optional<std::uint64_t> from = Find(t, "exec 03 addr=000000", 0, true);
             const std::optional<std::uint64_t> to = Find(t, "exec 03 addr=180000", 0, true);
             return from && to ? std::optional<std::uint64_t>((*from + *to) / 2) : std::nullopt;
         }},
    };
}

enum class Stop
{
    Interrupt,  // SIGINT
    BoardLost,  // the link hangs up
    ReplyLost,  // one reply never comes
};

const char* StopName(Stop stop)
{
    switch (stop) {
    case Stop::Interrupt:
        return "SIGINT";
    case Stop::BoardLost:
        return "board lost";
    case Stop::ReplyLost:
        break;
    }
    return "reply lost";
}

} // namespace

struct StopCase
{
    bool compat;
    Stop stop;
};

class UpdateStop : public ::testing::TestWithParam<StopCase>
{
};

TEST_P(UpdateStop, TheFpgaStartsFromTheUpdateOrTheGoldenImageNeverNothing)
{
    const StopCase& c = GetParam();
    const Bytes golden = KnightriderBitstream(), oldUpdate = OtherDesign(), newUpdate = KnightriderBitstream();
    const Bytes initial = MultiBootFlash(kUpdateAt, kGoldenAt, oldUpdate, golden);
    const std::vector<std::uint8_t> header = vetra::bitstream::BuildMultiBootHeader(kUpdateAt, kGoldenAt);

    MultiBootRig rig;
    std::vector<std::string> command = {"update", kKnightrider};
    if (c.compat)
        command.insert(command.begin(), "--compat");
    Trace clean;
    {
        sim::BoardSim board(rig.Options("20:20:15"));
        board.start();
        board.setFlash(initial);
        const ProcessResult run = rig.Tool(command);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        ASSERT_TRUE(Holds(board.flash(), kUpdateAt, newUpdate));
        clean = board.trace();
    }
    int goldenStarts = 0, updateStarts = 0, succeeded = 0;
    for (const Phase& phase : Phases()) {
        const std::optional<std::uint64_t> at = phase.locate(clean);
        ASSERT_TRUE(at) << phase.name << " is not in the clean run's trace";
        SCOPED_TRACE(std::string(phase.name) + " at request " + std::to_string(*at));
        std::atomic<pid_t> tool{0};
        sim::Options options = rig.Options("20:20:15");
        if (c.stop == Stop::Interrupt)
            options.onRequest = [&](std::uint64_t index) {
                if (index == *at && tool.load() > 0)
                    kill(tool.load(), SIGINT);
            };
        else
            options.faults.push_back({c.stop == Stop::BoardLost ? sim::FaultKind::Hangup : sim::FaultKind::Silent, *at});
        sim::BoardSim board(options);
        board.start();
        board.setFlash(initial);
        const ProcessResult run = rig.Tool(command, &tool);
        // A lost reply may be made good by asking again; a stop or a lost board ends the run.
        if (c.stop != Stop::ReplyLost) {
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        }
        // A board lost with its link (a cable pulled) comes back powered up afresh: whatever
        // erase or write it was doing is over. The FPGA is then started from the flash.
        if (c.stop == Stop::BoardLost)
            board.powerCycle();
        const ProcessResult reboot = rig.Tool({"reboot"});
        ASSERT_EQ(reboot.exitCode, 0) << reboot.err;

        const Bytes flash = board.flash();
        EXPECT_TRUE(Holds(flash, 0, header)) << "the header changed";
        EXPECT_TRUE(Holds(flash, kGoldenAt, golden)) << "the golden image changed";
        const bool isNew = Holds(flash, kUpdateAt, newUpdate), isOld = Holds(flash, kUpdateAt, oldUpdate);
        const bool whole = isNew || isOld;
        EXPECT_EQ(board.lastBoot(), whole ? sim::FpgaBoot::Update : sim::FpgaBoot::GoldenAfterFallback);
        (whole ? updateStarts : goldenStarts)++;
        if (run.exitCode == 0) {
            EXPECT_TRUE(isNew);
            ++succeeded;
            continue;
        }
        // The stop message names the image the FPGA starts from, or the two it may.
        const auto says = [&run](const char* words) { return run.err.find(words) != std::string::npos; };
        const bool either = says(", else from the golden image at 0x180000");
        if (!whole) {
            EXPECT_TRUE(either || says("the FPGA starts from the golden image at 0x180000 (the update slot holds "
                                       "no whole image)"))
                << run.err;
        } else if (isOld) {
            EXPECT_TRUE(either || says("the FPGA starts from the update image already there") ||
                        says("the flash is unchanged; the FPGA starts as it did before"))
                << run.err;
        } else {
            EXPECT_TRUE(either || says("the update image is written whole: the FPGA starts from it")) << run.err;
        }
    }
    // Both ends were reached: stops that left the slot whole and stops that did not; except that
    // the default sequence asks again for a reply that was lost, and such runs succeed (all but
    // the first page's write, which goes one request at a time and is never redone).
    EXPECT_GT(updateStarts, 0);
    if (c.stop == Stop::ReplyLost && !c.compat) {
        EXPECT_GT(succeeded, 0);
    } else {
        EXPECT_GT(goldenStarts, 0);
    }
    std::cout << updateStarts << " stops left an update image to start from, " << goldenStarts
              << " the golden image\n";
}

INSTANTIATE_TEST_SUITE_P(Stops, UpdateStop,
                         ::testing::Values(StopCase{false, Stop::Interrupt}, StopCase{false, Stop::BoardLost},
                                           StopCase{false, Stop::ReplyLost}, StopCase{true, Stop::Interrupt},
                                           StopCase{true, Stop::BoardLost}, StopCase{true, Stop::ReplyLost}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             std::string name = std::string(info.param.compat ? "compat_" : "default_") +
                                                StopName(info.param.stop);
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });
