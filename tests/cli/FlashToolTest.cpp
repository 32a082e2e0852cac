// vetra-flash as a process against vetra-boardsim processes: program, verify,
// dump and detect on the supported parts, the .bit header stripped from what
// reaches the flash, the capacity pre-flight, the progress output, and the
// command sequences (the default fast one with requests in flight, --compat).
#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <utility>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/BoardSimProcess.h"
#include "CleanRunTrace.h"
#include "ToolFixture.h"
#include "image/BitFile.h"

using namespace vetra::test;

namespace {

struct Part
{
    const char* chip;
    const char* eraseLine;
    const char* writeLine;
    const char* name;
    bool pageBuffer;
};

const Part kTwoMiBParts[] = {
    {"20:20:15", "Erasing flash sectors", "Programming flash", "Serial16Mbit", false},
    {"1F:26:00", "Erasing onboard flash...", "Programming onboard flash...", "PageBuffer16Mbit", true},
};

void PrintTo(const Part& part, std::ostream* os)
{
    *os << part.chip;
}

// The lines of a successful program run with --dialog-log: the dialog's, with either sequence.
std::vector<std::string> SuccessfulRun(const Part& part, bool /*compat*/ = false)
{
    std::vector<std::string> lines{"Configuration download started..."};
    lines.push_back(part.eraseLine);
    lines.insert(lines.end(), {part.writeLine, "Verifying configuration...", "Configuration succcessful...",
                               "Rebooting FPGA...", "Done..."});
    return lines;
}

// How often text occurs in output.
std::size_t CountOccurrences(const std::string& output, const std::string& text)
{
    std::size_t count = 0;
    for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size()))
        ++count;
    return count;
}

} // namespace

TEST(FlashTool, ProgramsTheBitstreamOfABitFileThroughAComNumber)
{
    for (const Part& part : kTwoMiBParts) {
        SCOPED_TRACE(part.chip);
        TempDir ports;
        BoardSimProcess sim(part.chip, "", {"--link", ports / "COM3"});
        ProcessOptions options;
        options.setEnv = {{"VETRA_PORTS", ports.Path()}};
        const ProcessResult run = RunTool({"-p", "COM3", "program", kKnightrider}, options);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        // In the tool's own words: each phase on its progress line, the outcome last.
        EXPECT_TRUE(HasLinesInOrder(run.out, {kProgrammedKnightrider})) << run.out;
        EXPECT_EQ(Lines(run.out).back().rfind("programmed and verified", 0), 0u) << run.out;
        // The flash was erased: its first phase erased nothing and is named for what it did.
        for (const char* phase : {"read: done", "write: done", "verify: done"})
            EXPECT_NE(run.out.find(phase), std::string::npos) << phase << " in\n" << run.out;
        EXPECT_EQ(run.out.find("erase: done"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(part.eraseLine), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("design knightrider.ncd;UserID=0xFFFFFFFF, part 6slx9tqg144, "
                               "2017/06/03 15:38:05"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.find("Warning"), std::string::npos) << run.out;

        const std::vector<unsigned char> flash = sim.Stop();
        EXPECT_TRUE(StartsWith(flash, KnightriderBitstream())) << "flash must hold the raw bitstream";
        const long sync = vetra::FindSyncWord(flash.data(), static_cast<std::uint32_t>(flash.size()));
        EXPECT_GE(sync, 0);
        EXPECT_LE(sync, 64);
    }
}

// An image the FPGA could not configure from at address 0 (its sync word
// too far in, or none in the first 4 KiB) is refused there, naming --offset
// and --force, with the flash untouched; --force programs it with a warning,
// and at another address it is just data.
TEST(FlashTool, ImagesWithoutAnEarlySyncWordAreRefusedAtAddressZeroUnlessForced)
{
    TempDir files;
    std::vector<unsigned char> late = RandomBytes(8192, 11);
    const unsigned char sync[] = {0xAA, 0x99, 0x55, 0x66};
    std::copy(std::begin(sync), std::end(sync), late.begin() + 5000);
    WriteBytes(files / "late.bin", late);
    // The FPGA reads 64 bytes for it: a sync word starting at byte 63 is found, one at 64 is not.
    for (const int at : {63, 64}) {
        std::vector<unsigned char> edge(4096, 0xFF);
        std::copy(std::begin(sync), std::end(sync), edge.begin() + at);
        WriteBytes(files / ("sync-at-" + std::to_string(at) + ".bin"), edge);
    }
    const std::string tooFar = "the FPGA sync word is 112 bytes into the image, past the 64 the FPGA looks at";
    const std::string none = "no FPGA sync word (AA 99 55 66) in the first 4 KiB of the image";
    struct Case
    {
        std::vector<std::string> command;
        std::string file;
        std::string problem;
        bool force;
        std::uint32_t at;  // where the file lands when written
    };
    const Case cases[] = {
        {{"program", "--raw", kKnightrider}, kKnightrider, tooFar, false, 0},
        {{"program", files / "late.bin"}, files / "late.bin", none, false, 0},
        {{"program", "--offset", "0", files / "late.bin"}, files / "late.bin", none, false, 0},
        {{"program", "--force", "--raw", kKnightrider}, kKnightrider, tooFar, true, 0},
        {{"program", "--force", files / "late.bin"}, files / "late.bin", none, true, 0},
        {{"program", "--offset", "0x10000", files / "late.bin"}, files / "late.bin", "", false, 0x10000},
        {{"program", files / "sync-at-63.bin"}, files / "sync-at-63.bin", "", false, 0},
        {{"program", files / "sync-at-64.bin"}, files / "sync-at-64.bin",
         "the FPGA sync word is 64 bytes into the image, past the 64 the FPGA looks at", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[1] + " " + c.file);
        BoardSimProcess sim("20:20:15");
        std::vector<std::string> args{"-p", sim.Device()};
        args.insert(args.end(), c.command.begin(), c.command.end());
        const ProcessResult run = RunTool(args);
        const std::vector<unsigned char> flash = sim.Stop();
        if (c.problem.empty() || c.force) {
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            const std::vector<unsigned char> file = ReadBytes(c.file);
            EXPECT_TRUE(std::equal(file.begin(), file.end(), flash.begin() + c.at));
            if (c.force) {
                EXPECT_NE(run.out.find("Warning: " + c.problem + "; the FPGA may not configure from it"),
                          std::string::npos)
                    << run.out;
            }
            continue;
        }
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.err.find(c.problem + ": at address 0 the FPGA could not configure from it; nothing was "
                                           "erased (--offset stores a file that is no configuration elsewhere, "
                                           "--force programs it here anyway)"),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](unsigned char b) { return b == 0xFF; }));
    }
}

