// A randomized fault campaign: vetra-flash programs random images into random
// parts of the simulated board (in this process, over its pty), with a random
// command sequence (--compat, --pipeline=1 or the default), while the
// board spoils replies at random request numbers (no reply, error flag, bad
// marker, short reply, a garbled byte, a hang-up) and SIGINT arrives at a
// random moment. Properties:
//   - every run ends within its bound, with exit code 0 or 1, never by a signal;
//   - a run that reports success leaves the flash equal to the image;
//   - a run whose faults all missed (and no signal) succeeds;
//   - after an interrupted run, the next run succeeds (unless a fault the
//     interrupted run did not reach hits it) and never reports a false success.
//
// Seeded and reproducible: VETRA_CAMPAIGN_SEED (default 14) and
// VETRA_CAMPAIGN_RUNS (default 100); every run has its own seed, printed with
// any failure, and VETRA_CAMPAIGN_RUN_SEED=<it> repeats that run alone. The
// figures are printed at the end.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ProcessRunner.h"
#include "sim/BoardSim.h"

using namespace vetra::test;
namespace sim = vetra::sim;

namespace {

constexpr double kRunBoundSeconds = 30;  // no run may take longer

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

struct PartRow
{
    std::array<std::uint8_t, 3> id;
    std::uint32_t capacity;
};

const PartRow kParts[] = {
    {{0x20, 0x40, 0x11}, 128 * 1024},
    {{0x20, 0x20, 0x15}, 2048 * 1024},
    {{0x1F, 0x23, 0x00}, 256 * 1024},
    {{0x1F, 0x26, 0x00}, 2048 * 1024},
};

const sim::FaultKind kKinds[] = {sim::FaultKind::Silent, sim::FaultKind::ErrFlag, sim::FaultKind::BadMark,
                                 sim::FaultKind::Short,  sim::FaultKind::Garble,  sim::FaultKind::Garble,
                                 sim::FaultKind::Hangup};

struct Figures
{
    int runs = 0;
    int faultsPlanned = 0;
    int faultsFired = 0;
    int successes = 0;
    int failures = 0;
    int falseSuccesses = 0;
    int interrupted = 0;
    int interruptedBeforeStart = 0;  // killed by SIGINT before its first request
    int followUps = 0;          // runs after an interrupted one, no fault hitting them
    int followUpsHit = 0;       // ... hit by a fault the interrupted run had not reached
    double longestSeconds = 0;
    int sequences[3] = {};      // runs per command sequence (kSequences)
};

struct RunOutcome
{
    ProcessResult result;
    double seconds = 0;
};

// The command sequences a run may use: vetra-flash's options for each.
// --compat: the dialog's, one request at a time; --pipeline=1: the fast
// sequence one request at a time; none: the fast one with requests in flight.
const std::vector<std::string> kSequences[] = {{"--compat"}, {"--pipeline=1"}, {}};
const char* const kSequenceNames[] = {"--compat", "--pipeline=1", "default"};

RunOutcome RunProgram(const std::string& port, const std::string& image, int sequence, int signal,
                      int signalDelayMs)
{
    ProcessOptions options;
    options.timeout = std::chrono::seconds(90);
    options.sendSignal = signal;
    options.sendDelay = std::chrono::milliseconds(signalDelayMs);
    const auto start = std::chrono::steady_clock::now();
    RunOutcome outcome;
    std::vector<std::string> arguments = kSequences[sequence];
    for (const std::string& argument : {std::string("-q"), std::string("-p"), port, std::string("program"),
                                        std::string("--raw"), std::string("--force"), image})
        arguments.push_back(argument);
    outcome.result = RunProcess(VETRA_FLASH_EXE, arguments, options);
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

bool FlashHolds(const sim::BoardSim& board, const std::vector<unsigned char>& image)
{
    const std::vector<std::uint8_t> flash = board.flash();
    return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
}

// One run of the campaign; failures carry the run's seed.
void CampaignRun(std::uint64_t runSeed, Figures& figures)
{
    SCOPED_TRACE("run seed " + std::to_string(runSeed) + " (VETRA_CAMPAIGN_RUN_SEED=" +
                 std::to_string(runSeed) + " repeats it)");
    std::mt19937_64 random(runSeed);
    const auto uniform = [&](std::uint64_t low, std::uint64_t high) {
        return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
    };

    const PartRow& part = kParts[uniform(0, 3)];
    const std::uint32_t limit = std::min<std::uint32_t>(part.capacity, 32 * 1024);
    const auto imageSize = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(limit, 1 + uniform(0, (std::uint64_t{1} << uniform(0, 15)) - 1)));
    std::vector<unsigned char> image(imageSize);
    for (auto& byte : image)
        byte = static_cast<unsigned char>(random());
    std::vector<std::uint8_t> earlier(std::min<std::uint32_t>(part.capacity, 64 * 1024));
    for (auto& byte : earlier)
        byte = static_cast<std::uint8_t>(random());

    // Requests a clean run of this size takes, roughly: faults are spread over them.
    const std::uint64_t requests = 300 + (imageSize / 256 + 1) * 20 + imageSize / 32;
    sim::Options options;
    options.chipId = part.id;
    options.timing = sim::Timing::Fast;
    options.traceLimit = 0;
    const int faultCount = static_cast<int>(uniform(0, 3));
    std::vector<std::uint64_t> faultAt;
    for (int i = 0; i < faultCount; ++i) {
        const sim::Fault fault{kKinds[uniform(0, std::size(kKinds) - 1)], uniform(1, requests)};
        if (std::find(faultAt.begin(), faultAt.end(), fault.request) != faultAt.end())
            continue;
        options.faults.push_back(fault);
        faultAt.push_back(fault.request);
    }
    const bool interrupt = uniform(0, 9) < 3;
    const int signalDelayMs = static_cast<int>(uniform(0, 100));
    const int sequence = static_cast<int>(uniform(0, std::size(kSequences) - 1));

    TempDir dir;
    WriteBytes(dir / "image.bin", image);
    options.linkPath = dir / "COM3";
    sim::BoardSim board(options);
    board.setFlash(earlier);
    board.start();

    const RunOutcome first =
        RunProgram(options.linkPath, dir / "image.bin", sequence, interrupt ? SIGINT : 0, signalDelayMs);
    const std::uint64_t served = board.requestsServed();
    const auto fired = std::count_if(faultAt.begin(), faultAt.end(), [&](auto at) { return at <= served; });
    const bool signalled = first.result.signalSent;

    ++figures.runs;
    ++figures.sequences[sequence];
    figures.faultsPlanned += static_cast<int>(faultAt.size());
    figures.faultsFired += static_cast<int>(fired);
    figures.longestSeconds = std::max(figures.longestSeconds, first.seconds);
    if (signalled)
        ++figures.interrupted;

    const std::string what = "part " + std::to_string(part.id[0]) + ":" + std::to_string(part.id[1]) + ":" +
                             std::to_string(part.id[2]) + ", " + kSequenceNames[sequence] + ", image " +
                             std::to_string(imageSize) +
                             " bytes, " + std::to_string(fired) + " of " + std::to_string(faultAt.size()) +
                             " faults fired, " + (signalled ? "SIGINT" : "no signal") + "\n" + first.result.out +
                             first.result.err;
    EXPECT_FALSE(first.result.timedOut) << what;
    EXPECT_LT(first.seconds, kRunBoundSeconds) << what;
    if (first.result.killedBy == SIGINT && served == 0) {
        // The signal came before the program had set up its handling: it
        // ended without touching the board, which is as good.
        ++figures.interruptedBeforeStart;
        return;
    }
    EXPECT_EQ(first.result.killedBy, 0) << what;
    EXPECT_TRUE(first.result.exitCode == 0 || first.result.exitCode == 1) << what;
    if (first.result.exitCode == 0) {
        ++figures.successes;
        if (!FlashHolds(board, image)) {
            ++figures.falseSuccesses;
            ADD_FAILURE() << "reported success, but the flash differs from the image: " << what;
        }
    } else {
        ++figures.failures;
        EXPECT_FALSE(fired == 0 && !signalled) << "failed with no fault fired and no signal: " << what;
    }

    if (signalled && first.result.exitCode != 0) {
        // The next run, without a signal; a fault the first run did not reach
        // may hit it, and then it may fail, but only then.
        const RunOutcome next = RunProgram(options.linkPath, dir / "image.bin", sequence, 0, 0);
        const std::uint64_t servedNext = board.requestsServed();
        const bool hit = std::any_of(faultAt.begin(), faultAt.end(),
                                     [&](auto at) { return at > served && at <= servedNext; });
        figures.longestSeconds = std::max(figures.longestSeconds, next.seconds);
        EXPECT_FALSE(next.result.timedOut) << what;
        EXPECT_TRUE(next.result.exitCode == 0 || next.result.exitCode == 1) << what;
        if (next.result.exitCode == 0 && !FlashHolds(board, image)) {
            ++figures.falseSuccesses;
            ADD_FAILURE() << "the run after an interrupted one reported success, but the flash differs: " << what;
        }
        if (hit) {
            ++figures.followUpsHit;
            figures.faultsFired += static_cast<int>(std::count_if(
                faultAt.begin(), faultAt.end(), [&](auto at) { return at > served && at <= servedNext; }));
            return;
        }
        ++figures.followUps;
        EXPECT_EQ(next.result.exitCode, 0) << "the run after an interrupted one failed: " << what << "\nnext:\n"
                                           << next.result.out << next.result.err;
    }
}

} // namespace

