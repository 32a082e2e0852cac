// Programming speed against the simulated board.
//
// Programs and verifies the LX9 bitstream of the test data (knightrider.bit
// without its header; its first 100 KB on the parts too small for it) on
// each part of the simulated board with three command sequences: the dialog's
// (vetra-flash --compat), the fast one one request at a time (--pipeline=1)
// and the fast one with vetra-flash's default window of requests in flight;
// prints the exchanges of each and the ratio of --pipeline=1 to --compat.
// With --timing fast (the simulator's default) the chip is busy
// for a fixed number of status reads, so the counts are the same on every
// run; with --timing real it is busy for datasheet times and the simulator
// answers each request 1 ms after it arrived (overlapping for requests in
// flight) after 60 us of its own work per request, like a USB board, and the
// wall times are printed too, with the chip's own busy time and the target
// for the default. A bare pty ping-pong, measured in the same run, shows the
// exchange rate the machine allows.
//
// Since a real board answers each exchange in one or two USB frames, the
// exchange count of a sequence without requests in flight also gives the
// time to expect on real hardware.
//
// Then, on each part, the commands on a place of the flash: verify --offset
// and program --offset (ProgramAt, then its read-back VerifyAt; flash/
// FlashRange.h), with --compat and with vetra-flash's default, on a
// configurator set up as vetra-flash sets it (cli/commands/Commands.h UseSequence).
// The image is the start of the bitstream, 64 KiB at 0x108080 on the 2 MiB
// parts and 32 KiB at 0x8080 on the small ones, over old content (a
// pseudo-random fill): it starts and ends inside a sector and inside a page,
// so ProgramAt reads and writes back the bytes around it on every part. For
// verify --offset the image is already there. A program --offset whose flash
// afterwards differs from the old content with the image at its place is
// reported, and so is a run with requests in flight that went on one request
// at a time (its figures are then those of the fall-back).
//
// Then program + verify of the image at address 0 by what the flash holds
// before: old content, erased, the image already there, with --compat, the
// default and --pipeline=8 (the default reads each unit first and skips
// what is already right; a shallower window waits on round trips rather than
// keeping the board busy), and whether the flash then holds the image.
//
//   vetra_bench_flash [--timing fast|real] [--part ID]... [--only image|before|offset]
//                     [image] [ping-pong exchanges]
//
// --part (e.g. 20:20:15, repeatable) measures only those parts; --only image
// measures only program + verify of the image at address 0 on an erased
// flash, --only before only the table by starting content, --only offset only
// the commands at an offset. Without them every part and every table.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "BarePeer.h"
#include "board/spartanConfig.h"
#include "cli/session/BoardSession.h"
#include "cli/commands/Commands.h"
#include "cli/session/ConsoleConfigurator.h"
#include "cli/images/ImageLoader.h"
#include "cli/output/Progress.h"
#include "flash/FlashChips.h"
#include "flash/FlashRange.h"
#include "sim/BoardSim.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A port directory for COM numbers (VETRA_PORTS), removed at exit.
struct PortsDir
{
    PortsDir()
    {
        char pattern[] = "/tmp/vetra-bench-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("mkdtemp");
        path = pattern;
        ::setenv("VETRA_PORTS", path.c_str(), 1);
    }
    ~PortsDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string Com(int n) const { return path + "/COM" + std::to_string(n); }
    std::string path;
};

struct PingPong
{
    double rate;          // exchanges per second
    double worstMs;       // slowest single exchange
};

// A bare client: each request as writes of 32, 32 and 6 bytes, then the
// 5-byte reply read with poll.
PingPong RawPingPong(const std::string& device, int exchanges)
{
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("open " + device);
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    std::uint8_t request[70] = {0x7E, 0x07, 0x01};
    std::uint8_t reply[5];
    Clock::duration worst{};
    const auto start = Clock::now();
    for (int i = 0; i < exchanges; ++i) {
        const auto exchangeStart = Clock::now();
        if (::write(fd, request, 32) != 32 || ::write(fd, request + 32, 32) != 32 ||
            ::write(fd, request + 64, 6) != 6)
            throw std::runtime_error("write");
        std::size_t got = 0;
        while (got < sizeof reply) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 1000) <= 0)
                throw std::runtime_error("no reply");
            const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
            if (n <= 0)
                throw std::runtime_error("read");
            got += std::size_t(n);
        }
        worst = std::max(worst, Clock::now() - exchangeStart);
    }
    const PingPong result{exchanges / Seconds(Clock::now() - start), Seconds(worst) * 1000};
    ::close(fd);
    return result;
}

