// program --offset over old content, stopped between the erase of a unit that
// holds bytes to keep and the end of that unit's rewrite: by a board that goes
// away, a reply missing, refused or cut short, or SIGINT. The moments are
// requests of a clean run of the same command (the simulated board's trace),
// the stop is triggered when the board serves that request.
//
// Whatever the outcome:
//   - success: the flash is the old content with the image at its address,
//     and no saved copy is left behind;
//   - SIGINT: the unit is finished first; exit 1, no copy left, every byte
//     outside the image unchanged;
//   - any other failure: every byte outside the image is unchanged or in the
//     file the message names, and the command the message names, run as
//     given, puts the whole unit back (with the image's bytes in it).
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/SimOptions.h"
#include "support/ProcessRunner.h"
#include "sim/BoardSim.h"

using namespace vetra::test;
namespace sim = vetra::sim;
namespace fs = std::filesystem;

namespace {

struct Part
{
    const char* name;
    std::array<std::uint8_t, 3> id;
    std::uint32_t capacity;
    std::uint32_t unit;                   // what --offset rewrites with --compat: a sector or a page
    std::uint32_t fastUnit;               // and on the fast sequence: an erase unit
    std::vector<std::string> modifying;   // trace events of commands that change the flash
    std::uint32_t imageAt, imageSize;     // both ends of the image inside units with bytes to keep
};

const Part kParts[] = {
    {"serial", {0x20, 0x20, 0x15}, 2048 * 1024, 64 * 1024, 64 * 1024, {"exec d8", "exec 02"}, 0x108000, 4096},
    {"page-buffer", {0x1F, 0x26, 0x00}, 2048 * 1024, 512, 4096, {"exec 83", "exec 50"}, 0x10F80, 700},
};

const std::vector<std::string> kSequences[] = {{"--compat"}, {"--pipeline=1"}, {}};

// How the run is stopped at the chosen request.
struct Stop
{
    const char* name;
    bool signal;            // SIGINT when the board serves the request
    sim::FaultKind fault;   // otherwise this fault spoils its reply
};

const Stop kStops[] = {
    {"SIGINT", true, sim::FaultKind::Silent},
    {"hangup", false, sim::FaultKind::Hangup},
    {"silent", false, sim::FaultKind::Silent},
    {"errflag", false, sim::FaultKind::ErrFlag},
    {"short", false, sim::FaultKind::Short},
};

bool HasEvent(const sim::TraceEntry& entry, const std::vector<std::string>& prefixes)
{
    for (const std::string& event : entry.events)
        for (const std::string& prefix : prefixes)
            if (event.rfind(prefix, 0) == 0)
                return true;
    return false;
}

// Requests between the first command that changes the flash and shortly after
// the last (the read-back of the unit): the first two, the middle, the last and
// a few after it.
std::vector<std::uint64_t> Moments(const std::vector<sim::TraceEntry>& trace, const Part& part)
{
    std::uint64_t first = 0, last = 0;
    for (const sim::TraceEntry& entry : trace) {
        if (!HasEvent(entry, part.modifying))
            continue;
        if (first == 0)
            first = entry.index;
        last = entry.index;
    }
    if (first == 0)
        return {};
    return {first, first + 1, (first + last) / 2, last, last + 2, last + 40};
}

struct Run
{
    ProcessResult result;
    std::vector<std::uint8_t> flash;
};

struct Rig
{
    TempDir dir;
    std::string port = dir / "COM3";
    std::string image = dir / "image.bin";
    std::string state = dir / "state";

    ProcessResult Tool(const std::vector<std::string>& args, std::atomic<pid_t>* pid = nullptr) const
    {
        ProcessOptions options;
        options.timeout = std::chrono::seconds(60);
        options.setEnv = {{"XDG_STATE_HOME", state}};
        if (pid)
            options.onStart = [pid](pid_t started) { pid->store(started); };
        return RunProcess(VETRA_FLASH_EXE, args, options);
    }

    std::vector<std::string> Command(const std::vector<std::string>& sequence, const Part& part) const
    {
        std::vector<std::string> args = sequence;
        for (const std::string& arg : {std::string("-q"), std::string("-p"), port, std::string("program"),
                                       std::string("--offset"), std::to_string(part.imageAt), image})
            args.push_back(arg);
        return args;
    }