// A full 2 MiB image on each 2 MiB part: programmed (its last page ends at
// the end of the image buffer), verified by the separate command, and read
// back whole by dump. One test per part: each takes a minute or two.
class FlashToolTwoMiB : public ::testing::TestWithParam<Part>
{
};

TEST_P(FlashToolTwoMiB, ProgramVerifyDump)
{
    const Part& part = GetParam();
    TempDir files;
    const std::vector<unsigned char> image = RandomBytes(2u << 20, 6);
    WriteBytes(files / "image.bin", image);
    BoardSimProcess sim(part.chip);

    const ProcessResult program = RunTool({"-q", "-p", sim.Device(), "program", "--force", files / "image.bin"});
    EXPECT_EQ(program.exitCode, 0) << program.out << program.err;
    EXPECT_TRUE(HasLinesInOrder(program.out, {"programmed and verified 2,097,152 bytes in {T}; FPGA restarted"}))
        << program.out;

    const ProcessResult verify = RunTool({"-q", "-p", sim.Device(), "verify", files / "image.bin"});
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;

    const ProcessResult dump = RunTool({"-q", "-p", sim.Device(), "dump", files / "dump.bin"});
    EXPECT_EQ(dump.exitCode, 0) << dump.out << dump.err;
    EXPECT_EQ(ReadBytes(files / "dump.bin"), image);

    EXPECT_EQ(sim.Stop(), image);
}

INSTANTIATE_TEST_SUITE_P(Parts, FlashToolTwoMiB, ::testing::ValuesIn(kTwoMiBParts),
                         [](const ::testing::TestParamInfo<Part>& info) { return info.param.name; });

