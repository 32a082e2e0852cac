// A randomized fault campaign: vetra-flash runs one of its commands on the
// simulated board (in this process, over its pty) over old flash content (or
// an erased one, or one erased only in stretches):
// program, program --offset, program with several images (ADDR FILE pairs,
// some sharing an erase unit) and with an Intel HEX file of several sections,
// erase (a range or the whole part), dump, detect, unprotect (a serial part with its block protection set). Each run has a
// random part, a random command sequence (--compat, --pipeline=1, 2 or 4, the
// default), while the board spoils replies at random request numbers (no
// reply, error flag, bad marker, a reply cut short, a garbled byte, a
// hang-up, a reply 300 ms late) and SIGINT comes when the board serves a random request. A
// garbled byte is used on program only: inside a reply's data it cannot be
// told from the flash's own, and only program reads back everything it
// wrote (the runs that keep bytes around their images write back what they
// read). On the runs that keep bytes around what they write, a byte to keep
// may also read wrong on its first read only.
// Properties:
//   - every run ends within its bound, with exit code 0 or 1, never by a signal;
//   - a run that reports success did exactly what the command promises: the
//     flash holds the image (at its address, the rest unchanged), the range
//     is erased and nothing else changed, the dump file holds the flash, the
//     chip was named, the protection bits are clear;
//   - any run leaves every byte it was not asked to change unchanged; a
//     failed program --offset (or of several images) leaves every byte
//     outside the images unchanged or in the file its message names;
//   - a run whose faults all missed (and no signal) succeeds;
//   - after an interrupted run, the next run of the same command succeeds
//     (unless a fault the interrupted run did not reach hits it) and never
//     reports a false success.
// The campaign fails when no fault fired or no run failed, as a campaign that
// tests nothing would pass.
//
// Seeded and reproducible: VETRA_CAMPAIGN_SEED (default 14) and
// VETRA_CAMPAIGN_RUNS (default 100); every run has its own seed, printed with
// any failure, and VETRA_CAMPAIGN_RUN_SEED=<it> repeats that run alone (the
// interrupt comes at the same request). The figures are printed at the end.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "McsText.h"
#include "support/SimOptions.h"
#include "support/ProcessRunner.h"
#include "support/TestParts.h"
#include "sim/BoardSim.h"

using namespace vetra::test;
namespace sim = vetra::sim;
namespace fs = std::filesystem;