// The configurator's own path (CSerial, Transact) against the same peer.
PingPong ConfiguratorPingPong(const PortsDir& ports, const std::string& device, int exchanges)
{
    std::filesystem::create_symlink(device, ports.Com(5));
    spartanConfig config;
    if (config.OpenPort(5) != 0)
        throw std::runtime_error("OpenPort on the bare peer");
    Clock::duration worst{};
    const auto start = Clock::now();
    for (int i = 0; i < exchanges; ++i) {
        const auto exchangeStart = Clock::now();
        if (config.SPIWriteByte(1, 0x00) != 0)
            throw std::runtime_error("exchange with the bare peer failed");
        worst = std::max(worst, Clock::now() - exchangeStart);
    }
    const PingPong result{exchanges / Seconds(Clock::now() - start), Seconds(worst) * 1000};
    config.ClosePort();
    std::filesystem::remove(ports.Com(5));
    return result;
}

struct RunFigures
{
    std::uint32_t status;  // 0, or the status of the step that failed
    const char* failedStep;
    std::uint64_t programExchanges, verifyExchanges;
    double programSeconds, verifySeconds;
    double chipBusySeconds;  // the chip's typical program and erase times, added up
    bool fellBack;           // asked for requests in flight, ended one request at a time
    bool flashHoldsImage;    // program + verify: the flash starts with the image afterwards

    std::uint64_t Exchanges() const { return programExchanges + verifyExchanges; }
    double Seconds() const { return programSeconds + verifySeconds; }
};

// A command sequence as vetra-flash runs it: --compat, --pipeline=1, the default.
struct Sequence
{
    const char* name;
    vetra::FlashSequence sequence;
    int requestsInFlight;
};

const Sequence kSequences[] = {
    {"--compat", vetra::FlashSequence::Default, 1},
    {"--pipeline=1", vetra::FlashSequence::Fast, 1},
    {"default", vetra::FlashSequence::Fast, vetra::kFastRequestsInFlight},
};
// A shallower window, for the starting-content table: with 8 requests in
// flight the round trip, not the board's own work, is the limit.
const Sequence kShallowWindow{"--pipeline=8", vetra::FlashSequence::Fast, 8};

RunFigures ProgramAndVerify(const PortsDir& ports, const std::vector<std::uint8_t>& image,
                            const std::array<std::uint8_t, 3>& chip, const Sequence& sequence,
                            vetra::sim::Timing timing, const std::vector<std::uint8_t>* before = nullptr)
{
    vetra::sim::Options options;
    options.traceLimit = 0;  // as vetra-boardsim: no trace of every request kept in memory
    options.chipId = chip;
    options.timing = timing;
    options.linkPath = ports.Com(4);
    vetra::sim::BoardSim sim(options);
    if (before)
        sim.SetFlash(*before);
    sim.Start();

    spartanConfig config;
    std::copy(image.begin(), image.end(), config.m_imageBuffer);
    config.m_imageSize = std::uint32_t(image.size());
    config.m_link.sequence = sequence.sequence;
    config.m_link.requests.inFlight = sequence.requestsInFlight;
    if (config.OpenPort(4) != 0)
        throw std::runtime_error("OpenPort on the simulated board");

    RunFigures f{};
    auto start = Clock::now();
    f.status = config.ConfigureBoard(1);
    f.programSeconds = Seconds(Clock::now() - start);
    f.programExchanges = sim.RequestsServed();
    if (f.status != 0) {
        f.failedStep = "ConfigureBoard";
    } else {
        start = Clock::now();
        f.status = config.VerifyFlash(1);
        f.verifySeconds = Seconds(Clock::now() - start);
        f.verifyExchanges = sim.RequestsServed() - f.programExchanges;
        if (f.status != 0)
            f.failedStep = "VerifyFlash";
    }

    f.chipBusySeconds = Seconds(sim.ChipBusyTime());
    f.fellBack = sequence.requestsInFlight > 1 && config.m_link.requests.inFlight == 1;
    config.ClosePort();
    sim.Stop();
    const std::vector<std::uint8_t> flash = sim.Flash();
    f.flashHoldsImage = flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
    return f;
}