// verify names the first difference; where there are more, how many and
// where the next few are.
TEST(FlashTool, VerifyCountsTheDifferencesAndDumpHonoursSize)
{
    const struct
    {
        std::vector<std::size_t> flipped;
        std::string said;
    } cases[] = {
        {{0x1234}, "verification failed: the flash differs from the image at 0x001234"},
        {{0x1234, 0x1235, 0x20000}, "verification failed: 3 bytes differ from the image, the first at 0x001234 "
                                    "(image 0x"},
        {{0x10, 0x11, 0x200, 0x1234, 0x5000, 0x5001},
         "), then 0x000011, 0x000200, 0x001234 and 2 more\n"},
    };
    const std::vector<unsigned char> image = KnightriderBitstream();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        TempDir files;
        std::vector<unsigned char> flash = image;
        for (std::size_t at : c.flipped)
            flash[at] ^= 0x01;
        WriteBytes(files / "flash-in.bin", flash);
        BoardSimProcess sim("20:20:15", files / "flash-in.bin");

        const ProcessResult verify = RunTool({"-p", sim.Device(), "verify", kKnightrider});
        EXPECT_EQ(verify.exitCode, 1);
        EXPECT_NE(verify.err.find(c.said), std::string::npos) << verify.err;

        const ProcessResult dump = RunTool({"-p", sim.Device(), "dump", files / "part.bin", "--size", "64K"});
        EXPECT_EQ(dump.exitCode, 0) << dump.err;
        EXPECT_EQ(ReadBytes(files / "part.bin"), std::vector<unsigned char>(flash.begin(), flash.begin() + 65536));
    }
}

TEST(FlashTool, DetectNamesEverySupportedPart)
{
    struct Expected
    {
        const char* chip;
        const char* id;
        const char* capacity;
    };
    const Expected parts[] = {
        {"20:40:11", "20 40 11", "131072 bytes"},
        {"20:20:15", "20 20 15", "2097152 bytes"},
        {"1F:23:00", "1F 23 00", "262144 bytes"},
        {"1F:26:00", "1F 26 00", "2097152 bytes"},
    };
    for (const Expected& part : parts) {
        SCOPED_TRACE(part.chip);
        BoardSimProcess sim(part.chip);
        const ProcessResult run = RunTool({"-p", sim.Device(), "detect"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(std::string("Identification: ") + part.id), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(std::string("Capacity: ") + part.capacity), std::string::npos) << run.out;
    }
}

TEST(FlashTool, ProgressIsABarOnATerminalPlainLinesOtherwiseAndSilentWithQuiet)
{
    BoardSimProcess sim("20:20:15");
    ProcessOptions onTerminal;
    onTerminal.stdoutOnPty = true;
    onTerminal.setEnv = {{"TERM", "xterm"}};
    const ProcessResult bar = RunTool({"-p", sim.Device(), "program", kKnightrider}, onTerminal);
    EXPECT_EQ(bar.exitCode, 0) << bar.out << bar.err;
    for (const char* phase : {"\rerase  [", "\rwrite  [", "\rverify ["})
        EXPECT_NE(bar.out.find(phase), std::string::npos) << phase;

    // A fresh board: on this one the image is there now, and a run that finds
    // it there has nothing to verify.
    BoardSimProcess fresh("20:20:15");
    const ProcessResult plain = RunTool({"-p", fresh.Device(), "program", kKnightrider});
    EXPECT_EQ(plain.exitCode, 0);
    for (const char* phase : {"read: done, ", "write: done, ", "verify: done, "})
        EXPECT_NE(plain.out.find(phase), std::string::npos) << phase << "\n" << plain.out;

    const ProcessResult quiet = RunTool({"-q", "-p", sim.Device(), "program", kKnightrider});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out.find('%'), std::string::npos) << quiet.out;
    EXPECT_EQ(quiet.out.find(": done"), std::string::npos) << quiet.out;
}

TEST(FlashTool, PortsListsTheComMapping)
{
    TempDir ports;
    ASSERT_EQ(symlink("/dev/null", (ports / "COM7").c_str()), 0);
    ProcessOptions options;
    options.setEnv = {{"VETRA_PORTS", ports.Path()}};
    const ProcessResult run = RunTool({"ports"}, options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& line) {
                               return line.rfind("COM7 ", 0) == 0 &&
                                      line.find(ports / "COM7") != std::string::npos;
                           }),
              lines.end())
        << run.out;
    EXPECT_NE(run.out.find("USB serial devices:"), std::string::npos) << run.out;
}

