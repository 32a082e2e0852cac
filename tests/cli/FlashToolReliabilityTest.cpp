// vetra-flash around the run itself: where a dump may write, what a failure
// tells the user, and how odd arguments are answered. Each against
// vetra-boardsim processes through a pty.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/BoardSimProcess.h"
#include "CleanRunTrace.h"
#include "ToolFixture.h"

using namespace vetra::test;

namespace {

std::string FileKind(const std::string& path)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0)
        return "missing";
    if (S_ISREG(st.st_mode))
        return "regular file";
    if (S_ISLNK(st.st_mode))
        return "symlink";
    if (S_ISCHR(st.st_mode))
        return "character device";
    if (S_ISFIFO(st.st_mode))
        return "fifo";
    return "other";
}

std::vector<std::string> TemporaryFiles(const std::string& dir)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().string().find(".tmp") != std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

} // namespace

// Write-then-rename only for a regular file or a new path (a symlink: for its
// target); a device or a FIFO is written in place and stays what it was, a
// full device is an error, and no FILE.tmp is ever left behind.
TEST(FlashToolDump, EachKindOfTargetIsWrittenTheWayItCanBe)
{
    TempDir files;
    const std::vector<unsigned char> content = RandomBytes(4096, 14);
    WriteBytes(files / "flash-in.bin", content);
    BoardSimProcess sim("20:20:15", files / "flash-in.bin");

    struct Case
    {
        const char* what;
        std::string setUp;     // what the path is before the dump
        int exitCode;
        std::string kindAfter;
        std::string errorText;  // expected in stderr when it fails
    };
    // The devices are the system's own (only root could make a node beside
    // the others): a temporary file beside one could not even be created.
    const Case cases[] = {
        {"new path", "none", 0, "regular file", ""},
        {"existing regular file", "regular", 0, "regular file", ""},
        {"symlink to a regular file", "symlink", 0, "symlink", ""},
        {"FIFO", "fifo", 0, "fifo", ""},
        {"null device", "/dev/null", 0, "character device", ""},
        {"full device", "/dev/full", 1, "character device", "cannot write "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const bool device = c.setUp.rfind("/dev/", 0) == 0;
        const std::string target = device ? c.setUp : dir / "out";
        std::string dataAt = target;  // where the dumped bytes land
        std::vector<unsigned char> fromFifo;
        std::thread reader;
        if (c.setUp == "regular") {
            WriteBytes(target, {1, 2, 3});
        } else if (c.setUp == "symlink") {
            WriteBytes(dir / "real.bin", {1, 2, 3});
            ASSERT_EQ(symlink("real.bin", target.c_str()), 0);
            dataAt = dir / "real.bin";
        } else if (c.setUp == "fifo") {
            ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
            reader = std::thread([&] { fromFifo = ReadBytes(target); });
        }

        const ProcessResult run = RunTool({"-p", sim.Device(), "dump", target, "--size", "4K"});
        if (reader.joinable())
            reader.join();
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_EQ(FileKind(target), c.kindAfter);
        EXPECT_EQ(TemporaryFiles(dir.Path()), std::vector<std::string>{});
        EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
        if (c.exitCode != 0) {
            EXPECT_NE(run.err.find(c.errorText + target + ": no space left on device"), std::string::npos)
                << run.err;
            EXPECT_EQ(run.out.find("Read "), std::string::npos) << run.out;
            continue;
        }
        EXPECT_TRUE(HasLinesInOrder(run.out, {"Read 4096 bytes (4.0 KiB) from the flash into " + target +
                                              "; FPGA restarted"}));
        if (c.setUp == "fifo") {
            EXPECT_EQ(fromFifo, content);
        } else if (!device) {
            EXPECT_EQ(ReadBytes(dataAt), content);
        }
    }
}

// "-": the data alone on standard output, the tool's lines on standard error.
TEST(FlashToolDump, DashWritesToStandardOutput)
{
    TempDir files;
    const std::vector<unsigned char> content = RandomBytes(1000, 15);
    WriteBytes(files / "flash-in.bin", content);
    BoardSimProcess sim("20:20:15", files / "flash-in.bin");

    const ProcessResult run = RunProcess(VETRA_FLASH_EXE, {"-p", sim.Device(), "dump", "-", "--size", "1000"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(std::vector<unsigned char>(run.out.begin(), run.out.end()), content);
    EXPECT_NE(run.err.find("Read 1000 bytes from the flash into standard output"), std::string::npos)
        << run.err;
}

namespace {

const char* const kMustProgramAgain =
    "flash is now partly erased or written and must be programmed again";

struct RunFailure
{
    ProcessResult run;
    std::string device;
};

// What lies beside the dumped file is never touched: a symlink or a file
// under the name a temporary file once had stays as it was, and the file
// written keeps the old one's permissions (a new one gets the umask's).
// A symlink that leads nowhere is refused before the board is asked, as cp
// refuses to write through it.
TEST(FlashToolDump, TheFileIsReplacedWholeAndNothingBesideItIsTouched)
{
    TempDir files;
    const std::vector<unsigned char> content = RandomBytes(4096, 16);
    WriteBytes(files / "flash-in.bin", content);
    BoardSimProcess sim("20:20:15", files / "flash-in.bin");
    const std::vector<unsigned char> other = RandomBytes(100, 17);
    const mode_t mask = umask(0);
    umask(mask);

    struct After
    {
        std::string name;
        std::string kind;
        std::vector<unsigned char> bytes;  // for a regular file
        mode_t mode = 0;                   // permission bits of a regular file; 0: not checked
        std::string linkTo;                // for a symlink
    };
    const auto file = [](std::string name, std::vector<unsigned char> bytes, mode_t mode = 0) {
        return After{std::move(name), "regular file", std::move(bytes), mode, ""};
    };
    const auto link = [](std::string name, std::string to) {
        return After{std::move(name), "symlink", {}, 0, std::move(to)};
    };
    struct Case
    {
        const char* what;
        std::function<void(const TempDir&)> setUp;  // the folder before the dump of "out"
        std::string refusal;                        // expected in stderr when refused
        std::vector<After> after;                   // what the folder holds afterwards
    };
    const Case cases[] = {
        {"a symlink named as the old temporary file",
         [&](const TempDir& d) {
             WriteBytes(d / "victim", other);
             ASSERT_EQ(symlink("victim", (d / "out.tmp").c_str()), 0);
         },
         "",
         {file("out", content), link("out.tmp", "victim"), file("victim", other)}},
        {"an unrelated file named as the old temporary file",
         [&](const TempDir& d) {
             WriteBytes(d / "out", {1, 2, 3});
             WriteBytes(d / "out.tmp", other);
         },
         "",
         {file("out", content), file("out.tmp", other)}},
        {"mode 0640 kept",
         [&](const TempDir& d) {
             WriteBytes(d / "out", {1, 2, 3});
             chmod((d / "out").c_str(), 0640);
         },
         "",
         {file("out", content, 0640)}},
        {"mode 0604 kept",
         [&](const TempDir& d) {
             WriteBytes(d / "out", {1, 2, 3});
             chmod((d / "out").c_str(), 0604);
         },
         "",
         {file("out", content, 0604)}},
        {"a new file gets the umask's mode", [](const TempDir&) {}, "",
         {file("out", content, mode_t(0666 & ~mask))}},
        {"a symlink is written through, the mode of its file kept",
         [&](const TempDir& d) {
             WriteBytes(d / "real.bin", {1, 2, 3});
             chmod((d / "real.bin").c_str(), 0600);
             ASSERT_EQ(symlink("real.bin", (d / "out").c_str()), 0);
         },
         "",
         {link("out", "real.bin"), file("real.bin", content, 0600)}},
        {"a symlink that leads nowhere is refused",
         [&](const TempDir& d) { ASSERT_EQ(symlink("missing/real.bin", (d / "out").c_str()), 0); },
         "not writing through dangling symlink ",
         {link("out", "missing/real.bin")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.setUp(dir);
        const ProcessResult run = RunTool({"-p", sim.Device(), "dump", dir / "out", "--size", "4K"});
        if (c.refusal.empty()) {
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        } else {
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
            EXPECT_NE(run.err.find("vetra-flash: " + c.refusal + dir / "out"), std::string::npos) << run.err;
        }
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names.size(), c.after.size()) << "the folder holds something else too";
        for (const After& a : c.after) {
            SCOPED_TRACE(a.name);
            const std::string path = dir / a.name;
            ASSERT_EQ(FileKind(path), a.kind);
            if (a.kind == "symlink") {
                EXPECT_EQ(std::filesystem::read_symlink(path).string(), a.linkTo);
                continue;
            }
            EXPECT_EQ(ReadBytes(path), a.bytes);
            struct stat st{};
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            if (a.mode != 0) {
                EXPECT_EQ(st.st_mode & 07777, a.mode);
            }
        }
    }
}

// Programs a 1 KiB image into an erased 16 Mbit serial flash with the
// sequence options given and one reply spoiled: `kind` at the request that
// `locate` finds in the trace of the same run without the fault.
RunFailure ProgramWithFault(const std::string& kind, const LocateRequest& locate,
                            const std::vector<std::string>& sequence)
{
    TempDir files;
    WriteBytes(files / "image.bin", RandomBytes(1024, 31));
    const auto args = [&](const std::string& device) {
        std::vector<std::string> a = sequence;
        a.insert(a.end(), {"-p", device, "program", "--force", files / "image.bin"});
        return a;
    };
    const std::string fault = FaultAt(kind, locate, CleanRunTrace("20:20:15", "", {}, args));
    if (fault.empty())
        return {};
    BoardSimProcess sim("20:20:15", "", {"--fault", fault});
    return {RunTool(args(sim.Device())), sim.Device()};
}

// The flash commands' phases a fault is put in.
std::optional<std::size_t> SecondPageWrite(const std::vector<TracedRequest>& trace)
{
    const FlashCommandList c = FlashCommands(trace);
    return MiddleWrite(c, FirstWith(c, 0x02, 0, 1));
}

std::optional<std::size_t> FirstPageWait(const std::vector<TracedRequest>& trace)
{
    const FlashCommandList c = FlashCommands(trace);
    const auto page = FirstWith(c, 0x02);
    return page ? NthRead(c, FirstWith(c, 0x05, *page + 1), 0) : std::nullopt;
}

// The read-back's third piece: flash offset 0x40 one request at a time.
std::optional<std::size_t> ThirdReadBackPiece(const std::vector<TracedRequest>& trace)
{
    const FlashCommandList c = FlashCommands(trace);
    return NthRead(c, LastWith(c, 0x03), 2);
}

} // namespace

// No reply, a malformed reply and a reply reporting failure are told apart;
// the flash step is named with its address; once erasing has begun the user
// is told the flash must be programmed again, and not before. A reply lost or
// spoiled in a run without --compat says that --compat exists; a failure the
// board reported does not, nor does any failure of a --compat run.
TEST(FlashToolMessages, FailuresNameTheirKindTheStepAndWhatTheFlashHolds)
{
    const std::string compat = "; if this board's firmware misbehaves with requests in flight, try --compat";
    struct Case
    {
        std::vector<std::string> sequence;
        std::string kind;
        LocateRequest at;
        std::string cause;  // after "vetra-flash: ", up to " while"
        std::string step;   // "" when a window may name a later step of the page
        bool erased;
        bool namesCompat;
    };
    const Case cases[] = {
        {{"--compat"}, "silent", SecondPageWrite, "no reply from the board on ", "writing page at 0x000100", true,
         false},
        {{"--compat"}, "badmark", SecondPageWrite, "a malformed reply from the board on ",
         "writing page at 0x000100", true, false},
        {{"--compat"}, "errflag", SecondPageWrite, "the board on ", "writing page at 0x000100", true, false},
        {{"--compat"}, "errflag", ThirdReadBackPiece, "the board on ", "verifying at 0x000040", true, false},
        {{"--compat"}, "silent", SpiMasterEnabled, "no reply from the board on ", "enabling the board's SPI master",
         false, false},
        {{"--compat"}, "badmark", IdentificationRead, "a malformed reply from the board on ",
         "reading the flash identification", false, false},
        {{}, "silent", SpiMasterEnabled, "no reply from the board on ", "enabling the board's SPI master", false,
         true},
        {{}, "errflag", SpiMasterEnabled, "the board on ", "enabling the board's SPI master", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind + " in " + c.step + (c.sequence.empty() ? " default" : " " + c.sequence.front()));
        const RunFailure failure = ProgramWithFault(c.kind, c.at, c.sequence);
        const ProcessResult& run = failure.run;
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_EQ(run.err.rfind("vetra-flash: " + c.cause + failure.device, 0), 0u) << run.err;
        EXPECT_NE(run.err.find(" while " + c.step), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(kMustProgramAgain) != std::string::npos, c.erased) << run.err;
        EXPECT_EQ(run.err.find(compat) != std::string::npos, c.namesCompat) << run.err;
        EXPECT_EQ(run.err.find("--compat") != std::string::npos, c.namesCompat) << run.err;
        if (c.cause == "the board on ") {
            EXPECT_NE(run.err.find("reported a failure"), std::string::npos) << run.err;
        }
    }
}

// A reply lost or spoiled with requests in flight (in the identification, in
// the middle of a window, where the replies are taken in) may be a board that
// dropped requests: the run goes on one request at a time, says so once, does
// the unit it was at again and succeeds.
TEST(FlashToolMessages, AReplyLostWithRequestsInFlightIsRedoneOneAtATime)
{
    const std::string fellBack = "a reply went missing with requests in flight; continuing one request at a time";
    const struct
    {
        const char* where;
        const char* kind;
        LocateRequest at;
    } cases[] = {
        {"the identification", "badmark", IdentificationRead},
        {"the middle of a page's window", "silent", SecondPageWrite},
        {"the wait where a page's replies are taken in", "badmark", FirstPageWait},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " in " + c.where);
        const RunFailure result = ProgramWithFault(c.kind, c.at, {});
        const ProcessResult& run = result.run;
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        std::size_t said = 0;
        for (std::size_t at = run.out.find(fellBack); at != std::string::npos; at = run.out.find(fellBack, at + 1))
            ++said;
        EXPECT_EQ(said, 1u) << run.out;
        EXPECT_TRUE(HasLinesInOrder(run.out, {"programmed and verified 1,024 bytes in {T}; FPGA restarted"}));
    }
}

// A board power cycled in the middle of a run refuses the SPI transfers
// that follow: that is a failure the board reported, not a missing board, with
// requests in flight or one at a time. The board is power cycled once the
// tool has said that it is writing; the default run is on a board that
// answers each request a millisecond late, so that most of its writing is
// still to come then.
TEST(FlashToolMessages, PowerCycleMidRunIsNotReportedAsAMissingBoard)
{
    const struct
    {
        std::vector<std::string> sequence;
        std::vector<std::string> simOptions;
    } cases[] = {
        {{"--compat"}, {}},
        {{}, {"--timing", "real"}},
    };
    // Old content: the run erases at once (an erased flash is not erased).
    TempDir files;
    WriteBytes(files / "old.bin", std::vector<unsigned char>(64 * 1024, 0x00));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sequence.empty() ? "default" : c.sequence.front());
        BoardSimProcess sim("20:20:15", files / "old.bin", c.simOptions);
        std::vector<std::string> args = c.sequence;
        args.insert(args.end(), {"-p", sim.Device(), "program", kKnightrider});
        ProcessOptions options;
        options.onOutputText = "write: ";
        options.onOutput = [&] { sim.PowerCycle(); };
        const ProcessResult run = RunTool(args, options);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("reported a failure while "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("power cycled"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(kMustProgramAgain), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("--compat"), std::string::npos) << run.err;
    }
}

// A chip stuck busy is given up on at about twice the slowest datasheet time
// of its kind of wait, and the message names the step and how long it waited.
// Over old content the first wait is an erase; on an erased flash the fast
// sequence erases nothing, and its first wait is a page program.
TEST(FlashToolMessages, StuckBusyChipEndsAtItsBoundNamingTheStep)
{
    struct Case
    {
        const char* chip;
        const char* sequence;  // "" for none
        bool erased;           // the flash starts erased, not with old content
        std::string step;
        double boundSeconds;
    };
    const Case cases[] = {
        {"1F:26:00", "--compat", false, "while erasing block at 0x000000", 0.2},
        {"1F:26:00", "", false, "while erasing block at 0x000000", 0.2},
        {"1F:26:00", "", true, "while writing page at 0x000000", 0.07},
        {"20:20:15", "", false, "while erasing sector at 0x000000", 10.0},
        {"20:20:15", "", true, "while writing page at 0x000000", 0.01},
    };
    TempDir files;
    WriteBytes(files / "old.bin", std::vector<unsigned char>(64 * 1024, 0x00));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + c.sequence + (c.erased ? " erased" : " old content"));
        BoardSimProcess sim(c.chip, c.erased ? "" : files / "old.bin", {"--stuck-busy"});
        std::vector<std::string> args;
        if (*c.sequence)
            args.push_back(c.sequence);
        args.insert(args.end(), {"-p", sim.Device(), "program", kKnightrider});
        const auto start = std::chrono::steady_clock::now();
        const ProcessResult run = RunTool(args);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        const auto within = run.err.find("the flash did not report ready within ");
        ASSERT_NE(within, std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.step, within), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(kMustProgramAgain), std::string::npos) << run.err;
        // The figure shown is the wait's own length: at least the bound, and
        // not more than the whole run took.
        const std::string figure = run.err.substr(within + 38, run.err.find(" while", within) - within - 38);
        const double shown = figure.find(" ms") != std::string::npos ? std::stod(figure) / 1000 : std::stod(figure);
        EXPECT_GE(shown + 0.05, c.boundSeconds) << figure;
        EXPECT_LE(shown, seconds + 0.05) << figure;
        std::cout << "  " << c.chip << ": gave up after " << figure << ", run " << seconds << " s\n";
    }
}