    std::vector<std::string> SavedFiles() const
    {
        std::vector<std::string> files;
        if (fs::exists(state))
            for (const auto& entry : fs::recursive_directory_iterator(state))
                if (entry.is_regular_file())
                    files.push_back(entry.path().string());
        return files;
    }
};

// The saved file and the command in a message "... is saved in FILE; 'vetra-flash ARGS' puts it back".
bool NamedRestore(const std::string& message, std::string& file, std::vector<std::string>& args)
{
    const std::string saved = " is saved in ";
    const std::size_t at = message.find(saved);
    const std::size_t quote = message.find("'vetra-flash ", at);
    const std::size_t end = message.find("' puts it back", quote);
    if (at == std::string::npos || quote == std::string::npos || end == std::string::npos)
        return false;
    file = message.substr(at + saved.size(), message.find(';', at) - at - saved.size());
    std::istringstream words(message.substr(quote + 13, end - quote - 13));
    args.clear();
    for (std::string word; words >> word;)
        args.push_back(word);
    return true;
}

} // namespace

class KeptBytes : public ::testing::TestWithParam<std::tuple<int, int>>
{
};

TEST_P(KeptBytes, StoppedBetweenEraseAndRewriteLosesNoByteOutsideTheImage)
{
    int stoppedWithCopy = 0, interrupted = 0;
    const Part& part = kParts[std::get<0>(GetParam())];
    {
        {
            const std::vector<std::string>& sequence = kSequences[std::get<1>(GetParam())];
            Rig rig;
            std::vector<unsigned char> image(part.imageSize);
            std::mt19937 random(5);
            for (auto& byte : image)
                byte = static_cast<unsigned char>(random());
            WriteBytes(rig.image, image);
            std::vector<std::uint8_t> old(part.capacity);
            for (auto& byte : old)
                byte = static_cast<std::uint8_t>(random());
            std::vector<std::uint8_t> wanted = old;
            std::copy(image.begin(), image.end(), wanted.begin() + part.imageAt);
            const std::string where = std::string(part.name) + " " + (sequence.empty() ? "default" : sequence[0]);
            const std::uint32_t unit = !sequence.empty() && sequence[0] == "--compat" ? part.unit : part.fastUnit;

            std::vector<std::uint64_t> moments;
            {
                sim::Options options;
                options.chipId = part.id;
                options.linkPath = rig.port;
                sim::BoardSim board(vetra::test::ForTests(options));
                board.SetFlash(old);
                board.Start();
                const ProcessResult clean = rig.Tool(rig.Command(sequence, part));
                ASSERT_EQ(clean.exitCode, 0) << where << clean.out << clean.err;
                ASSERT_EQ(board.Flash(), wanted) << where;
                EXPECT_TRUE(rig.SavedFiles().empty()) << where;
                moments = Moments(board.Trace(), part);
                ASSERT_FALSE(moments.empty()) << where;
            }

            for (const std::uint64_t moment : moments) {
                for (const Stop& stop : kStops) {
                    SCOPED_TRACE(where + ", " + stop.name + " at request " + std::to_string(moment));
                    fs::remove_all(rig.state);
                    std::atomic<pid_t> tool{0};
                    sim::Options options;
                    options.chipId = part.id;
                    options.linkPath = rig.port;
                    if (stop.signal)
                        options.onRequest = [&, moment](std::uint64_t index) {
                            if (index == moment && tool.load() > 0)
                                kill(tool.load(), SIGINT);
                        };
                    else
                        options.faults.push_back({stop.fault, moment});
                    sim::BoardSim board(vetra::test::ForTests(options));
                    board.SetFlash(old);
                    board.Start();
                    const ProcessResult run = rig.Tool(rig.Command(sequence, part), &tool);
                    const std::string said = run.out + run.err;
                    ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1) << said;
                    const std::vector<std::uint8_t> flash = board.Flash();
                    if (run.exitCode == 0) {
                        EXPECT_EQ(flash, wanted) << "success over a wrong flash\n" << said;
                        EXPECT_TRUE(rig.SavedFiles().empty()) << said;
                        continue;
                    }
                    std::string file;
                    std::vector<std::string> restore;
                    const bool named = NamedRestore(run.err, file, restore);
                    if (stop.signal) {
                        ++interrupted;
                        EXPECT_NE(run.err.find("interrupted by SIGINT"), std::string::npos) << said;
                        EXPECT_FALSE(named) << "an interrupt finishes the unit first\n" << said;
                        EXPECT_TRUE(rig.SavedFiles().empty()) << said;
                    }
                    std::vector<std::uint8_t> copy;
                    std::uint32_t unitFirst = 0;
                    if (named) {
                        ++stoppedWithCopy;
                        ASSERT_TRUE(fs::exists(file)) << said;
                        EXPECT_EQ(rig.SavedFiles(), std::vector<std::string>{file}) << said;
                        copy = ReadBytes(file);
                        ASSERT_EQ(copy.size(), unit) << said;
                        ASSERT_GE(restore.size(), 5u) << said;
                        const auto offset = std::find(restore.begin(), restore.end(), "--offset");
                        ASSERT_TRUE(offset != restore.end() && offset + 1 != restore.end()) << said;
                        unitFirst = static_cast<std::uint32_t>(std::stoul(offset[1], nullptr, 0));
                        EXPECT_EQ(unitFirst % unit, 0u) << said;
                    } else {
                        EXPECT_TRUE(rig.SavedFiles().empty()) << said;
                    }
                    // Every byte outside the image: unchanged, or in the copy.
                    for (std::uint32_t i = 0; i < part.capacity; ++i) {
                        if (i >= part.imageAt && i < part.imageAt + part.imageSize)
                            continue;
                        const bool inCopy = named && i >= unitFirst && i < unitFirst + unit &&
                                            copy[i - unitFirst] == old[i];
                        if (flash[i] != old[i] && !inCopy) {
                            ADD_FAILURE() << "byte " << i << " lost: " << int(flash[i]) << " for " << int(old[i])
                                          << "\n" << said;
                            break;
                        }
                    }
                    if (!named)
                        continue;
                    // The named command, as given, puts the whole unit back.
                    for (std::uint32_t i = 0; i < unit; ++i)
                        ASSERT_EQ(copy[i], wanted[unitFirst + i]) << "the copy's byte " << i << "\n" << said;
                    // The command names the device the run used. After a hang-up the
                    // simulated board serves a new pseudo-terminal, and the old number
                    // may belong to another test's board by now: the port is the link
                    // that follows the board; the rest is run as named.
                    const auto portArg = std::find(restore.begin(), restore.end(), "-p");
                    ASSERT_TRUE(portArg != restore.end() && portArg + 1 != restore.end()) << said;
                    portArg[1] = rig.port;
                    const ProcessResult put = rig.Tool(restore);
                    ASSERT_EQ(put.exitCode, 0) << put.out << put.err;
                    const std::vector<std::uint8_t> back = board.Flash();
                    for (std::uint32_t i = 0; i < part.capacity; ++i) {
                        const bool inImage = i >= part.imageAt && i < part.imageAt + part.imageSize;
                        const bool inUnit = i >= unitFirst && i < unitFirst + unit;
                        if ((inUnit || !inImage) && back[i] != wanted[i]) {
                            ADD_FAILURE() << "after the named command byte " << i << " is " << int(back[i]);
                            break;
                        }
                    }
                }
            }
        }
    }
    // Both outcomes were reached: stops that left a copy, interrupts that finished the unit.
    EXPECT_GT(stoppedWithCopy, 0);
    EXPECT_GT(interrupted, 0);
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<int, int>>& info)
{
    static const char* const kSequenceNames[] = {"compat", "pipeline1", "default"};
    return std::string(std::get<0>(info.param) == 0 ? "serial" : "pagebuffer") + "_" +
           kSequenceNames[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(PartsAndSequences, KeptBytes,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1, 2)), CaseName);