// A page-buffer chip still in its factory page layout: detect says so; the
// first program switches it, writes nothing and asks for a power cycle; after
// the power cycle the chip has power-of-two pages and a program succeeds.
TEST(FlashTool, PageBufferChipInFactoryLayoutAsksForAPowerCycle)
{
    BoardSimProcess sim("1F:26:00", "", {"--native-pages"});

    const ProcessResult before = RunTool({"-p", sim.Device(), "detect"});
    EXPECT_EQ(before.exitCode, 0) << before.err;
    EXPECT_NE(before.out.find("Page size: 512 bytes after the switch to power-of-two pages; the chip "
                              "still uses its factory page size"),
              std::string::npos)
        << before.out;

    const ProcessResult first = RunTool({"--dialog-log", "-p", sim.Device(), "program", kKnightrider});
    EXPECT_EQ(first.exitCode, 1) << first.out << first.err;
    EXPECT_TRUE(HasLinesInOrder(first.out, {"Configuration download started...",
                                            "Please power cycle the board and try reconfiguring",
                                            "Verifying configuration...", "Configuration faild..."}));
    EXPECT_EQ(first.out.find("Programming onboard flash..."), std::string::npos) << first.out;
    EXPECT_NE(first.err.find("the flash chip was switched to power-of-two pages and nothing was "
                             "written; power cycle the board and program again"),
              std::string::npos)
        << first.err;

    sim.PowerCycle();
    const ProcessResult after = RunTool({"-p", sim.Device(), "detect"});
    EXPECT_NE(after.out.find("Page size: 512 bytes (power-of-two pages)"), std::string::npos) << after.out;

    const ProcessResult second = RunTool({"-p", sim.Device(), "program", kKnightrider});
    EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_TRUE(HasLinesInOrder(second.out, {kProgrammedKnightrider})) << second.out;
    EXPECT_TRUE(StartsWith(sim.Stop(), KnightriderBitstream()));
}