// One byte is "1 byte".
TEST(FlashToolDump, OneByteIsSingular)
{
    BoardSimProcess sim("20:20:15");
    const ProcessResult run = RunProcess(VETRA_FLASH_EXE, {"-p", sim.Device(), "dump", "-", "--size", "1"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, std::string(1, '\xFF'));
    EXPECT_NE(run.err.find("Read 1 byte from the flash into standard output"), std::string::npos) << run.err;
}

// SIGINT, SIGTERM and SIGHUP during a run: the exchange in progress ends,
// the board is handed back, the message says what the flash holds, the exit
// code is 1, and the next run finds the chip (still busy with the erase the
// first one started) instead of calling it missing. Over old content the run
// erases at once; over the image already there it reads what is there, and an
// interruption then leaves the flash as it was.
TEST(FlashToolInterrupt, ASignalEndsTheRunThroughItsFailurePathAndTheNextRunSucceeds)
{
    struct Case
    {
        int signal;
        const char* name;
        const char* chip;
        bool same;          // the flash starts with the image, not with old content
        const char* after;  // output line after which the signal is sent
        const char* state;  // what the message says the flash holds
    };
    const Case cases[] = {
        {SIGINT, "SIGINT", "20:20:15", false, "Erasing flash sectors",
         "while erasing sector at 0x000000; erase started: the flash no longer holds a configuration; "
         "program again"},
        {SIGINT, "SIGINT", "20:20:15", true, "Erasing flash sectors",
         "; nothing was erased, the flash is unchanged"},
        {SIGTERM, "SIGTERM", "1F:26:00", false, "Programming onboard flash...",
         "while writing page at 0x"},
        {SIGHUP, "SIGHUP", "20:20:15", false, "Verifying configuration...",
         "while verifying at 0x"},
    };
    TempDir files;
    WriteBytes(files / "old.bin", std::vector<unsigned char>(512 * 1024, 0x00));
    WriteBytes(files / "same.bin", KnightriderBitstream());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.same ? " same image" : " old content"));
        BoardSimProcess sim(c.chip, files / (c.same ? "same.bin" : "old.bin"), {"--timing", "real", "--delay-us", "0"});
        ProcessOptions options;
        options.sendSignal = c.signal;
        options.sendAfterOutput = c.after;
        options.sendDelay = std::chrono::milliseconds(100);
        // The dialog's lines (--dialog-log) mark where each phase begins.
        const ProcessResult run = RunTool({"--dialog-log", "-p", sim.Device(), "program", kKnightrider}, options);
        EXPECT_TRUE(run.signalSent);
        EXPECT_EQ(run.killedBy, 0);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.err.find(std::string("vetra-flash: interrupted by ") + c.name), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(c.state), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("Done..."), std::string::npos) << run.out;

        const ProcessResult next = RunTool({"-p", sim.Device(), "detect"});
        EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
        EXPECT_NE(next.out.find(std::string("Identification: ") + (c.chip[0] == '2' ? "20 20 15" : "1F 26 00")),
                  std::string::npos)
            << next.out << next.err;
        sim.Stop();
        // Handed back: the FPGA was rebooted by the interrupted run and by detect.
        EXPECT_NE(sim.Output().find(" 2 boots"), std::string::npos) << sim.Output();
    }
}