// Where the bytes to keep cannot be saved (the state folder cannot be made:
// a file stands in its place), the unit holding them is not erased: the run
// fails before touching it, says why and that nothing was erased.
TEST(KeptBytesNowhere, AUnitWhoseBytesCannotBeSavedIsNotErased)
{
    for (const Part& part : kParts) {
        SCOPED_TRACE(part.name);
        Rig rig;
        WriteBytes(rig.state, {0x00});  // a file where the state folder would go
        WriteBytes(rig.image, std::vector<unsigned char>(part.imageSize, 0x5A));
        std::vector<std::uint8_t> old(part.capacity);
        std::mt19937 random(7);
        for (auto& byte : old)
            byte = static_cast<std::uint8_t>(random());
        sim::Options options;
        options.chipId = part.id;
        options.linkPath = rig.port;
        sim::BoardSim board(vetra::test::ForTests(options));
        board.SetFlash(old);
        board.Start();
        const ProcessResult run = rig.Tool(rig.Command({"--compat"}, part));
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("the bytes to keep around the image could not be saved before erasing (cannot "
                               "create " + rig.state + "/vetra-flash"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("nothing was erased, the flash is unchanged"), std::string::npos) << run.err;
        EXPECT_EQ(board.Flash(), old);
    }
}

// The way back a failure names runs exactly as printed, for a unit at 0 too,
// whose saved content holds no FPGA sync word; and it says the unit was
// erased only when it was: over an erased flash nothing is.
TEST(KeptBytesWayBack, TheNamedCommandRunsAsPrintedForTheUnitAtZero)
{
    const Part& part = kParts[0];
    const struct
    {
        const char* name;
        std::vector<std::string> sequence;
        bool blank;       // the flash erased before the run
        const char* says; // how the message names the unit's state
    } cases[] = {
        {"old content, --compat", {"--compat"}, false, "0x000000-0x00FFFF was erased and not written back whole"},
        {"old content, default", {}, false, "0x000000-0x00FFFF was erased and not written back whole"},
        {"erased flash, default", {}, true, "0x000000-0x00FFFF was not written back whole"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::mt19937 random(3);
        std::vector<unsigned char> image(4096);
        for (auto& byte : image)
            byte = static_cast<unsigned char>(random());
        WriteBytes(rig.image, image);
        std::vector<std::uint8_t> old(part.capacity, 0xFF);
        if (!c.blank)
            for (auto& byte : old)
                byte = static_cast<std::uint8_t>(random());
        std::vector<std::uint8_t> wanted = old;
        std::copy(image.begin(), image.end(), wanted.begin() + 0x1000);
        std::vector<std::string> args = c.sequence;
        for (const char* arg : {"-q", "-p"})
            args.push_back(arg);
        for (const std::string& arg : {rig.port, std::string("program"), std::string("--offset"),
                                       std::string("0x1000"), rig.image})
            args.push_back(arg);

        // The request in the middle of the unit's rewrite, from a clean run.
        std::uint64_t moment = 0;
        {
            sim::Options options;
            options.chipId = part.id;
            options.linkPath = rig.port;
            sim::BoardSim board(vetra::test::ForTests(options));
            board.SetFlash(old);
            board.Start();
            const ProcessResult clean = rig.Tool(args);
            ASSERT_EQ(clean.exitCode, 0) << clean.out << clean.err;
            const std::vector<std::uint64_t> moments = Moments(board.Trace(), part);
            ASSERT_FALSE(moments.empty());
            moment = moments[2];
        }
        fs::remove_all(rig.state);
        sim::Options options;
        options.chipId = part.id;
        options.linkPath = rig.port;
        options.faults.push_back({sim::FaultKind::Hangup, moment});
        sim::BoardSim board(vetra::test::ForTests(options));
        board.SetFlash(old);
        board.Start();
        const ProcessResult run = rig.Tool(args);
        ASSERT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.err.find(std::string(c.says) + "; its content"), std::string::npos) << run.err;
        std::string file;
        std::vector<std::string> restore;
        ASSERT_TRUE(NamedRestore(run.err, file, restore)) << run.err;
        const ProcessResult put = rig.Tool(restore);
        ASSERT_EQ(put.exitCode, 0) << put.out << put.err;
        EXPECT_EQ(board.Flash(), wanted);
    }
}

