// vetra-flash beyond one image at address 0, as a process against
// vetra-boardsim processes: reboot, erase, program/verify/dump at an offset,
// the serial parts' block protection, an image from standard input and the
// exchange trace.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/BoardSimProcess.h"
#include "CleanRunTrace.h"
#include "ToolFixture.h"
#include "support/PtyPeer.h"
#include "support/TestParts.h"

using namespace vetra::test;

namespace {

// The lines of a trace file.
std::vector<std::string> FileLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The command code of each request in the simulator's trace ("<index> <request hex> ...").
std::vector<std::string> SimCommandCodes(const std::string& traceFile)
{
    std::vector<std::string> codes;
    for (const std::string& line : FileLines(traceFile)) {
        const std::size_t space = line.find(' ');
        codes.push_back(line.substr(space + 3, 2));
    }
    return codes;
}

} // namespace

// reboot holds the reboot line low and raises it: one boot from the flash as
// it is, and no request but the two line commands (08 direction, 09 level).
TEST(FlashToolRange, RebootPulsesTheRebootLineOnly)
{
    TempDir files;
    WriteBytes(files / "flash-in.bin", KnightriderBitstream());
    BoardSimProcess sim("20:20:15", files / "flash-in.bin", {"--trace", files / "sim.trace"});
    const ProcessResult run = RunTool({"-p", sim.Device(), "reboot"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(StartsWith(sim.Stop(), KnightriderBitstream()));
    EXPECT_NE(sim.Output().find("1 boots, last boot ok"), std::string::npos) << sim.Output();
    const std::vector<std::string> codes = SimCommandCodes(files / "sim.trace");
    EXPECT_EQ(codes, (std::vector<std::string>{"08", "09", "08", "09"}));
}

namespace {

// Bytes [first, end) of flash all 0xFF, and every other byte as in before.
::testing::AssertionResult ErasedExactly(const std::vector<unsigned char>& flash,
                                         const std::vector<unsigned char>& before,
                                         std::size_t first, std::size_t end)
{
    if (flash.size() != before.size())
        return ::testing::AssertionFailure() << "flash size " << flash.size();
    for (std::size_t i = 0; i < flash.size(); ++i) {
        const bool inside = i >= first && i < end;
        const unsigned char want = inside ? 0xFF : before[i];
        if (flash[i] != want)
            return ::testing::AssertionFailure()
                   << "byte 0x" << std::hex << i << " is 0x" << int(flash[i]) << ", wanted 0x"
                   << int(want) << (inside ? " (inside the erased range)" : " (outside it)");
    }
    return ::testing::AssertionSuccess();
}

} // namespace

// erase: the whole part (chip erase on the serial parts, block by block on
// the page-buffer parts) and a range rounded out to whole sectors or blocks,
// named in the last line; nothing else changes.
TEST(FlashToolRange, EraseTheWholePartOrARangeRoundedOutToEraseUnits)
{
    struct Case
    {
        const char* chip;
        std::vector<std::string> options;
        std::size_t first, end;  // what must be erased
        const char* line;
    };
    const Case cases[] = {
        {"20:40:11", {}, 0, 0x20000, "Erased 0x000000-0x01FFFF: 131072 bytes (128.0 KiB)"},
        {"20:20:15", {}, 0, 0x200000, "Erased 0x000000-0x1FFFFF: 2097152 bytes (2.0 MiB)"},
        {"1F:23:00", {}, 0, 0x40000, "Erased 0x000000-0x03FFFF: 262144 bytes (256.0 KiB)"},
        {"20:20:15", {"--offset", "0x18000", "--size", "0x100"}, 0x10000, 0x20000,
         "Erased 0x010000-0x01FFFF: 65536 bytes (64.0 KiB)"},
        {"20:20:15", {"--offset", "1M"}, 0x100000, 0x200000,
         "Erased 0x100000-0x1FFFFF: 1048576 bytes (1.0 MiB)"},
        {"1F:26:00", {"--offset", "0x1100", "--size", "5000"}, 0x1000, 0x3000,
         "Erased 0x001000-0x002FFF: 8192 bytes (8.0 KiB)"},
        {"1F:23:00", {"--size", "1"}, 0, 0x800, "Erased 0x000000-0x0007FF: 2048 bytes (2.0 KiB)"},
    };
    TempDir files;
    const std::vector<unsigned char> before = RandomBytes(2048 * 1024, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + (c.options.empty() ? "whole" : c.options[1]));
        std::size_t capacity = 0;
        for (const TestPart& part : kTestParts)
            if (std::string(part.simId) == c.chip)
                capacity = part.capacity;
        const std::vector<unsigned char> content(before.begin(), before.begin() + capacity);
        WriteBytes(files / "flash-in.bin", content);
        BoardSimProcess sim(c.chip, files / "flash-in.bin");
        std::vector<std::string> args{"-p", sim.Device(), "erase"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult run = RunTool(args);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_TRUE(HasLinesInOrder(run.out, {c.line}));
        EXPECT_TRUE(ErasedExactly(sim.Stop(), content, c.first, c.end));
    }
}

// program --offset writes the image there and nothing else: the bytes that
// share a sector or page with the image are read and written back. verify and
// dump at the same offset see the image. A non-zero offset leaves the FPGA
// held unless --reboot is given.
TEST(FlashToolRange, ProgramVerifyDumpAtAnOffsetKeepEveryOtherByte)
{
    struct Case
    {
        const char* chip;
        std::uint32_t offset;
        std::uint32_t size;
    };
    const Case cases[] = {
        {"20:40:11", 0x8000, 1000},       // inside the first sector
        {"20:40:11", 0x1FF00, 0x100},     // the last page of the part
        {"20:20:15", 0x1FF80, 0x300},     // across a sector boundary, pages cut at both ends
        {"20:20:15", 0x1F0000, 0x10000},  // exactly the last sector
        {"20:20:15", 0x100, 70000},       // two sectors from a page boundary
        {"1F:23:00", 100, 600},           // pages cut at both ends
        {"1F:23:00", 0x3FF00, 0x100},     // the last page
        {"1F:26:00", 0x1000, 5000},
    };
    TempDir files;
    const std::vector<unsigned char> before = RandomBytes(2048 * 1024, 21);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " offset " + std::to_string(c.offset) + " size " +
                     std::to_string(c.size));
        const std::vector<unsigned char> image = RandomBytes(c.size, c.offset + c.size);
        WriteBytes(files / "image.bin", image);
        std::size_t capacity = 0;
        for (const TestPart& part : kTestParts)
            if (std::string(part.simId) == c.chip)
                capacity = part.capacity;
        const std::vector<unsigned char> content(before.begin(), before.begin() + capacity);
        WriteBytes(files / "flash-in.bin", content);
        BoardSimProcess sim(c.chip, files / "flash-in.bin");
        const std::string offset = std::to_string(c.offset);

        const ProcessResult program =
            RunTool({"-p", sim.Device(), "program", "--offset", offset, files / "image.bin"});
        EXPECT_EQ(program.exitCode, 0) << program.out << program.err;
        char at[16];
        std::snprintf(at, sizeof at, "0x%06X", c.offset);
        EXPECT_TRUE(HasLinesInOrder(program.out, {"programmed and verified " + Grouped(c.size) + " bytes at " + at +
                                                  " in {T}; the FPGA stays held in reset ('vetra-flash "
                                                  "reboot' starts it)"}));
        const ProcessResult verify =
            RunTool({"-p", sim.Device(), "verify", "--offset", offset, files / "image.bin"});
        EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
        const ProcessResult dump = RunTool({"-p", sim.Device(), "dump", "--offset", offset, "--size",
                                            std::to_string(c.size), files / "dump.bin"});
        EXPECT_EQ(dump.exitCode, 0) << dump.out << dump.err;
        EXPECT_EQ(ReadBytes(files / "dump.bin"), image);

        std::vector<unsigned char> expected = content;
        std::copy(image.begin(), image.end(), expected.begin() + c.offset);
        const std::vector<unsigned char> flash = sim.Stop();
        ASSERT_EQ(flash.size(), expected.size());
        const auto difference = std::mismatch(flash.begin(), flash.end(), expected.begin());
        EXPECT_TRUE(difference.first == flash.end())
            << "first difference at 0x" << std::hex << (difference.first - flash.begin());
    }
}