// Header text is file content: bytes outside printable ASCII are shown as
// \xNN, never sent to the terminal (RunTool checks for control characters).
TEST(FlashTool, HeaderTextIsShownWithoutControlCharacters)
{
    TempDir files;
    WriteBytes(files / "flash-in.bin", KnightriderBitstream());
    WriteBytes(files / "odd.bit", MakeBitFile({"top\x1b[2J\a.ncd", "6slx9\x9b" "1m", "2024/01/02\r",
                                               std::string("03:04\0" "05", 8)},
                                              KnightriderBitstream()));
    BoardSimProcess sim("20:20:15", files / "flash-in.bin");

    const ProcessResult run = RunTool({"-p", sim.Device(), "verify", files / "odd.bit"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("design top\\x1B[2J\\x07.ncd, part 6slx9\\x9B1m, 2024/01/02\\x0D "
                           "03:04\\x0005; bitstream"),
              std::string::npos)
        << run.out;
}

// Program, verify and dump with every sequence: one request at a time (the
// dialog's, --compat, and the fast one, --pipeline=1) and with requests in
// flight (the default window, a small one, and --fast as older scripts give
// it), with the dialog's lines each logs (--dialog-log); the board takes
// requests in flight, so nothing says otherwise. A failing board command
// while writing and a byte that reads back wrong end the run with the
// dialog's failure lines.
TEST(FlashTool, EverySequenceProgramsVerifiesAndDumps)
{
    const std::vector<unsigned char> bitstream = KnightriderBitstream();
    const auto part = [](const std::string& chip) {
        return *std::find_if(std::begin(kTwoMiBParts), std::end(kTwoMiBParts),
                             [&](const Part& p) { return p.chip == chip; });
    };
    const auto withOptions = [](std::vector<std::string> options, const std::string& device,
                                const std::vector<std::string>& command) {
        options.insert(options.end(), {"-q", "-p", device});
        options.insert(options.end(), command.begin(), command.end());
        return options;
    };
    const struct
    {
        const char* chip;
        std::vector<std::string> options;
    } runs[] = {
        {"20:20:15", {"--compat"}},     {"1F:26:00", {"--compat"}}, {"20:20:15", {"--pipeline=1"}},
        {"1F:26:00", {"--pipeline=1"}}, {"20:20:15", {}},           {"1F:26:00", {"--fast"}},
        {"20:20:15", {"--pipeline=3"}},
    };
    for (const auto& [chip, options] : runs) {
        SCOPED_TRACE(std::string(chip) + (options.empty() ? " default" : " " + options.front()));
        TempDir files;
        BoardSimProcess sim(chip);
        std::vector<std::string> dialogLog = options;
        dialogLog.insert(dialogLog.begin(), "--dialog-log");
        const ProcessResult program = RunTool(withOptions(dialogLog, sim.Device(), {"program", kKnightrider}));
        EXPECT_EQ(program.exitCode, 0) << program.out << program.err;
        EXPECT_TRUE(HasLinesInOrder(program.out, SuccessfulRun(part(chip)))) << program.out;
        EXPECT_EQ(program.out.find("requests in flight"), std::string::npos) << program.out;

        const ProcessResult verify = RunTool(withOptions(options, sim.Device(), {"verify", kKnightrider}));
        EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
        const ProcessResult dump =
            RunTool(withOptions(options, sim.Device(), {"dump", files / "dump.bin", "--size", "64K"}));
        EXPECT_EQ(dump.exitCode, 0) << dump.out << dump.err;
        EXPECT_EQ(ReadBytes(files / "dump.bin"),
                  std::vector<unsigned char>(bitstream.begin(), bitstream.begin() + 65536));
        EXPECT_TRUE(StartsWith(sim.Stop(), bitstream));
    }

    const struct
    {
        const char* chip;
        std::vector<std::string> options;
        std::vector<std::string> simOptions;
        LocateRequest refused;  // the request whose reply reports a failure, if any
        std::vector<std::string> failureLines;
    } failures[] = {
        {"20:20:15", {"--pipeline=1"}, {}, FirstPageWrite, {"ConfigureBoard faild...", "Configuration failed..."}},
        {"20:20:15", {}, {}, FirstPageWrite, {"ConfigureBoard faild...", "Configuration failed..."}},
        {"1F:26:00", {"--pipeline=1"}, {"--flip", "1000"}, {}, {"Verifying configuration...", "Configuration faild..."}},
        {"1F:26:00", {"--compat"}, {"--flip", "1000"}, {}, {"Verifying configuration...", "Configuration faild..."}},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(std::string(failure.chip) + (failure.options.empty() ? " default" : " " + failure.options.front()));
        std::vector<std::string> dialogLog = failure.options;
        dialogLog.insert(dialogLog.begin(), "--dialog-log");
        const auto args = [&](const std::string& device) {
            return withOptions(dialogLog, device, {"program", kKnightrider});
        };
        std::vector<std::string> simOptions = failure.simOptions;
        if (failure.refused) {
            const std::string fault =
                FaultAt("errflag", failure.refused, CleanRunTrace(failure.chip, "", {}, args));
            ASSERT_FALSE(fault.empty());
            simOptions.insert(simOptions.end(), {"--fault", fault});
        }
        BoardSimProcess sim(failure.chip, "", simOptions);
        const ProcessResult run = RunTool(args(sim.Device()));
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_TRUE(HasLinesInOrder(run.out, failure.failureLines)) << run.out;
        EXPECT_EQ(run.out.find("Rebooting FPGA..."), std::string::npos) << run.out;
    }
}

// Against a board that answers each request about a millisecond later (the
// simulated board's --timing real). Plain program and verify, no option,
// keep requests in flight: a board whose firmware drops bytes while a reply
// is due loses some (the simulator's trace says "dropped"), which the run is
// told about once and then goes on one request at a time; one that takes
// them loses none and nothing is said. --compat and --pipeline=1 never send
// a request before the previous reply. The outcome is the same.
TEST(FlashTool, PlainProgramKeepsRequestsInFlightUnlessTheBoardDropsThem)
{
    const std::string noWindow = "the board does not take requests in flight; continuing one at a time";
    std::vector<unsigned char> image(4000);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<unsigned char>(i * 7 + 3);
    const unsigned char sync[] = {0xAA, 0x99, 0x55, 0x66};  // an image the FPGA could start from
    std::copy(std::begin(sync), std::end(sync), image.begin() + 16);
    TempDir files;
    WriteBytes(files / "image.bin", image);
    const struct
    {
        bool pipelining;  // the board takes requests in flight
        const char* sequence;  // "" for none
        bool inFlight;    // requests are sent before the previous reply
    } cases[] = {
        {true, "", true},
        {false, "", true},
        {false, "--compat", false},
        {false, "--pipeline=1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pipelining ? "board takes requests in flight" : "board drops them") + ", " +
                     (*c.sequence ? c.sequence : "no option"));
        std::vector<std::string> simOptions = {"--timing", "real", "--trace", files / "sim.trace"};
        if (!c.pipelining)
            simOptions.push_back("--no-pipelining");
        BoardSimProcess sim("20:20:15", "", simOptions);
        std::vector<std::string> options;
        if (*c.sequence)
            options.push_back(c.sequence);
        options.insert(options.end(), {"-q", "-p", sim.Device()});
        const bool told = c.inFlight && !c.pipelining;
        for (const char* command : {"program", "verify"}) {
            SCOPED_TRACE(command);
            std::vector<std::string> args = options;
            args.insert(args.end(), {command, "--raw", files / "image.bin"});
            const ProcessResult run = RunTool(args);
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            EXPECT_EQ(CountOccurrences(run.out, noWindow), told ? 1u : 0u) << run.out;
        }
        EXPECT_TRUE(StartsWith(sim.Stop(), image));
        std::ifstream trace(files / "sim.trace");
        const std::string events{std::istreambuf_iterator<char>(trace), std::istreambuf_iterator<char>()};
        EXPECT_NE(events, "");
        EXPECT_EQ(events.find(" dropped ") != std::string::npos, told) << "dropped bytes in the board's trace";
    }
}

// A board that takes the requests arriving together but loses those that come
// while it owes a reply (vetra-boardsim --burst-us) is programmed by plain
// program. The probe sends its requests while replies are due and finds it
// out; should the host wake too late for that on a loaded machine, the first
// reply lost mid-run does the same. Either way the user is told once that the
// run goes on one request at a time, and it ends as on any board. (A short
// design: each request one at a time costs the board's whole latency.)
TEST(FlashTool, BoardThatTakesOnlyABurstIsProgrammedByPlainProgram)
{
    const std::string probeSaw = "the board does not take requests in flight; continuing one at a time";
    const std::string runSaw = "a reply went missing with requests in flight; continuing one request at a time";
    TempDir files;
    const std::vector<unsigned char> design = ShortDesign(KnightriderBitstream());
    const std::string image = files / "short.bin";
    WriteBytes(image, design);
    BoardSimProcess sim("20:20:15", "", {"--timing", "real", "--delay-us", "1000", "--burst-us", "200"});
    const ProcessResult program = RunTool({"-q", "-p", sim.Device(), "program", image});
    EXPECT_EQ(program.exitCode, 0) << program.out << program.err;
    EXPECT_TRUE(HasLinesInOrder(program.out, {"programmed and verified " + Grouped(design.size()) +
                                              " bytes in {T}; FPGA restarted"}))
        << program.out;
    // One fall-back; where the probe got its burst through and the run fell back
    // instead, the run may go back to requests in flight once and fall back again.
    const std::size_t returns =
        CountOccurrences(program.out, "the board answered every request one at a time for a while; back to requests in flight");
    EXPECT_LE(returns, 1u) << program.out;
    EXPECT_EQ(CountOccurrences(program.out, probeSaw) + CountOccurrences(program.out, runSaw), 1u + returns)
        << program.out;
    EXPECT_TRUE(StartsWith(sim.Stop(), design)) << "the flash holds the image";
}

// --version names the version and the build: the commit where the source was
// a git checkout, the compiler and the platform, in one form for every program.
TEST(FlashTool, VersionNamesTheBuild)
{
    for (const auto& [name, program] : {std::pair<std::string, std::string>{"vetra-flash", VETRA_FLASH_EXE},
                                        {"vetra-boardsim", VETRA_BOARDSIM_EXE}}) {
        SCOPED_TRACE(name);
        const ProcessResult run = RunProcess(program, {"--version"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(std::regex_match(run.out, std::regex(name + R"( \d+\.\d+\.\d+ \((commit [0-9a-f]+\+?, )?)"
                                                         R"((GCC|Clang) [^,]+, \w+ [\w-]+\)\n)")))
            << run.out;
    }
}