// The bitstream of a .bit file (or a raw file as it is).
std::vector<std::uint8_t> LoadBitstream(const std::string& path)
{
    spartanConfig config;
    vetra::cli::LoadedImage loaded;
    std::string error;
    if (!vetra::cli::LoadImage(config, path, false, loaded, error))
        throw std::runtime_error(error);
    return std::vector<std::uint8_t>(config.m_imageBuffer, config.m_imageBuffer + loaded.size);
}

constexpr std::size_t kSmallPartImage = 100 * 1024;

// The parts to measure: every listed part, or those named by --part.
std::vector<const vetra::FlashChip*> PartsToMeasure(const std::vector<std::array<std::uint8_t, 3>>& named)
{
    std::vector<const vetra::FlashChip*> parts;
    for (const vetra::FlashChip& chip : vetra::ListedFlashChips()) {
        const std::array<std::uint8_t, 3> id{chip.id[0], chip.id[1], chip.id[2]};
        if (named.empty() || std::find(named.begin(), named.end(), id) != named.end())
            parts.push_back(&chip);
    }
    return parts;
}

std::array<std::uint8_t, 3> IdOf(const vetra::FlashChip& chip)
{
    return {chip.id[0], chip.id[1], chip.id[2]};
}

std::string PartName(const vetra::FlashChip& chip)
{
    char name[64];
    std::snprintf(name, sizeof name, "%02x:%02x:%02x %s", chip.id[0], chip.id[1], chip.id[2], chip.name);
    return name;
}

// A run that fails is reported and made again, up to three times: on a
// loaded machine a reply now and then misses its read bound (status 31).
template <typename Run>
RunFigures Measure(const std::string& part, const char* what, const Sequence& sequence, Run run)
{
    RunFigures f{};
    for (int attempt = 1; attempt <= 3; ++attempt) {
        f = run(sequence);
        if (f.status == 0)
            break;
        std::printf("  %s: %s%s failed with status %u after %ju exchanges (%s, attempt %d)\n", part.c_str(), what,
                    f.failedStep, f.status, std::uintmax_t(f.Exchanges()), sequence.name, attempt);
    }
    if (f.fellBack)
        std::printf("  %s: %s(%s) went on one request at a time after a reply went missing\n", part.c_str(), what,
                    sequence.name);
    return f;
}