// At a non-zero offset --reboot reboots; at --offset 0 the FPGA reboots
// unless --no-reboot is given. The image goes to the same place either way.
TEST(FlashToolRange, RebootAfterProgramFollowsTheOffsetAndTheFlags)
{
    struct Case
    {
        std::vector<std::string> options;
        std::uint32_t offset;
        bool boots;
    };
    const Case cases[] = {
        {{"--offset", "64K", "--reboot"}, 0x10000, true},
        {{"--offset", "0"}, 0, true},
        {{"--offset", "0x0", "--no-reboot"}, 0, false},
        {{"--no-reboot"}, 0, false},
    };
    TempDir files;
    const std::vector<unsigned char> bitstream = KnightriderBitstream();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.back());
        WriteBytes(files / "flash-in.bin", bitstream);
        BoardSimProcess sim("20:20:15", c.offset ? files / "flash-in.bin" : "");
        std::vector<std::string> args{"-q", "-p", sim.Device(), "program"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(kKnightrider);
        const ProcessResult run = RunTool(args);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        const std::vector<unsigned char> flash = sim.Stop();
        EXPECT_TRUE(std::equal(bitstream.begin(), bitstream.end(), flash.begin() + c.offset));
        EXPECT_NE(sim.Output().find(c.boots ? "1 boots, last boot ok" : "0 boots"), std::string::npos)
            << sim.Output();
    }
}