// A byte to keep that reads wrong once (the packets carry no checksum) is not
// written back as read: the bytes kept are read again and used only once two
// reads agree. The misread byte just before the image, at the start of its
// unit, or just after it; either part kind and sequence.
TEST(KeptBytesMisread, AByteReadWrongOnceIsWrittenBackAsItWas)
{
    for (const Part& part : kParts) {
        for (const std::vector<std::string>& sequence : kSequences) {
            const std::uint32_t unit = !sequence.empty() && sequence[0] == "--compat" ? part.unit : part.fastUnit;
            const std::uint32_t end = part.imageAt + part.imageSize;
            for (const std::uint32_t misread : {part.imageAt - 1, part.imageAt / unit * unit, end, end + 100}) {
                SCOPED_TRACE(std::string(part.name) + " " + (sequence.empty() ? "default" : sequence[0]) +
                             ", misread at " + std::to_string(misread));
                Rig rig;
                std::mt19937 random(misread);
                std::vector<unsigned char> image(part.imageSize);
                for (auto& byte : image)
                    byte = static_cast<unsigned char>(random());
                WriteBytes(rig.image, image);
                std::vector<std::uint8_t> old(part.capacity);
                for (auto& byte : old)
                    byte = static_cast<std::uint8_t>(random());
                std::vector<std::uint8_t> wanted = old;
                std::copy(image.begin(), image.end(), wanted.begin() + part.imageAt);
                sim::Options options;
                options.chipId = part.id;
                options.linkPath = rig.port;
                options.flipsOnce = {misread};
                sim::BoardSim board(vetra::test::ForTests(options));
                board.SetFlash(old);
                board.Start();
                const ProcessResult run = rig.Tool(rig.Command(sequence, part));
                EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
                EXPECT_EQ(board.OnceFlipsRead(), 1u);
                const std::vector<std::uint8_t> flash = board.Flash();
                EXPECT_EQ(int(flash[misread]), int(old[misread]));
                EXPECT_TRUE(flash == wanted);
                EXPECT_TRUE(rig.SavedFiles().empty());
            }
        }
    }
}