namespace {

constexpr double kRunBoundSeconds = 30;  // no run may take longer

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

// The parts: tests/support/TestParts.h. An erase range rounds out to an erase
// unit; with --compat program --offset rewrites a serial part's sectors and a
// page-buffer part's pages (by default, erase units); a serial part's
// whole-part erase is one chip erase.
using PartRow = TestPart;

std::uint32_t CompatWriteUnit(const PartRow& part) { return part.serial ? part.eraseUnit : part.pageSize; }

const sim::FaultKind kKinds[] = {sim::FaultKind::Silent, sim::FaultKind::ErrFlag, sim::FaultKind::BadMark,
                                 sim::FaultKind::Short,  sim::FaultKind::Short,   sim::FaultKind::Garble,
                                 sim::FaultKind::Garble, sim::FaultKind::Hangup, sim::FaultKind::Late};

const char* KindName(sim::FaultKind kind)
{
    switch (kind) {
    case sim::FaultKind::Silent: return "silent";
    case sim::FaultKind::ErrFlag: return "errflag";
    case sim::FaultKind::BadMark: return "badmark";
    case sim::FaultKind::Short: return "short";
    case sim::FaultKind::Garble: return "garble";
    case sim::FaultKind::Hangup: return "hangup";
    case sim::FaultKind::Late: return "late";
    }
    return "?";
}

// The command sequences a run may use: vetra-flash's options for each.
// --compat: the dialog's, one request at a time; --pipeline=N: the fast
// sequence with N requests in flight; none: the fast one with the default.
const std::vector<std::string> kSequences[] = {{"--compat"}, {"--pipeline=1"}, {"--pipeline=2"}, {"--pipeline=4"}, {}};
const char* const kSequenceNames[] = {"--compat", "--pipeline=1", "--pipeline=2", "--pipeline=4", "default"};
constexpr std::size_t kSequenceCount = std::size(kSequences);

enum class Command { Program, ProgramAt, Erase, EraseAll, Dump, Detect, Unprotect, ProgramPairs, ProgramHex };
const char* const kCommandNames[] = {"program", "program --offset", "erase --offset --size", "erase",
                                     "dump", "detect", "unprotect", "program ADDR FILE...", "program .mcs"};
constexpr std::size_t kCommandCount = std::size(kCommandNames);

struct Figures
{
    int runs = 0;
    int faultsPlanned = 0;
    int faultsFired = 0;
    int misreadsPlanned = 0;    // kept bytes that read wrong on their first read
    int misreadsFired = 0;      // ... and were read
    int successes = 0;
    int failures = 0;
    int falseSuccesses = 0;
    int lostBytes = 0;          // bytes a run changed that it had no business changing, and kept nowhere
    int keptInFile = 0;         // failed --offset or several-image runs whose message named a file with the bytes
    int interrupted = 0;
    int fellBack = 0;           // runs that went on one request at a time after a lost reply
    int cameBack = 0;           // ... and later back to requests in flight
    int followUps = 0;          // runs after an interrupted one, no fault hitting them
    int followUpsHit = 0;       // ... hit by a fault the interrupted run had not reached
    double longestSeconds = 0;
    int sequences[kSequenceCount] = {};
    int commands[kCommandCount] = {};
    int commandFailures[kCommandCount] = {};
};

// One run of a campaign case: what the command is asked to do.
struct Job
{
    Command command;
    std::uint32_t first = 0, size = 0;  // the image's place, the range erased or dumped
    std::string image, dump, state;     // files
    // ProgramPairs and ProgramHex: the images (or sections) and their files.
    std::vector<McsSection> images;
    std::vector<std::string> imageFiles;
};

bool SeveralImages(Command command)
{
    return command == Command::ProgramPairs || command == Command::ProgramHex;
}

std::vector<std::string> Arguments(const Job& job, const std::string& port, int sequence)
{
    std::vector<std::string> args = kSequences[sequence];
    args.insert(args.end(), {"-q", "-p", port});
    switch (job.command) {
    // --force: the image is data, not a configuration the FPGA could start from.
    case Command::Program: args.insert(args.end(), {"program", "--raw", "--force", job.image}); break;
    case Command::ProgramAt:
        args.insert(args.end(), {"program", "--raw", "--force", "--offset", std::to_string(job.first), job.image});
        break;
    case Command::Erase:
        args.insert(args.end(), {"erase", "--offset", std::to_string(job.first), "--size", std::to_string(job.size)});
        break;
    case Command::EraseAll: args.push_back("erase"); break;
    case Command::Dump:
        args.insert(args.end(), {"dump", "--offset", std::to_string(job.first), "--size", std::to_string(job.size), job.dump});
        break;
    case Command::Detect: args.push_back("detect"); break;
    case Command::Unprotect: args.push_back("unprotect"); break;
    case Command::ProgramPairs:
        args.insert(args.end(), {"program", "--raw", "--force"});
        for (std::size_t i = 0; i < job.images.size(); ++i)
            args.insert(args.end(), {std::to_string(job.images[i].address), job.imageFiles[i]});
        break;
    case Command::ProgramHex: args.insert(args.end(), {"program", "--force", job.image}); break;
    }
    return args;
}

struct RunOutcome
{
    ProcessResult result;
    double seconds = 0;
};

// Runs the job; SIGINT when the board serves request `interruptAt` (0: never).
RunOutcome RunJob(const Job& job, const std::string& port, int sequence, std::atomic<pid_t>& tool)
{
    ProcessOptions options;
    options.timeout = std::chrono::seconds(90);
    options.setEnv = {{"XDG_STATE_HOME", job.state}};
    options.onStart = [&](pid_t pid) { tool.store(pid); };
    const auto start = std::chrono::steady_clock::now();
    RunOutcome outcome;
    outcome.result = RunProcess(VETRA_FLASH_EXE, Arguments(job, port, sequence), options);
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    tool.store(0);
    return outcome;
}

// The file a failed --offset run's message (its last "vetra-flash: " line) names
// as holding a unit's content, and that unit's first address.
bool NamedCopy(const std::string& said, std::string& file, std::uint32_t& first)
{
    const std::size_t error = said.rfind("vetra-flash: ");
    if (error == std::string::npos)
        return false;
    const std::string message = said.substr(error);
    const std::string saved = " is saved in ";
    const std::size_t at = message.find(saved);
    const std::size_t offset = message.find("program --offset ", at);
    if (at == std::string::npos || offset == std::string::npos)
        return false;
    file = message.substr(at + saved.size(), message.find(';', at) - at - saved.size());
    first = static_cast<std::uint32_t>(std::stoul(message.substr(offset + 17), nullptr, 0));
    return true;
}

// What the command promises, and what any run of it must leave. `flash`
// after the run, `old` before it, `out` the run's standard output and error.
struct Verdict
{
    bool promiseKept = true;     // for a success: exactly what the command promised
    std::uint32_t lost = 0;      // bytes changed that the command may not change, kept nowhere
    bool keptInFile = false;
    std::string why;
};

Verdict Judge(const Job& job, const PartRow& part, int sequence, bool ok, const std::vector<std::uint8_t>& flash,
              const std::vector<std::uint8_t>& old, const std::vector<unsigned char>& image,
              const std::string& said)
{
    const std::uint32_t writeUnit = kSequenceNames[sequence] == std::string("--compat") ? CompatWriteUnit(part)
                                                                                        : part.eraseUnit;
    Verdict v;
    const auto note = [&](const std::string& what) {
        if (v.why.empty())
            v.why = what;
    };
    // [from, to): what the command may change; inside, what each byte must be on success.
    std::uint32_t from = 0, to = 0;
    std::function<bool(std::uint32_t, std::uint8_t)> promised = [](std::uint32_t, std::uint8_t) { return true; };
    switch (job.command) {
    case Command::Program:
        // The image from 0; what lies past it may be erased (the erase covers whole units).
        from = 0;
        to = part.capacity;
        promised = [&](std::uint32_t i, std::uint8_t b) { return i >= image.size() || b == image[i]; };
        break;
    case Command::ProgramAt: {
        from = job.first / writeUnit * writeUnit;
        to = (job.first + job.size + writeUnit - 1) / writeUnit * writeUnit;
        promised = [&](std::uint32_t i, std::uint8_t b) {
            return i >= job.first && i < job.first + job.size ? b == image[i - job.first] : b == old[i];
        };
        break;
    }
    case Command::Erase:
        from = job.first / part.eraseUnit * part.eraseUnit;
        to = std::min<std::uint32_t>(part.capacity,
                                     (job.first + job.size + part.eraseUnit - 1) / part.eraseUnit * part.eraseUnit);
        promised = [](std::uint32_t, std::uint8_t b) { return b == 0xFF; };
        break;
    case Command::EraseAll:
        from = 0;
        to = part.capacity;
        promised = [](std::uint32_t, std::uint8_t b) { return b == 0xFF; };
        break;
    case Command::Dump:
    case Command::Detect:
    case Command::Unprotect:
    case Command::ProgramPairs:
    case Command::ProgramHex: break;
    }
    // Several images: the units they touch may change; inside them each
    // image byte must be the image's and every other byte the old one.
    std::vector<int> imageByte;
    std::vector<bool> touched;
    if (SeveralImages(job.command)) {
        imageByte.assign(part.capacity, -1);
        touched.assign(part.capacity, false);
        for (const McsSection& section : job.images) {
            for (std::size_t k = 0; k < section.bytes.size(); ++k)
                imageByte[section.address + k] = section.bytes[k];
            const std::uint32_t end = section.address + static_cast<std::uint32_t>(section.bytes.size());
            for (std::uint32_t i = section.address / writeUnit * writeUnit;
                 i < std::min<std::uint32_t>(part.capacity, (end + writeUnit - 1) / writeUnit * writeUnit); ++i)
                touched[i] = true;
        }
        from = 0;
        to = part.capacity;
        promised = [&](std::uint32_t i, std::uint8_t b) {
            return imageByte[i] >= 0 ? b == imageByte[i] : b == old[i];
        };
    }
    const auto outsideImages = [&](std::uint32_t i) {
        return SeveralImages(job.command) ? imageByte[i] < 0 : !(i >= job.first && i < job.first + job.size);
    };
    const bool keepsAround = job.command == Command::ProgramAt || SeveralImages(job.command);
    // A failed --offset: bytes outside the image may be in the file it names.
    std::string copyFile;
    std::uint32_t copyFirst = 0;
    std::vector<unsigned char> copy;
    if (!ok && keepsAround && NamedCopy(said, copyFile, copyFirst)) {
        if (fs::exists(copyFile)) {
            copy = ReadBytes(copyFile);
            v.keptInFile = true;
        } else {
            note("the message names " + copyFile + ", which does not exist");
        }
    }
    for (std::uint32_t i = 0; i < part.capacity; ++i) {
        const bool inside = SeveralImages(job.command) ? bool(touched[i]) : i >= from && i < to;
        if (ok && inside && !promised(i, flash[i])) {
            v.promiseKept = false;
            note("byte " + std::to_string(i) + " is " + std::to_string(flash[i]) + " after a success");
        }
        if (flash[i] == old[i])
            continue;
        if (!inside) {
            ++v.lost;
            note("byte " + std::to_string(i) + " outside what the command touches changed");
            continue;
        }
        if (keepsAround && !ok && outsideImages(i)) {
            const bool inCopy = i >= copyFirst && i - copyFirst < copy.size() && copy[i - copyFirst] == old[i];
            if (!inCopy) {
                ++v.lost;
                note("byte " + std::to_string(i) + " outside the image changed and is in no named file");
            }
        }
    }
    if (ok && job.command == Command::Dump) {
        const std::vector<unsigned char> want(old.begin() + job.first, old.begin() + job.first + job.size);
        if (!fs::exists(job.dump) || ReadBytes(job.dump) != want) {
            v.promiseKept = false;
            note("the dump file differs from the flash");
        }
    }
    if (!ok && job.command == Command::Dump && fs::exists(job.dump)) {
        v.promiseKept = false;
        note("a failed dump left " + job.dump);
    }
    if (ok && job.command == Command::Detect) {
        char id[16];
        std::snprintf(id, sizeof id, "%02X %02X %02X", part.id[0], part.id[1], part.id[2]);
        if (said.find(std::string("Identification: ") + id) == std::string::npos) {
            v.promiseKept = false;
            note("detect did not name the chip");
        }
    }
    if (ok && job.command == Command::Unprotect &&
        said.find("Status register: 0x00 (no block protection)") == std::string::npos) {
        v.promiseKept = false;
        note("unprotect did not read back a clear status register");
    }
    return v;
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

    const PartRow& part = kTestParts[uniform(0, std::size(kTestParts) - 1)];
    Job job;
    job.command = static_cast<Command>(uniform(0, kCommandCount - 1));
    if (job.command == Command::Unprotect && !part.serial)
        job.command = Command::Detect;
    if (job.command == Command::EraseAll && part.capacity > 256 * 1024 && !part.serial)
        job.command = Command::Erase;  // a unit-by-unit erase of a large part is too long a run
    const int sequence = static_cast<int>(uniform(0, kSequenceCount - 1));

    // Old content all over the part (twice as likely), an erased part, or old
    // content with the first 1 KiB of every 4 KiB erased (a unit that reads
    // erased at its start but is not erased throughout).
    std::vector<std::uint8_t> old(part.capacity);
    const std::uint64_t shape = uniform(0, 3);
    for (std::size_t i = 0; i < old.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(random());
        old[i] = shape == 2 || (shape == 3 && i % 4096 < 1024) ? std::uint8_t{0xFF} : byte;
    }
    const std::uint32_t limit = std::min<std::uint32_t>(part.capacity, 32 * 1024);
    const auto randomSize = [&] {
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>(limit, 1 + uniform(0, (std::uint64_t{1} << uniform(0, 15)) - 1)));
    };
    std::vector<unsigned char> image;
    switch (job.command) {
    case Command::Program:
    case Command::ProgramAt:
        job.size = randomSize();
        job.first = job.command == Command::Program ? 0 : static_cast<std::uint32_t>(uniform(0, part.capacity - job.size));
        image.resize(job.size);
        for (auto& byte : image)
            byte = static_cast<unsigned char>(random());
        break;
    case Command::Erase:
    case Command::Dump:
        job.size = randomSize();
        job.first = static_cast<std::uint32_t>(uniform(0, part.capacity - job.size));
        break;
    case Command::ProgramPairs:
    case Command::ProgramHex: {
        // Two or three images apart (a HEX file: one to three sections); each
        // after the first lies just past the one before half of the time, in
        // the same erase unit or the next.
        const std::size_t count = job.command == Command::ProgramPairs ? uniform(2, 3) : uniform(1, 3);
        for (std::size_t tries = 0; job.images.size() < count && tries < 50; ++tries) {
            const std::uint32_t size = std::max<std::uint32_t>(1, randomSize() / 2);
            std::uint32_t address = static_cast<std::uint32_t>(uniform(0, part.capacity - size));
            if (!job.images.empty() && uniform(0, 1) == 0) {
                const McsSection& last = job.images.back();
                address = last.address + static_cast<std::uint32_t>(last.bytes.size()) +
                          static_cast<std::uint32_t>(uniform(1, 600));
                if (address + size > part.capacity)
                    continue;
            }
            const bool clash = std::any_of(job.images.begin(), job.images.end(), [&](const McsSection& other) {
                return address < other.address + other.bytes.size() + 1 && other.address < address + size + 1;
            });
            if (clash)
                continue;
            McsSection section{address, std::vector<unsigned char>(size)};
            for (auto& byte : section.bytes)
                byte = static_cast<unsigned char>(random());
            job.images.push_back(std::move(section));
        }
        for (const McsSection& section : job.images)
            job.size += static_cast<std::uint32_t>(section.bytes.size());
        break;
    }
    default: break;
    }