// A place past the end of the part, whichever command: refused once the
// chip is identified, in one wording, with exit 2, before anything is erased
// or written.
TEST(FlashToolRange, PlacesPastTheEndOfThePartAreRefusedWithTheFlashUnchanged)
{
    TempDir files;
    const std::vector<unsigned char> content = RandomBytes(100000, 5);
    WriteBytes(files / "flash-in.bin", content);
    WriteBytes(files / "image.bin", RandomBytes(0x2000, 6));
    const std::string image = files / "image.bin";
    const std::string out = files / "out.bin";
    const struct
    {
        const char* chip;
        std::vector<std::string> args;
        std::string what;  // what the message says is past the end
    } cases[] = {
        {"20:40:11", {"program", kKnightrider}, "the image of 340604 bytes (332.6 KiB)"},
        {"1F:23:00", {"program", kKnightrider}, "the image of 340604 bytes (332.6 KiB)"},
        {"20:40:11", {"program", "--offset", "0x1F000", image}, "the image of 8192 bytes (8.0 KiB) at 0x01F000"},
        {"20:40:11", {"verify", "--offset", "0x1F000", image}, "the image of 8192 bytes (8.0 KiB) at 0x01F000"},
        {"20:40:11", {"dump", out, "--size", "1M"}, "--size 1048576"},
        {"20:40:11", {"dump", out, "--offset", "0x1F000", "--size", "8K"}, "--offset 0x01F000 with --size 8192"},
        {"20:40:11", {"erase", "--offset", "0x1F000", "--size", "8K"}, "--offset 0x01F000 with --size 8192"},
        {"20:40:11", {"erase", "--offset", "128K"}, "--offset 0x020000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip + (" " + c.args[0]) + " " + c.what);
        BoardSimProcess sim(c.chip, files / "flash-in.bin");
        std::vector<std::string> args{"-p", sim.Device()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult run = RunTool(args);
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(c.what + " is past the end of the flash, which holds "), std::string::npos)
            << run.err;
        EXPECT_EQ(run.out.find("Erasing"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("erase:"), std::string::npos) << run.out;  // no erase phase began
        const std::vector<unsigned char> after = sim.Stop();
        ASSERT_GE(after.size(), content.size());
        EXPECT_TRUE(std::equal(content.begin(), content.end(), after.begin()));
        EXPECT_TRUE(std::all_of(after.begin() + content.size(), after.end(), [](unsigned char b) { return b == 0xFF; }));
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// Bad numbers and contradictory options stop with exit 2 before the port is
// opened: the port named here does not exist and is never mentioned.
TEST(FlashToolRange, BadPlacesAreUsageErrorsBeforeThePortIsOpened)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* cause;
    };
    const Case cases[] = {
        {{"program", "--offset", "12abc", "x.bin"}, "--offset wants an address"},
        {{"program", "--offset", "3M", "x.bin"},
         "--offset 0x300000 is past the end of the flash: no supported part holds more than 2097152 bytes"},
        {{"dump", "--offset", "0x", "x.bin"}, "--offset wants an address"},
        {{"erase", "--size", "0"}, "--size 0: there is nothing to do"},
        {{"dump", "x.bin", "--size", "0"}, "--size 0: there is nothing to do"},
        {{"erase", "--offset", "1M", "--size", "0x100001"},
         "--offset 0x100000 with --size 1048577 is past the end of the flash: no supported part"},
        {{"dump", "x.bin", "--size", "1G"}, "--size 1073741824 is past the end of the flash: no supported part"},
        {{"erase", "--size", "-5"}, "vetra-flash: --size wants a byte count"},
        {{"dump", "x.bin", "--size", "-5"}, "vetra-flash: --size wants a byte count"},
        {{"dump", "x.bin", "--size", "lots"}, "vetra-flash: --size wants a byte count"},
        {{"dump", "x.bin", "--size", "4294967297"}, "--size 4294967297 is past the end of the flash"},
        {{"dump", "-", "--trace", "-"}, "would both write to standard output"},
        {{"program", "--reboot", "--no-reboot", "x.bin"}, "excludes"},
        {{"--trace", "/nonexistent/dir/trace.txt", "detect"}, "--trace: cannot create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        std::vector<std::string> args{"-p", "/nonexistent/ttyVETRA"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult run = RunTool(args);
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("ttyVETRA"), std::string::npos) << run.err;
    }

    // "-" with a terminal on standard input: nobody types an image.
    PtyPeer terminal(PtyPeer::Mode::Silent);
    for (const char* command : {"program", "verify"}) {
        SCOPED_TRACE(command);
        ProcessOptions options;
        options.stdinFile = terminal.Path();
        const ProcessResult run = RunTool({"-p", "/nonexistent/ttyVETRA", command, "-"}, options);
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_NE(run.err.find("vetra-flash: standard input is a terminal; pipe the image in"), std::string::npos)
            << run.err;
    }
}

// program - and verify - read the image from standard input: a .bit file is
// known by its first bytes and only its bitstream is written; --raw writes
// the bytes as they come.
TEST(FlashToolRange, ImageFromStandardInput)
{
    TempDir files;
    struct Case
    {
        std::vector<std::string> flags;
        std::vector<unsigned char> expected;
        const char* imageLine;
    };
    const Case cases[] = {
        {{}, KnightriderBitstream(), "Image: standard input: design knightrider.ncd"},
        {{"--raw"}, ReadBytes(kKnightrider), "Image: standard input: 340700 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags.empty() ? "bit" : "raw");
        BoardSimProcess sim("20:20:15");
        ProcessOptions input;
        input.stdinFile = kKnightrider;
        // The raw file's sync word lies past the FPGA's reach: --force writes it anyway.
        std::vector<std::string> program{"-q", "-p", sim.Device(), "program", "-", "--force"};
        program.insert(program.end(), c.flags.begin(), c.flags.end());
        const ProcessResult run = RunTool(program, input);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find(c.imageLine), std::string::npos) << run.out;

        std::vector<std::string> verify{"-q", "-p", sim.Device(), "verify", "-"};
        verify.insert(verify.end(), c.flags.begin(), c.flags.end());
        const ProcessResult check = RunTool(verify, input);
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        EXPECT_TRUE(StartsWith(sim.Stop(), c.expected));
    }

    // Nothing on standard input: refused before the port is opened, as a usage error.
    const ProcessResult empty = RunTool({"-p", "/nonexistent/ttyVETRA", "program", "-"});
    EXPECT_EQ(empty.exitCode, 2);
    EXPECT_NE(empty.err.find("standard input is empty"), std::string::npos) << empty.err;
}

namespace {

// The requests and replies of a vetra-flash trace ("<time> <request> <reply>"
// after a "#" header); `clean`: every exchange succeeded, so no line has a status.
std::vector<std::pair<std::string, std::string>> ToolExchanges(const std::string& traceFile, bool clean)
{
    std::vector<std::pair<std::string, std::string>> exchanges;
    const std::vector<std::string> lines = FileLines(traceFile);
    EXPECT_FALSE(lines.empty());
    if (lines.empty())
        return exchanges;
    EXPECT_EQ(lines.front().rfind("# vetra-flash ", 0), 0u) << lines.front();
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::istringstream fields(lines[i]);
        std::string time, request, reply, extra;
        fields >> time >> request >> reply;
        EXPECT_EQ(time.size(), 15u) << lines[i];  // HH:MM:SS.uuuuuu
        if (clean) {
            EXPECT_FALSE(fields >> extra) << "a failed exchange: " << lines[i];
        }
        exchanges.emplace_back(request, reply);
    }
    return exchanges;
}

// The requests and replies of the simulated board's trace ("<index> <request> <reply> <events>").
std::vector<std::pair<std::string, std::string>> BoardExchanges(const std::string& traceFile)
{
    std::vector<std::pair<std::string, std::string>> exchanges;
    for (const std::string& line : FileLines(traceFile)) {
        std::istringstream fields(line);
        std::string index, request, reply;
        fields >> index >> request >> reply;
        exchanges.emplace_back(request, reply);
    }
    return exchanges;
}

} // namespace

// --trace records every exchange (to a file, or with - to standard output):
// the same requests and replies, in the same
// order, as the simulated board's own trace shows; a reply that came short or
// not at all is recorded as it came, not as the bytes the tool waited for.
TEST(FlashToolRange, TraceMatchesTheBoardsOwnTrace)
{
    TempDir files;
    WriteBytes(files / "image.bin", RandomBytes(700, 8));
    {
        BoardSimProcess sim("20:20:15", "", {"--trace", files / "sim.trace"});
        // "-": the trace on standard output, between the tool's own lines.
        const ProcessResult detect = RunTool({"--trace", "-", "-p", sim.Device(), "detect"});
        EXPECT_EQ(detect.exitCode, 0) << detect.err;
        EXPECT_NE(detect.out.find("Identification: 20 20 15"), std::string::npos) << detect.out;
        {
            std::istringstream out(detect.out);
            std::ofstream traced(files / "detect.trace");
            for (std::string line; std::getline(out, line);) {
                const bool exchange = line.size() > 15 && line[2] == ':' && line[5] == ':' && line[8] == '.';
                if (exchange || line.rfind("# vetra-flash ", 0) == 0)
                    traced << line << '\n';
            }
        }
        const ProcessResult program = RunTool({"-q", "--trace", files / "program.trace", "-p",
                                               sim.Device(), "program", "--offset", "0x1234",
                                               files / "image.bin"});
        EXPECT_EQ(program.exitCode, 0) << program.err;
        sim.Stop();

        auto tool = ToolExchanges(files / "detect.trace", true);
        const auto programmed = ToolExchanges(files / "program.trace", true);
        tool.insert(tool.end(), programmed.begin(), programmed.end());
        EXPECT_GT(tool.size(), 100u);
        EXPECT_EQ(tool, BoardExchanges(files / "sim.trace"));
    }

    // The identification read, the first data reply, found in a clean run.
    const auto detect = [](const std::string& device) {
        return std::vector<std::string>{"--compat", "-p", device, "detect"};
    };
    const std::optional<std::size_t> idRead = IdentificationRead(CleanRunTrace("20:20:15", "", {}, detect));
    ASSERT_TRUE(idRead.has_value());
    for (const char* kind : {"short", "silent"}) {
        const std::string fault = std::string(kind) + "@" + std::to_string(*idRead);
        SCOPED_TRACE(fault);
        const std::string simTrace = files / (std::string(fault) + ".sim.trace");
        const std::string toolTrace = files / (std::string(fault) + ".tool.trace");
        BoardSimProcess sim("20:20:15", "", {"--trace", simTrace, "--fault", fault});
        RunTool({"--compat", "--trace", toolTrace, "-p", sim.Device(), "detect"});  // it may read the identification again
        sim.Stop();
        const auto board = BoardExchanges(simTrace);
        ASSERT_GE(board.size(), *idRead);
        EXPECT_EQ(board[*idRead - 1].second, std::string(kind) == "short" ? "7e0102" : "-");
        EXPECT_EQ(ToolExchanges(toolTrace, false), board);
    }
}

// A serial part whose block-protect bits guard its top: detect shows them;
// program and erase on the guarded range stop before erasing, naming the
// protection and the fix, with the flash unchanged; unprotect clears the bits
// and reads them back, and the same program then succeeds.
TEST(FlashToolRange, ProtectedRangeIsRefusedUntilUnprotect)
{
    TempDir files;
    WriteBytes(files / "image.bin", RandomBytes(0x1000, 9));
    struct Case
    {
        const char* chip;
        const char* protect;
        std::vector<std::string> refused;  // command and its options, before -p
        const char* statusLine;
    };
    const Case cases[] = {
        {"20:20:15", "1", {"program", "--offset", "0x1FE000", files / "image.bin"},
         "Status register: 0x04 (block protection BP2..BP0 = 1: 0x1F0000-0x1FFFFF protected; "
         "'vetra-flash unprotect' clears it)"},
        {"20:20:15", "6", {"erase", "--offset", "0x10000", "--size", "1"},
         "Status register: 0x18 (block protection BP2..BP0 = 6: 0x000000-0x1FFFFF protected; "
         "'vetra-flash unprotect' clears it)"},
        {"20:20:15", "5", {"erase"},
         "Status register: 0x14 (block protection BP2..BP0 = 5: 0x100000-0x1FFFFF protected; "
         "'vetra-flash unprotect' clears it)"},
        {"20:40:11", "1", {"program", "--force", files / "image.bin"},
         "Status register: 0x04 (block protection BP2..BP0 = 1: 0x010000-0x01FFFF protected; "
         "'vetra-flash unprotect' clears it)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " BP " + c.protect + " " + c.refused.front());
        const std::vector<unsigned char> content =
            RandomBytes(std::string(c.chip) == "20:40:11" ? 0x20000 : 0x200000, 10);
        WriteBytes(files / "flash-in.bin", content);
        BoardSimProcess sim(c.chip, files / "flash-in.bin", {"--block-protect", c.protect});

        const ProcessResult detect = RunTool({"-p", sim.Device(), "detect"});
        EXPECT_EQ(detect.exitCode, 0) << detect.err;
        EXPECT_TRUE(HasLinesInOrder(detect.out, {c.statusLine}));

        std::vector<std::string> args{"-p", sim.Device()};
        args.insert(args.end(), c.refused.begin(), c.refused.end());
        const ProcessResult refused = RunTool(args);
        EXPECT_EQ(refused.exitCode, 1) << refused.out;
        EXPECT_NE(refused.err.find("block protection"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("nothing was erased"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("'vetra-flash unprotect' clears the protection bits"),
                  std::string::npos) << refused.err;
        EXPECT_EQ(refused.out.find("Erasing"), std::string::npos) << refused.out;
        EXPECT_EQ(refused.out.find("erase:"), std::string::npos) << refused.out;  // no erase phase began
        const ProcessResult dump = RunTool({"-q", "-p", sim.Device(), "dump", files / "dump.bin"});
        EXPECT_EQ(dump.exitCode, 0) << dump.err;
        EXPECT_TRUE(ReadBytes(files / "dump.bin") == content) << "the refusal changed the flash";

        const ProcessResult unprotect = RunTool({"-p", sim.Device(), "unprotect"});
        EXPECT_EQ(unprotect.exitCode, 0) << unprotect.out << unprotect.err;
        EXPECT_TRUE(HasLinesInOrder(unprotect.out, {c.statusLine, "Status register: 0x00 (no block protection)",
                                                    "Block protection cleared: the whole flash can be "
                                                    "erased and programmed"}));
        const ProcessResult again = RunTool(args);
        EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
        const std::vector<unsigned char> flash = sim.Stop();
        EXPECT_NE(flash, content) << "the command did its work once unprotected";
    }
}

// A program --offset that fails after erasing a unit whose bytes it keeps:
// the cause on the error's first line, what the flash holds (where those bytes
// are saved) and the command that puts them back on a second. For a board of
// several, and in --json, the message stays one.
TEST(FlashToolRange, ALongFailureSaysWhatFailedThenWhatTheFlashHolds)
{
    TempDir files;
    const std::string flashIn = files.Write("old.bin", RandomBytes(2u << 20, 7));
    const auto args = [](const std::string& device) {
        return std::vector<std::string>{"-p", device, "program", "--offset", "0x10080", kKnightrider};
    };
    const std::string fault = FaultAt("errflag", FirstPageWrite, CleanRunTrace("20:20:15", flashIn, {}, args));
    const struct
    {
        const char* what;
        std::vector<std::string> before;  // options before -p
        bool twoLines;
    } cases[] = {{"one board", {}, true}, {"--json", {"--json"}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BoardSimProcess sim("20:20:15", flashIn, {"--fault", fault});
        std::vector<std::string> command = c.before;
        for (const std::string& arg : args(sim.Device()))
            command.push_back(arg);
        const ProcessResult run = RunTool(command);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        sim.Stop();
        if (!c.twoLines) {
            EXPECT_EQ(run.err, "");
            const std::size_t error = run.out.find("\"event\":\"error\"");
            ASSERT_NE(error, std::string::npos) << run.out;
            const std::string line = run.out.substr(error, run.out.find('\n', error) - error);
            EXPECT_NE(line.find("reported a failure while writing page at 0x"), std::string::npos) << line;
            EXPECT_NE(line.find("' puts it back"), std::string::npos) << line;
            continue;
        }
        const std::vector<std::string> lines = Lines(run.err);
        ASSERT_EQ(lines.size(), 2u) << run.err;
        EXPECT_EQ(lines[0].rfind("vetra-flash: the board on " + sim.Device() + " reported a failure while writing page at 0x", 0),
                  0u)
            << lines[0];
        EXPECT_EQ(lines[0].back(), '?') << "the cause alone: " << lines[0];
        EXPECT_EQ(lines[1].rfind("  0x010000-0x01FFFF was erased and not written back whole; its content", 0), 0u)
            << lines[1];
        EXPECT_NE(lines[1].find("' puts it back"), std::string::npos) << lines[1];
    }
}