// A second Ctrl-C while a kept unit is rewritten (after the first, held back
// until the unit is whole) ends the run at once; its last line names the
// saved copy and the command that puts it back, and that command does.
TEST(KeptBytesAbruptEnd, ASecondSignalMidRewriteNamesTheSavedCopy)
{
    const Part& part = kParts[0];
    Rig rig;
    std::mt19937 random(11);
    std::vector<unsigned char> image(part.imageSize);
    for (auto& byte : image)
        byte = static_cast<unsigned char>(random());
    WriteBytes(rig.image, image);
    std::vector<std::uint8_t> old(part.capacity);
    for (auto& byte : old)
        byte = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> wanted = old;
    std::copy(image.begin(), image.end(), wanted.begin() + part.imageAt);
    // A board with the chip's own times: the sector's erase alone keeps the
    // chip busy 0.6 s, so a second signal 550 ms after the first (past the
    // 500 ms in which it would count as the same stop) comes mid-rewrite.
    sim::Options options;
    options.chipId = part.id;
    options.linkPath = rig.port;
    options.timing = sim::Timing::Real;
    options.exchangeDelay = std::chrono::microseconds(200);
    std::uint64_t erase = 0;
    {
        sim::BoardSim board(vetra::test::ForTests(options));
        board.SetFlash(old);
        board.Start();
        const ProcessResult clean = rig.Tool(rig.Command({"--compat"}, part));
        ASSERT_EQ(clean.exitCode, 0) << clean.out << clean.err;
        const std::vector<std::uint64_t> moments = Moments(board.Trace(), part);
        ASSERT_FALSE(moments.empty());
        erase = moments[0];
    }
    fs::remove_all(rig.state);
    std::atomic<pid_t> tool{0};
    std::chrono::steady_clock::time_point first{};
    bool second = false;
    options.onRequest = [&](std::uint64_t index) {
        const pid_t pid = tool.load();
        if (pid <= 0)
            return;
        if (index == erase) {
            first = std::chrono::steady_clock::now();
            kill(pid, SIGINT);
        } else if (index > erase && !second && std::chrono::steady_clock::now() - first > std::chrono::milliseconds(550)) {
            second = true;
            kill(pid, SIGINT);
        }
    };
    sim::BoardSim board(vetra::test::ForTests(options));
    board.SetFlash(old);
    board.Start();
    const ProcessResult run = rig.Tool(rig.Command({"--compat"}, part), &tool);
    board.Stop();
    ASSERT_TRUE(second) << "the rewrite ended before the second signal\n" << run.out << run.err;
    EXPECT_EQ(run.killedBy, SIGINT) << run.out << run.err;
    EXPECT_NE(run.err.find("vetra-flash: ended at once by another signal while 0x100000-0x10FFFF was being "
                           "rewritten; its content (the bytes kept around the image and the image's own) is "
                           "saved in "),
              std::string::npos)
        << run.err;
    std::string file;
    std::vector<std::string> restore;
    ASSERT_TRUE(NamedRestore(run.err, file, restore)) << run.err;
    ASSERT_TRUE(fs::exists(file)) << run.err;
    EXPECT_EQ(rig.SavedFiles(), std::vector<std::string>{file});

    options.onRequest = nullptr;
    sim::BoardSim after(vetra::test::ForTests(options));
    after.SetFlash(board.Flash());
    after.Start();
    const ProcessResult put = rig.Tool(restore);
    ASSERT_EQ(put.exitCode, 0) << put.out << put.err;
    EXPECT_TRUE(after.Flash() == wanted);
}