    // Requests a clean run takes, roughly: faults and the interrupt are spread over them.
    std::uint64_t requests = 0;
    switch (job.command) {
    case Command::Program: requests = 300 + (job.size / 256 + 1) * 20 + job.size / 32; break;
    case Command::ProgramAt: requests = 60 + CompatWriteUnit(part) / 8 + (job.size / 256 + 1) * 20 + job.size / 16; break;
    case Command::Erase: requests = 40 + (job.size / part.eraseUnit + 2) * 20; break;
    case Command::EraseAll: requests = 40 + (part.serial ? 20 : part.capacity / part.eraseUnit * 20); break;
    case Command::Dump: requests = 30 + job.size / 32; break;
    case Command::Detect: requests = 25; break;
    case Command::Unprotect: requests = 40; break;
    case Command::ProgramPairs:
    case Command::ProgramHex:
        requests = 60;
        for (const McsSection& section : job.images)
            requests += CompatWriteUnit(part) / 8 + (section.bytes.size() / 256 + 1) * 20 + section.bytes.size() / 16;
        break;
    }
    sim::Options options;
    options.chipId = part.id;
    options.timing = sim::Timing::Fast;
    options.traceLimit = 0;
    if (job.command == Command::Unprotect)
        options.blockProtect = static_cast<std::uint8_t>(uniform(1, 7));
    const int faultCount = static_cast<int>(uniform(0, 3));
    std::vector<std::uint64_t> faultAt;
    for (int i = 0; i < faultCount; ++i) {
        sim::Fault fault{kKinds[uniform(0, std::size(kKinds) - 1)], uniform(1, requests)};
        // A garbled byte inside a reply's data cannot be told from the flash's
        // own (the packets carry no checksum; a USB link has its own): only a
        // command that reads back all it wrote meets it.
        if (fault.kind == sim::FaultKind::Garble && job.command != Command::Program)
            fault.kind = sim::FaultKind::BadMark;
        if (std::find(faultAt.begin(), faultAt.end(), fault.request) != faultAt.end())
            continue;
        options.faults.push_back(fault);
        faultAt.push_back(fault.request);
    }
    // A byte to keep that reads wrong once, drawn apart so that the other
    // draws of a run stay those of its seed.
    if (job.command == Command::ProgramAt || SeveralImages(job.command)) {
        std::mt19937_64 misread(runSeed ^ 0x6d697372656164ull);
        const std::uint32_t unit = kSequenceNames[sequence] == std::string("--compat") ? CompatWriteUnit(part)
                                                                                       : part.eraseUnit;
        // The bytes kept: those of the units the images touch that no image covers.
        std::vector<McsSection> placed = job.images;
        if (job.command == Command::ProgramAt)
            placed = {McsSection{job.first, std::vector<unsigned char>(job.size)}};
        std::vector<std::uint32_t> kept;
        for (std::uint32_t first = 0; first < part.capacity; first += unit) {
            const auto touches = [&](const McsSection& s) {
                return s.address < first + unit && s.address + s.bytes.size() > first;
            };
            if (std::none_of(placed.begin(), placed.end(), touches))
                continue;
            for (std::uint32_t i = first; i < first + unit; ++i) {
                const auto covers = [&](const McsSection& s) { return i >= s.address && i < s.address + s.bytes.size(); };
                if (std::none_of(placed.begin(), placed.end(), covers))
                    kept.push_back(i);
            }
        }
        if (!kept.empty() && misread() % 4 != 0)
            options.flipsOnce.push_back(kept[misread() % kept.size()]);
    }
    const bool interrupt = uniform(0, 9) < 3;
    const std::uint64_t interruptAt = interrupt ? uniform(1, requests) : 0;