// The three sequences on every part with this timing, one line per part.
// With --timing real also the wall times, the speed-up of the default over
// --compat, and its target: twice the chip's own busy time plus one service
// time per exchange.
void CompareSequences(const PortsDir& ports, const std::vector<std::uint8_t>& bitstream,
                      const std::vector<const vetra::FlashChip*>& parts, vetra::sim::Timing timing)
{
    const bool real = timing == vetra::sim::Timing::Real;
    const vetra::sim::Options defaults;
    const double serviceSeconds = Seconds(defaults.serviceTime);
    std::printf("\nprogram + verify, --timing %s%s:\n", real ? "real" : "fast",
                real ? " (datasheet busy times; each reply 1 ms after its request, 60 us of board work per request)"
                     : " (busy for a few status reads)");
    std::printf("  %-36s %7s %9s %12s %9s %6s", "part", "image", "--compat", "--pipeline=1", "default", "ratio");
    if (real)
        std::printf(" %8s %12s %8s %8s %7s %8s", "--compat", "--pipeline=1", "default", "speed-up", "chip", "target");
    std::printf("\n");
    for (const vetra::FlashChip* chip : parts) {
        std::vector<std::uint8_t> image = bitstream;
        if (image.size() > chip->capacity)
            image.resize(std::min<std::size_t>(kSmallPartImage, chip->capacity));
        const std::string name = PartName(*chip);
        const auto run = [&](const Sequence& sequence) {
            return ProgramAndVerify(ports, image, IdOf(*chip), sequence, timing);
        };
        const RunFigures standard = Measure(name, "", kSequences[0], run);
        const RunFigures fast = Measure(name, "", kSequences[1], run);
        const RunFigures pipelined = Measure(name, "", kSequences[2], run);
        std::printf("  %-36s %7zu %9ju %12ju %9ju %6.3f", name.c_str(), image.size(),
                    std::uintmax_t(standard.Exchanges()), std::uintmax_t(fast.Exchanges()),
                    std::uintmax_t(pipelined.Exchanges()), double(fast.Exchanges()) / double(standard.Exchanges()));
        if (real) {
            const double floor = pipelined.chipBusySeconds + serviceSeconds * double(pipelined.Exchanges());
            std::printf(" %7.1fs %11.1fs %7.1fs %7.1fx %6.1fs %7.1fs", standard.Seconds(), fast.Seconds(),
                        pipelined.Seconds(), standard.Seconds() / pipelined.Seconds(), pipelined.chipBusySeconds,
                        2 * floor);
        }
        std::printf("\n");
    }
    std::printf("  (ratio: --pipeline=1 exchanges over --compat's; the default sends those requests, its probe and "
                "the status reads that keep pace with the chip while requests are in flight%s)\n",
                real ? "; chip: its program and erase times; target: 2 x (chip + 60 us per default exchange)"
                     : "");
}

// ---- The commands on a place of the flash ----

// Where program --offset and verify --offset work on a part, and how much:
// the image starts and ends inside a sector (serial) and inside a page
// (page-buffer), so the bytes around it are kept on every part.
struct OffsetPlace
{
    std::uint32_t offset;
    std::uint32_t size;
};

OffsetPlace OffsetPlaceOn(const vetra::FlashChip& chip)
{
    if (chip.capacity >= 2048 * 1024)
        return {0x108080, 64 * 1024};
    return {0x8080, 32 * 1024};
}

// The flash before the command: a pseudo-random fill, the same on every run.
std::vector<std::uint8_t> OldContent(std::uint32_t capacity)
{
    std::vector<std::uint8_t> content(capacity);
    std::uint32_t x = 0x2545F491;
    for (std::uint8_t& byte : content) {
        x = x * 1664525u + 1013904223u;
        byte = std::uint8_t(x >> 24);
    }
    return content;
}

enum class OffsetCommand
{
    Verify,   // vetra-flash verify FILE --offset ADDR
    Program,  // vetra-flash program FILE --offset ADDR (no --reboot): ProgramAt, then VerifyAt
};