// An interrupted dump leaves the existing file as it was and no FILE.tmp.
TEST(FlashToolInterrupt, InterruptedDumpLeavesNoTemporaryFile)
{
    TempDir files;
    const std::vector<unsigned char> earlier = RandomBytes(100, 5);
    WriteBytes(files / "dump.bin", earlier);
    BoardSimProcess sim("20:20:15", "", {"--timing", "real", "--delay-us", "500"});
    ProcessOptions options;
    options.sendSignal = SIGINT;
    options.sendAfterOutput = "Flash: ";
    options.sendDelay = std::chrono::milliseconds(200);
    const ProcessResult run = RunTool({"-p", sim.Device(), "dump", files / "dump.bin"}, options);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("interrupted by SIGINT while reading the flash at 0x"), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(files / "dump.bin"), earlier);
    EXPECT_EQ(TemporaryFiles(files.Path()), std::vector<std::string>{});
}

// Signals that arrive together are one stop: the run ends through its failure
// path with the first one's message and exit status, as for one Ctrl-C (under
// timeout(1) one Ctrl-C reaches the tool from the terminal and again from
// timeout). A signal later than that ends the tool at once: see
// tests/cli/InterruptTest.cpp.
TEST(FlashToolInterrupt, SignalsArrivingTogetherAreOneStop)
{
    using std::chrono::milliseconds;
    struct Case
    {
        const char* what;
        int first;
        std::vector<std::pair<int, milliseconds>> later;
        bool underTimeout;   // run as "timeout 60 vetra-flash ...", the signals sent to its group
        std::vector<std::string> named;  // the message names one of these (signals sent
                                         // together may reach the process in either order)
    };
    const Case cases[] = {
        {"SIGINT twice", SIGINT, {{SIGINT, milliseconds(0)}}, false, {"SIGINT"}},
        {"SIGINT, SIGTERM", SIGINT, {{SIGTERM, milliseconds(0)}}, false, {"SIGINT", "SIGTERM"}},
        {"SIGTERM, SIGHUP, SIGINT", SIGTERM, {{SIGHUP, milliseconds(0)}, {SIGINT, milliseconds(0)}}, false,
         {"SIGTERM", "SIGHUP", "SIGINT"}},
        {"one SIGINT to timeout's group", SIGINT, {}, true, {"SIGINT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir files;
        const std::vector<unsigned char> earlier = RandomBytes(100, 19);
        WriteBytes(files / "dump.bin", earlier);
        BoardSimProcess sim("20:20:15", "", {"--timing", "real", "--delay-us", "500"});
        ProcessOptions options;
        options.sendSignal = c.first;
        options.sendAfterOutput = "Flash: ";
        options.sendDelay = std::chrono::milliseconds(200);
        options.laterSignals = c.later;
        options.signalGroup = c.underTimeout;
        std::vector<std::string> args{"-p", sim.Device(), "dump", files / "dump.bin"};
        const ProcessResult run =
            c.underTimeout ? RunProcess("/usr/bin/timeout", [&] {
                std::vector<std::string> wrapped{"60", VETRA_FLASH_EXE};
                wrapped.insert(wrapped.end(), args.begin(), args.end());
                return wrapped;
            }(), options)
                           : RunTool(args, options);
        EXPECT_TRUE(run.signalSent);
        EXPECT_EQ(run.laterSignalsSent, static_cast<int>(c.later.size()));
        EXPECT_EQ(run.killedBy, 0) << run.out << run.err;
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_TRUE(std::any_of(c.named.begin(), c.named.end(), [&](const std::string& name) {
            return run.err.find("vetra-flash: interrupted by " + name + " while reading the flash at 0x") !=
                   std::string::npos;
        })) << run.err;
        EXPECT_EQ(ReadBytes(files / "dump.bin"), earlier);
        EXPECT_EQ(TemporaryFiles(files.Path()), std::vector<std::string>{});
    }
}

// A second vetra-flash on a port in use is refused, and the run that holds
// the port goes on undisturbed: the simulated board takes only the last
// holder's close for the host leaving.
TEST(FlashToolSessions, ASecondProgramOnTheSamePortDoesNotDisturbTheFirst)
{
    TempDir ports;
    BoardSimProcess sim("20:20:15", "", {"--link", ports / "COM3", "--timing", "real", "--delay-us", "0"});
    ProcessResult first;
    std::promise<void> holding;
    ProcessOptions options;
    options.onOutputText = "Erasing";  // the dialog's line (--dialog-log) as the erase starts
    options.onOutput = [&] { holding.set_value(); };
    std::thread holder(
        [&] { first = RunTool({"--dialog-log", "-p", ports / "COM3", "program", kKnightrider}, options); });
    if (holding.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        holder.join();
        FAIL() << "the first run never started erasing: " << first.out << first.err;
    }
    const std::vector<std::vector<std::string>> others = {
        {"detect"}, {"verify", kKnightrider}, {"dump", ports / "d.bin"}, {"program", kKnightrider}};
    for (const auto& command : others) {
        SCOPED_TRACE(command.front());
        std::vector<std::string> args{"-p", ports / "COM3"};
        args.insert(args.end(), command.begin(), command.end());
        const ProcessResult second = RunTool(args);
        EXPECT_EQ(second.exitCode, 1) << second.out << second.err;
        EXPECT_NE(second.err.find("the port is in use by another program"), std::string::npos) << second.err;
    }
    holder.join();
    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_TRUE(HasLinesInOrder(first.out, {"Configuration succcessful...", "Done..."}));
    EXPECT_TRUE(StartsWith(sim.Stop(), KnightriderBitstream()));
}

// A .bit file made for an FPGA outside the board's family is refused before
// the port is opened (the port here is /dev/null, never reached), naming both;
// --force programs it with a warning.
TEST(FlashToolBitFamily, ABitFileForAnotherFpgaIsRefusedUnlessForced)
{
    TempDir files;
    const std::vector<unsigned char> knightrider = KnightriderBitstream();
    const std::vector<unsigned char> bitstream(knightrider.begin(), knightrider.begin() + 4096);
    BoardSimProcess sim("20:20:15");
    struct Case
    {
        const char* part;
        bool force;
        const char* family;  // "" when the board's family
    };
    const Case cases[] = {
        {"6slx9tqg144", false, ""},
        {"xc6slx16csg324", false, ""},
        {"7a100tcsg324", false, "Artix-7"},
        {"6slx25tcsg324", false, "Spartan-6 LXT"},
        {"3s500efg320", false, "Spartan-3"},
        {"", false, "an unknown family"},
        {"7a100tcsg324", true, "Artix-7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.part) + (c.force ? " --force" : ""));
        const std::string file = files / "design.bit";
        WriteBytes(file, MakeBitFile({"top.ncd", c.part, "2024/01/02", "03:04:05"}, bitstream));
        const bool refused = *c.family && !c.force;
        // A refusal with the dialog's lines (--dialog-log), a success in the tool's own words.
        std::vector<std::string> args{"-p", refused ? "/dev/null" : sim.Device(), "program", file};
        if (refused)
            args.insert(args.begin(), "--dialog-log");
        if (c.force)
            args.push_back("--force");
        const ProcessResult run = RunTool(args);
        const std::string naming =
            *c.part ? file + " is for a " + c.part + " (" + c.family + "), not for the board's Spartan-6 LX"
                    : file + " names no FPGA part (its part field is empty), so it may not be for the "
                             "board's Spartan-6 LX";
        if (refused) {
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
            EXPECT_NE(run.err.find(naming + "; nothing was erased (--force programs it anyway)"),
                      std::string::npos)
                << run.err;
            EXPECT_TRUE(HasLinesInOrder(run.out, {"Configuration download started...", "LoadFile faild...",
                                                  "Configuration failed..."}));
            continue;
        }
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_TRUE(HasLinesInOrder(run.out, {"programmed and verified 4,096 bytes in {T}; FPGA restarted"}));
        EXPECT_EQ(run.out.find("Warning: " + naming) != std::string::npos, c.force) << run.out;
    }
    EXPECT_TRUE(StartsWith(sim.Stop(), bitstream));
}

// Written at an address, a .bit file for another family is refused where the
// FPGA starts from (0: the port, /dev/null, is never reached) unless forced,
// and written with a warning anywhere else.
TEST(FlashToolBitFamily, AtAnOffsetTheFamilyIsCheckedWhereTheFpgaStarts)
{
    TempDir files;
    const std::vector<unsigned char> knightrider = KnightriderBitstream();
    const std::vector<unsigned char> bitstream(knightrider.begin(), knightrider.begin() + 4096);
    const std::string file = files / "artix.bit";
    WriteBytes(file, MakeBitFile({"top.ncd", "7a100tcsg324", "2024/01/02", "03:04:05"}, bitstream));
    const std::string naming = file + " is for a 7a100tcsg324 (Artix-7), not for the board's Spartan-6 LX";
    const struct
    {
        const char* offset;
        bool force;
        const char* warning;  // "" when refused
    } cases[] = {
        {"0", false, ""},
        {"0x0", false, ""},
        {"0", true, "; programming it as --force asks"},
        {"0x10000", false, "; writing it at 0x010000, which the FPGA does not start from"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("--offset ") + c.offset + (c.force ? " --force" : ""));
        BoardSimProcess sim("20:20:15", "", {"--link", files / "COM3"});
        std::vector<std::string> args{"-p", *c.warning ? files / "COM3" : std::string("/dev/null"), "program",
                                      "--offset", c.offset, file};
        if (c.force)
            args.push_back("--force");
        const ProcessResult run = RunTool(args);
        const std::vector<unsigned char> flash = sim.Stop();
        if (!*c.warning) {
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
            EXPECT_NE(run.err.find(naming + "; nothing was erased (--force programs it anyway)"), std::string::npos)
                << run.err;
            EXPECT_EQ(flash, std::vector<unsigned char>(flash.size(), 0xFF));
            continue;
        }
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("Warning: " + naming + c.warning), std::string::npos) << run.out;
        const std::uint32_t at = static_cast<std::uint32_t>(std::stoul(c.offset, nullptr, 0));
        EXPECT_TRUE(std::equal(bitstream.begin(), bitstream.end(), flash.begin() + at));
    }
}