    TempDir dir;
    job.image = dir / "image.bin";
    job.dump = dir / "dump.bin";
    job.state = dir / "state";
    WriteBytes(job.image, image);
    if (job.command == Command::ProgramHex) {
        job.image = dir / "image.mcs";
        const std::string text = McsText(job.images);
        WriteBytes(job.image, std::vector<unsigned char>(text.begin(), text.end()));
    }
    for (std::size_t i = 0; job.command == Command::ProgramPairs && i < job.images.size(); ++i) {
        job.imageFiles.push_back(dir / ("image" + std::to_string(i) + ".bin"));
        WriteBytes(job.imageFiles.back(), job.images[i].bytes);
    }
    options.linkPath = dir / "COM3";
    std::atomic<pid_t> tool{0};
    std::atomic<bool> signalled{false};
    options.onRequest = [&](std::uint64_t index) {
        const pid_t pid = tool.load();
        if (index == interruptAt && pid > 0) {
            kill(pid, SIGINT);
            signalled = true;
        }
    };
    sim::BoardSim board(vetra::test::ForTests(options));
    board.SetFlash(old);
    board.Start();

    const RunOutcome first = RunJob(job, options.linkPath, sequence, tool);
    const std::uint64_t served = board.RequestsServed();
    const auto fired = std::count_if(faultAt.begin(), faultAt.end(), [&](auto at) { return at <= served; });
    const bool wasSignalled = signalled;