// One command on the simulated board, with the board traffic of vetra-flash's
// command of the same name (cli/commands/FlashCommands.cpp, cli/commands/ReadCommands.cpp):
// the session's connection (open, hold, SPI open, identification), for
// program the page-layout and protection checks, then the flash work, then
// the session's end (verify hands the board back; program releases the SPI
// lines and leaves the FPGA held). program's figures run to the end of
// ProgramAt, verify's are the rest (its read-back); verify --offset's all
// count as verify.
RunFigures AtOffset(const PortsDir& ports, const vetra::FlashChip& chip, const std::vector<std::uint8_t>& image,
                    std::uint32_t offset, OffsetCommand command, const Sequence& sequence,
                    vetra::sim::Timing timing)
{
    vetra::sim::Options options;
    options.traceLimit = 0;  // as vetra-boardsim: no trace of every request kept in memory
    options.chipId = IdOf(chip);
    options.timing = timing;
    options.linkPath = ports.Com(4);
    vetra::sim::BoardSim sim(options);
    std::vector<std::uint8_t> expected = OldContent(chip.capacity);
    const std::vector<std::uint8_t> old = expected;
    std::copy(image.begin(), image.end(), expected.begin() + offset);
    sim.SetFlash(command == OffsetCommand::Verify ? expected : old);
    sim.Start();

    std::ostream discard(nullptr);
    vetra::cli::ProgressDisplay progress(discard, vetra::cli::ProgressStyle::Quiet);
    vetra::cli::ConsoleConfigurator config(discard, progress);
    vetra::cli::ToolContext context{discard, discard, vetra::cli::ProgressStyle::Quiet, ports.Com(4)};
    context.sequence = sequence.sequence;
    context.requestsInFlight = sequence.requestsInFlight;
    vetra::cli::UseSequence(config, context);
    std::copy(image.begin(), image.end(), config.m_imageBuffer);
    config.m_imageSize = std::uint32_t(image.size());
    const auto length = std::uint32_t(image.size());

    RunFigures f{};
    const auto start = Clock::now();
    auto verifyStart = start;
    std::uint64_t verifyFrom = 0;
    const auto fail = [&](std::uint32_t status, const char* step) {
        if (f.status == 0 && status != 0) {
            f.status = status;
            f.failedStep = step;
        }
        return status != 0;
    };
    {
        vetra::cli::BoardSession session(config, context.device, vetra::cli::BoardSession::Ending::HandBack);
        if (!session.ConnectKnownChip()) {
            fail(session.status() ? session.status() : 1, "connecting");
        } else if (command == OffsetCommand::Verify) {
            fail(vetra::VerifyAt(config, vetra::kBoardPort, offset, length), "VerifyAt");
            session.End();
        } else {
            std::uint8_t status = 0;
            vetra::FlashRange guarded;
            if (!fail(vetra::EnsurePageLayout(config, vetra::kBoardPort, chip), "EnsurePageLayout") &&
                !fail(vetra::ReadProtection(config, vetra::kBoardPort, chip, status, guarded), "ReadProtection")) {
                session.SetEnding(vetra::cli::BoardSession::Ending::KeepHeld);
                fail(vetra::ProgramAt(config, vetra::kBoardPort, chip, config.m_imageBuffer, offset, length),
                     "ProgramAt");
            }
            verifyStart = Clock::now();
            verifyFrom = sim.RequestsServed();
            if (f.status == 0 && !fail(vetra::VerifyAt(config, vetra::kBoardPort, offset, length), "VerifyAt"))
                fail(config.ReleaseSpiLines(vetra::kBoardPort), "ReleaseSpiLines");
            session.End();
        }
    }
    const auto end = Clock::now();
    f.programSeconds = Seconds(verifyStart - start);
    f.verifySeconds = Seconds(end - verifyStart);
    f.programExchanges = verifyFrom;
    f.verifyExchanges = sim.RequestsServed() - verifyFrom;
    f.chipBusySeconds = Seconds(sim.ChipBusyTime());
    f.fellBack = sequence.requestsInFlight > 1 && config.m_link.requests.inFlight == 1;
    sim.Stop();
    if (command == OffsetCommand::Program && f.status == 0 && sim.Flash() != expected) {
        const std::vector<std::uint8_t> now = sim.Flash();
        const auto at = std::mismatch(now.begin(), now.end(), expected.begin()).first - now.begin();
        std::printf("  %s: after program --offset the flash differs from the old content with the image at "
                    "0x%X, first at 0x%tX (%s)\n",
                    PartName(chip).c_str(), offset, at, sequence.name);
    }
    return f;
}

// verify --offset and program --offset with --compat and the default on
// every part, one line per part and command: exchanges (and with --timing
// real the wall times and the speed-up of the default).
void CompareAtOffset(const PortsDir& ports, const std::vector<std::uint8_t>& bitstream,
                     const std::vector<const vetra::FlashChip*>& parts, vetra::sim::Timing timing)
{
    const bool real = timing == vetra::sim::Timing::Real;
    std::printf("\nverify --offset and program --offset (with its read-back verify) over old content, --timing %s:\n",
                real ? "real" : "fast");
    std::printf("  %-36s %8s %6s  %-16s %9s %9s %6s", "part", "offset", "image", "command", "--compat", "default",
                "ratio");
    if (real)
        std::printf(" %8s %8s %8s %7s", "--compat", "default", "speed-up", "chip");
    std::printf("\n");
    const Sequence& compat = kSequences[0];
    const Sequence& pipelined = kSequences[2];
    for (const vetra::FlashChip* chip : parts) {
        const OffsetPlace place = OffsetPlaceOn(*chip);
        const std::vector<std::uint8_t> image(bitstream.begin(),
                                              bitstream.begin() + std::min<std::size_t>(place.size, bitstream.size()));
        const std::string name = PartName(*chip);
        char offset[16];
        std::snprintf(offset, sizeof offset, "0x%X", place.offset);
        for (const OffsetCommand command : {OffsetCommand::Verify, OffsetCommand::Program}) {
            const char* what = command == OffsetCommand::Verify ? "verify --offset" : "program --offset";
            const auto run = [&](const Sequence& sequence) {
                return AtOffset(ports, *chip, image, place.offset, command, sequence, timing);
            };
            const std::string label = std::string(what) + " ";
            const RunFigures standard = Measure(name, label.c_str(), compat, run);
            const RunFigures fast = Measure(name, label.c_str(), pipelined, run);
            std::printf("  %-36s %8s %6zu  %-16s %9ju %9ju %6.3f", name.c_str(), offset, image.size(), what,
                        std::uintmax_t(standard.Exchanges()), std::uintmax_t(fast.Exchanges()),
                        double(fast.Exchanges()) / double(standard.Exchanges()));
            if (real)
                std::printf(" %7.1fs %7.1fs %7.1fx %6.1fs", standard.Seconds(), fast.Seconds(),
                            standard.Seconds() / fast.Seconds(), fast.chipBusySeconds);
            std::printf("\n");
        }
    }
    std::printf("  (ratio: the default's exchanges over --compat's; program --offset counts its read-back verify and "
                "the session around it, verify --offset the session around its read-back%s)\n",
                real ? "; speed-up: --compat's wall time over the default's; chip: its program and erase times"
                     : "");
}

// ---- What the flash holds before program ----

enum class Before
{
    Old,     // old content (the pseudo-random fill)
    Erased,  // a flash fresh from the factory
    Same,    // the image already there (and old content after it)
};

// program + verify of the image at address 0 over each starting content with
// --compat, the default and --pipeline=8, one line per part and content:
// wall times (exchanges with --timing fast), the chip's own busy time in the
// default's run, and whether the flash held the image afterwards in every run.
void CompareStartingContents(const PortsDir& ports, const std::vector<std::uint8_t>& bitstream,
                             const std::vector<const vetra::FlashChip*>& parts, vetra::sim::Timing timing)
{
    const bool real = timing == vetra::sim::Timing::Real;
    std::printf("\nprogram + verify by what the flash holds before, --timing %s:\n", real ? "real" : "fast");
    std::printf("  %-36s %-14s %11s %11s %13s %9s %s\n", "part", "before", "--compat", "default",
                "--pipeline=8", "chip", "flash = image");
    const struct
    {
        Before before;
        const char* name;
    } contents[] = {{Before::Old, "old content"}, {Before::Erased, "erased"}, {Before::Same, "same image"}};
    for (const vetra::FlashChip* chip : parts) {
        std::vector<std::uint8_t> image = bitstream;
        if (image.size() > chip->capacity)
            image.resize(std::min<std::size_t>(kSmallPartImage, chip->capacity));
        const std::string name = PartName(*chip);
        for (const auto& content : contents) {
            std::vector<std::uint8_t> before(chip->capacity, 0xFF);
            if (content.before != Before::Erased)
                before = OldContent(chip->capacity);
            if (content.before == Before::Same)
                std::copy(image.begin(), image.end(), before.begin());
            const auto run = [&](const Sequence& sequence) {
                return ProgramAndVerify(ports, image, IdOf(*chip), sequence, timing, &before);
            };
            const std::string label = std::string(content.name) + ": ";
            const RunFigures compat = Measure(name, label.c_str(), kSequences[0], run);
            const RunFigures fast = Measure(name, label.c_str(), kSequences[2], run);
            const RunFigures shallow = Measure(name, label.c_str(), kShallowWindow, run);
            const bool held = compat.flashHoldsImage && fast.flashHoldsImage && shallow.flashHoldsImage;
            if (real)
                std::printf("  %-36s %-14s %10.1fs %10.1fs %12.1fs %8.1fs %s\n", name.c_str(), content.name,
                            compat.Seconds(), fast.Seconds(), shallow.Seconds(), fast.chipBusySeconds, held ? "yes" : "NO");
            else
                std::printf("  %-36s %-14s %11ju %11ju %13ju %8.1fs %s\n", name.c_str(), content.name,
                            std::uintmax_t(compat.Exchanges()), std::uintmax_t(fast.Exchanges()),
                            std::uintmax_t(shallow.Exchanges()), fast.chipBusySeconds, held ? "yes" : "NO");
        }
    }
    std::printf("  (%s; chip: the default's program and erase times; old content: a pseudo-random fill)\n",
                real ? "wall time of program + verify" : "exchanges of program + verify");
}

int Usage()
{
    std::fprintf(stderr, "usage: vetra_bench_flash [--timing fast|real] [--part ID]... "
                         "[--only image|before|offset] [image] [ping-pong exchanges]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    vetra::sim::Timing timing = vetra::sim::Timing::Fast;
    std::vector<std::array<std::uint8_t, 3>> namedParts;
    bool imageTable = true, beforeTable = true, offsetTable = true;
    while (!args.empty() && args[0].rfind("--", 0) == 0) {
        if (args.size() < 2)
            return Usage();
        if (args[0] == "--timing") {
            if (args[1] != "fast" && args[1] != "real")
                return Usage();
            timing = args[1] == "real" ? vetra::sim::Timing::Real : vetra::sim::Timing::Fast;
        } else if (args[0] == "--part") {
            std::array<std::uint8_t, 3> id{};
            if (!vetra::sim::ParseChipId(args[1], id) || !vetra::FindFlashChip(id.data())) {
                std::fprintf(stderr, "vetra_bench_flash: --part %s is not a listed part\n", args[1].c_str());
                return 2;
            }
            namedParts.push_back(id);
        } else if (args[0] == "--only") {
            if (args[1] != "image" && args[1] != "before" && args[1] != "offset")
                return Usage();
            imageTable = args[1] == "image";
            beforeTable = args[1] == "before";
            offsetTable = args[1] == "offset";
        } else {
            return Usage();
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    const std::string image = !args.empty() ? args[0] : std::string(VETRA_TESTDATA_DIR) + "/knightrider.bit";
    const int pingPongExchanges = args.size() > 1 ? std::atoi(args[1].c_str()) : 20000;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        PortsDir ports;
        PingPong raw{}, configurator{};
        {
            vetra::bench::BarePeer peer;
            raw = RawPingPong(peer.Path(), pingPongExchanges);
            configurator = ConfiguratorPingPong(ports, peer.Path(), pingPongExchanges);
        }
        const std::vector<std::uint8_t> bitstream = LoadBitstream(image);
        std::printf("image: %s (%ju bytes, bitstream %zu bytes)\n", image.c_str(),
                    std::uintmax_t(std::filesystem::file_size(image)), bitstream.size());
        std::printf("pty ping-pong against a bare peer (%d exchanges each):\n", pingPongExchanges);
        std::printf("  raw client             %8.0f exchanges/s, slowest exchange %.1f ms\n", raw.rate, raw.worstMs);
        std::printf("  configurator (CSerial) %8.0f exchanges/s, slowest exchange %.1f ms\n", configurator.rate,
                    configurator.worstMs);
        const std::vector<const vetra::FlashChip*> parts = PartsToMeasure(namedParts);
        if (imageTable)
            CompareSequences(ports, bitstream, parts, timing);
        if (beforeTable)
            CompareStartingContents(ports, bitstream, parts, timing);
        if (offsetTable)
            CompareAtOffset(ports, bitstream, parts, timing);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vetra_bench_flash: %s\n", e.what());
        return 1;
    }
    return 0;
}
