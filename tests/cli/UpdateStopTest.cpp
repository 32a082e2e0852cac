// An update stopped at every phase of a clean run - Ctrl-C, the board lost,
// a reply lost - leaves a board whose FPGA starts: from the update image when
// the update slot holds a whole one (the old or the new), from the golden
// image exactly when it does not; the header and the golden image are never
// touched, and the stop message names the image the FPGA starts from. The
// phases are found in the simulated board's trace of a clean run, on the
// 16 Mbit parts of both command sets (the serial one with both sequences).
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

// A 16 Mbit part in its default layout, and the flash commands of its phases as the trace names them.
struct Part
{
    const char* chip;
    std::uint32_t updateAt, goldenAt;
    const char* update;      // "exec 03 addr=" of a read of the update slot's start
    const char* golden;      // ... of the golden slot's
    const char* firstErase;  // the erase of the slot's first unit
    const char* middle;      // a write in the middle of the slot
    const char* firstPage;   // the first page's write (its last)
};

const Part kSerial{"20:20:15", 0x010000, 0x180000, "exec 03 addr=010000", "exec 03 addr=180000",
                   "exec d8 addr=010000", "exec 02 addr=018000", "exec 02 addr=010000"};
const Part kPageBuffer{"1f:26:00", 0x001000, 0x1AC000, "exec 03 addr=001000", "exec 03 addr=1ac000",
                       "exec 50 addr=001000", "exec 88 addr=01", "exec 83 addr=001000"};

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