TEST(FaultCampaign, RandomFaultsAndInterruptionsNeverGiveAFalseSuccessOrAHang)
{
    Figures figures;
    if (const std::uint64_t only = EnvNumber("VETRA_CAMPAIGN_RUN_SEED", 0)) {
        CampaignRun(only, figures);
    } else {
        const std::uint64_t seed = EnvNumber("VETRA_CAMPAIGN_SEED", 14);
        const std::uint64_t runs = EnvNumber("VETRA_CAMPAIGN_RUNS", 100);
        std::cout << "campaign seed " << seed << ", " << runs << " runs\n";
        std::mt19937_64 seeds(seed);
        for (std::uint64_t i = 0; i < runs; ++i)
            CampaignRun(seeds(), figures);
    }
    std::cout << "campaign: " << figures.runs << " runs, " << figures.faultsFired << " faults fired (of "
              << figures.faultsPlanned << " planned), " << figures.successes << " successes, "
              << figures.failures << " failures, " << figures.falseSuccesses << " false successes, "
              << figures.interrupted << " interrupted (" << figures.interruptedBeforeStart
              << " before the first request), " << figures.followUps
              << " clean runs after an interruption, all successful (" << figures.followUpsHit
              << " more hit by a fault left over), longest run " << figures.longestSeconds << " s; sequences: "
              << kSequenceNames[0] << " " << figures.sequences[0] << ", " << kSequenceNames[1] << " "
              << figures.sequences[1] << ", " << kSequenceNames[2] << " " << figures.sequences[2] << "\n";
}