    ++figures.runs;
    ++figures.sequences[sequence];
    ++figures.commands[static_cast<int>(job.command)];
    figures.faultsPlanned += static_cast<int>(faultAt.size());
    figures.faultsFired += static_cast<int>(fired);
    figures.misreadsPlanned += static_cast<int>(options.flipsOnce.size());
    figures.misreadsFired += static_cast<int>(board.OnceFlipsRead());
    figures.longestSeconds = std::max(figures.longestSeconds, first.seconds);
    if (wasSignalled)
        ++figures.interrupted;
    const std::string said = first.result.out + first.result.err;
    if (said.find("continuing one request at a time") != std::string::npos)
        ++figures.fellBack;
    if (said.find("back to requests in flight") != std::string::npos)
        ++figures.cameBack;

    std::string faults;
    for (const sim::Fault& fault : options.faults)
        faults += (faults.empty() ? "" : " ") + std::string(KindName(fault.kind)) + "@" + std::to_string(fault.request);
    for (const std::uint32_t address : options.flipsOnce)
        faults += (faults.empty() ? "" : " ") + std::string("misread-once@byte ") + std::to_string(address);
    const std::string what = std::string(kCommandNames[static_cast<int>(job.command)]) + " on part " +
                             std::to_string(part.id[0]) + ":" + std::to_string(part.id[1]) + ":" +
                             std::to_string(part.id[2]) + ", " + kSequenceNames[sequence] + ", at " +
                             std::to_string(job.first) + " size " + std::to_string(job.size) + ", " +
                             std::to_string(fired) + " of " + std::to_string(faultAt.size()) +
                             " faults fired (" + faults + "), " + (wasSignalled ? "SIGINT at request " + std::to_string(interruptAt) : "no signal") +
                             "\n" + first.result.out + first.result.err;
    EXPECT_FALSE(first.result.timedOut) << what;
    EXPECT_LT(first.seconds, kRunBoundSeconds) << what;
    EXPECT_EQ(first.result.killedBy, 0) << what;
    EXPECT_TRUE(first.result.exitCode == 0 || first.result.exitCode == 1) << what;
    const bool ok = first.result.exitCode == 0;
    const Verdict verdict = Judge(job, part, sequence, ok, board.Flash(), old, image, first.result.out + first.result.err);
    figures.lostBytes += static_cast<int>(verdict.lost);
    EXPECT_EQ(verdict.lost, 0u) << verdict.why << "\n" << what;
    if (verdict.keptInFile)
        ++figures.keptInFile;
    if (ok) {
        ++figures.successes;
        if (!verdict.promiseKept) {
            ++figures.falseSuccesses;
            ADD_FAILURE() << "reported success, but " << verdict.why << ": " << what;
        }
    } else {
        ++figures.failures;
        ++figures.commandFailures[static_cast<int>(job.command)];
        EXPECT_TRUE(verdict.promiseKept) << verdict.why << "\n" << what;
        EXPECT_FALSE(fired == 0 && !wasSignalled) << "failed with no fault fired and no signal: " << what;
    }

    if (wasSignalled && !ok && !verdict.keptInFile) {
        // The next run of the same command, without a signal, from the flash
        // as the interrupted one left it; a fault the first run did not
        // reach may hit it, and then it may fail, but only then.
        const std::vector<std::uint8_t> before = board.Flash();
        const std::uint64_t servedBefore = board.RequestsServed();
        const RunOutcome next = RunJob(job, options.linkPath, sequence, tool);
        const std::uint64_t servedNext = board.RequestsServed();
        const bool hit = std::any_of(faultAt.begin(), faultAt.end(),
                                     [&](auto at) { return at > servedBefore && at <= servedNext; });
        figures.longestSeconds = std::max(figures.longestSeconds, next.seconds);
        EXPECT_FALSE(next.result.timedOut) << what;
        EXPECT_TRUE(next.result.exitCode == 0 || next.result.exitCode == 1) << what;
        const Verdict again =
            Judge(job, part, sequence, next.result.exitCode == 0, board.Flash(), before, image, next.result.out + next.result.err);
        if (next.result.exitCode == 0 && !again.promiseKept) {
            ++figures.falseSuccesses;
            ADD_FAILURE() << "the run after an interrupted one reported success, but " << again.why << ": " << what;
        }
        if (hit) {
            ++figures.followUpsHit;
            figures.faultsFired += static_cast<int>(std::count_if(
                faultAt.begin(), faultAt.end(), [&](auto at) { return at > servedBefore && at <= servedNext; }));
            return;
        }
        ++figures.followUps;
        EXPECT_EQ(next.result.exitCode, 0) << "the run after an interrupted one failed: " << what << "\nnext:\n"
                                           << next.result.out << next.result.err;
    }
}

} // namespace

TEST(FaultCampaign, RandomFaultsAndInterruptionsNeverGiveAFalseSuccessOrLoseAByte)
{
    Figures figures;
    const std::uint64_t only = EnvNumber("VETRA_CAMPAIGN_RUN_SEED", 0);
    if (only) {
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
              << figures.faultsPlanned << " planned), " << figures.misreadsFired << " kept bytes read wrong once (of "
              << figures.misreadsPlanned << " planned), " << figures.successes << " successes, "
              << figures.failures << " failures, " << figures.falseSuccesses << " false successes, "
              << figures.lostBytes << " lost bytes, " << figures.keptInFile
              << " failed --offset or several-image runs with the bytes in the named file, " << figures.interrupted
              << " interrupted, " << figures.fellBack << " fell back to one request at a time ("
              << figures.cameBack << " came back to requests in flight), " << figures.followUps << " clean runs after an interruption, all successful ("
              << figures.followUpsHit << " more hit by a fault left over), longest run " << figures.longestSeconds
              << " s\nsequences:";
    for (std::size_t i = 0; i < kSequenceCount; ++i)
        std::cout << " " << kSequenceNames[i] << " " << figures.sequences[i];
    std::cout << "\ncommands (runs/failures):";
    for (std::size_t i = 0; i < kCommandCount; ++i)
        std::cout << " " << kCommandNames[i] << " " << figures.commands[i] << "/" << figures.commandFailures[i];
    std::cout << "\n";
    EXPECT_EQ(figures.falseSuccesses, 0);
    EXPECT_EQ(figures.lostBytes, 0);
    if (!only) {
        // A campaign whose faults never fire or whose runs never fail tests nothing.
        EXPECT_GT(figures.faultsFired, 0) << "no fault fired";
        EXPECT_GT(figures.misreadsFired, 0) << "no kept byte was read wrong";
        EXPECT_GT(figures.failures, 0) << "no run failed";
        EXPECT_GT(figures.interrupted, 0) << "no run was interrupted";
    }
}