std::vector<Phase> Phases(const Part& part)
{
    using Located = std::optional<std::uint64_t>;
    const auto first = [](std::string prefix) { return [=](const Trace& t) { return Find(t, prefix); }; };
    const auto last = [](std::string prefix) { return [=](const Trace& t) { return Find(t, prefix, 0, true); }; };
    // The first `then` after the first (or last) `prefix`.
    const auto after = [](std::string prefix, std::string then, bool lastFirst) {
        return [=](const Trace& t) -> Located {
            const Located from = Find(t, prefix, 0, lastFirst);
            return from ? Find(t, then, *from) : std::nullopt;
        };
    };
    const std::string golden = part.golden;
    return {
        {"reading the header", first("exec 03 addr=000000")},
        {"reading the golden image", first(part.golden)},
        {"reading the old update image", first(part.update)},
        {"erasing the update slot's first unit", first(part.firstErase)},
        {"writing the middle of the slot", first(part.middle)},
        {"reading back all but the first page", after(part.firstErase, part.update, false)},
        {"writing the first page", last(part.firstPage)},
        {"reading back the whole image", after(part.firstPage, part.update, true)},
        {"reading the header back", last("exec 03 addr=000000")},
        // Halfway into the last read: its end may be the run's last flash exchange.
        {"reading the golden image back",
         [golden](const Trace& t) -> Located {
             const Located from = Find(t, "exec 03 addr=000000", 0, true);
             const Located to = Find(t, golden, 0, true);
             return from && to ? Located((*from + *to) / 2) : std::nullopt;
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
    const Part* part;
    bool compat;
    Stop stop;
};

class UpdateStop : public ::testing::TestWithParam<StopCase>
{
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.part->chip << (c.compat ? " --compat, " : ", ") << StopName(c.stop);
}

TEST_P(UpdateStop, TheFpgaStartsFromTheUpdateOrTheGoldenImageNeverNothing)
{
    const StopCase& c = GetParam();
    const Part& part = *c.part;
    const std::uint32_t updateAt = part.updateAt, goldenAt = part.goldenAt;
    // Designs a fifth as long as the LX9 one: two 64 KiB erase units and many pages, so every
    // phase of an update is there, at a fifth of the bytes each run moves.
    const Bytes golden = ShortDesign(KnightriderBitstream()), oldUpdate = ShortDesign(OtherDesign()),
                newUpdate = golden;
    const Bytes initial = MultiBootFlash(updateAt, goldenAt, oldUpdate, golden);
    const std::vector<std::uint8_t> header = vetra::bitstream::BuildMultiBootHeader(updateAt, goldenAt);
    const std::string goldenWords = "the golden image at " + Hex(goldenAt);

    MultiBootRig rig;
    std::vector<std::string> command = {"update", rig.File("update.bin", newUpdate)};
    if (c.compat)
        command.insert(command.begin(), "--compat");
    Trace clean;
    {
        sim::BoardSim board(rig.Options(part.chip));
        board.Start();
        board.SetFlash(initial);
        const ProcessResult run = rig.Tool(command);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        ASSERT_TRUE(Holds(board.Flash(), updateAt, newUpdate));
        clean = board.Trace();
    }
    int goldenStarts = 0, updateStarts = 0, succeeded = 0;
    for (const Phase& phase : Phases(part)) {
        const std::optional<std::uint64_t> at = phase.locate(clean);
        ASSERT_TRUE(at) << phase.name << " is not in the clean run's trace";
        SCOPED_TRACE(std::string(phase.name) + " at request " + std::to_string(*at));
        std::atomic<pid_t> tool{0};
        sim::Options options = rig.Options(part.chip);
        if (c.stop == Stop::Interrupt)
            options.onRequest = [&](std::uint64_t index) {
                if (index == *at && tool.load() > 0)
                    kill(tool.load(), SIGINT);
            };
        else
            options.faults.push_back({c.stop == Stop::BoardLost ? sim::FaultKind::Hangup : sim::FaultKind::Silent, *at});
        sim::BoardSim board(options);
        board.Start();
        board.SetFlash(initial);
        const ProcessResult run = rig.Tool(command, &tool);
        // A lost reply may be made good by asking again; a stop or a lost board ends the run.
        if (c.stop != Stop::ReplyLost) {
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        }
        // A board lost with its link (a cable pulled) comes back powered up afresh: whatever
        // erase or write it was doing is over. The FPGA is then started from the flash.
        if (c.stop == Stop::BoardLost)
            board.PowerCycle();
        const ProcessResult reboot = rig.Tool({"reboot"});
        ASSERT_EQ(reboot.exitCode, 0) << reboot.err;

        const Bytes flash = board.Flash();
        EXPECT_TRUE(Holds(flash, 0, header)) << "the header changed";
        EXPECT_TRUE(Holds(flash, goldenAt, golden)) << "the golden image changed";
        const bool isNew = Holds(flash, updateAt, newUpdate), isOld = Holds(flash, updateAt, oldUpdate);
        const bool whole = isNew || isOld;
        EXPECT_EQ(board.LastBoot(), whole ? sim::FpgaBoot::Update : sim::FpgaBoot::GoldenAfterFallback);
        (whole ? updateStarts : goldenStarts)++;
        if (run.exitCode == 0) {
            EXPECT_TRUE(isNew);
            ++succeeded;
            continue;
        }
        // The stop message names the image the FPGA starts from, or the two it may.
        const auto says = [&run](const char* words) { return run.err.find(words) != std::string::npos; };
        const bool either = says((", else from " + goldenWords).c_str());
        if (!whole) {
            EXPECT_TRUE(either || says(("the FPGA starts from " + goldenWords + " (the update slot holds no whole "
                                        "image)").c_str()))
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
                         ::testing::Values(StopCase{&kSerial, false, Stop::Interrupt},
                                           StopCase{&kSerial, false, Stop::BoardLost},
                                           StopCase{&kSerial, false, Stop::ReplyLost},
                                           StopCase{&kSerial, true, Stop::Interrupt},
                                           StopCase{&kSerial, true, Stop::BoardLost},
                                           StopCase{&kSerial, true, Stop::ReplyLost},
                                           StopCase{&kPageBuffer, false, Stop::Interrupt},
                                           StopCase{&kPageBuffer, false, Stop::BoardLost},
                                           StopCase{&kPageBuffer, false, Stop::ReplyLost}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             std::string name = std::string(info.param.part == &kPageBuffer ? "pagebuffer_" : "serial_") +
                                                (info.param.compat ? "compat_" : "default_") + StopName(info.param.stop);
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });
