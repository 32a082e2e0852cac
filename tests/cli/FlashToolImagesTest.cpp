// vetra-flash with the files PROM tools write and with several images in one
// run, as a process against vetra-boardsim processes: Intel HEX (.mcs) at its
// own addresses, ADDR FILE pairs, the refusals before anything is erased, and
// dump --format hex.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "McsText.h"
#include "ToolFixture.h"
#include "cli/images/IntelHex.h"
#include "support/BoardSimProcess.h"
#include "support/TestParts.h"

using namespace vetra::test;

namespace {

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::size_t CapacityOf(const std::string& chip)
{
    for (const TestPart& part : kTestParts) {
        if (part.simId == chip)
            return part.capacity;
    }
    return 0;
}

// The first byte where flash differs from want, or "" when equal.
std::string FirstDifference(const std::vector<unsigned char>& flash, const std::vector<unsigned char>& want)
{
    if (flash.size() != want.size())
        return "size " + std::to_string(flash.size()) + ", wanted " + std::to_string(want.size());
    const auto at = std::mismatch(flash.begin(), flash.end(), want.begin());
    if (at.first == flash.end())
        return "";
    std::ostringstream text;
    text << "first difference at 0x" << std::hex << (at.first - flash.begin());
    return text.str();
}

// want with bytes put at address.
void Put(std::vector<unsigned char>& want, std::uint32_t address, const std::vector<unsigned char>& bytes)
{
    std::copy(bytes.begin(), bytes.end(), want.begin() + address);
}

std::vector<unsigned char> Reversed(std::vector<unsigned char> bytes)
{
    for (unsigned char& b : bytes) {
        unsigned char r = 0;
        for (int bit = 0; bit < 8; ++bit)
            r = static_cast<unsigned char>(r | ((b >> bit) & 1) << (7 - bit));
        b = r;
    }
    return bytes;
}

} // namespace

// The sample bitstream as a PROM tool's .mcs: written at address 0 on either
// sequence, every byte past it kept, verified from the same file, and the
// FPGA boots from it.
TEST(FlashToolImages, McsOfTheSampleBitstreamProgramsVerifiesAndBoots)
{
    TempDir files;
    const std::vector<unsigned char> bitstream = KnightriderBitstream();
    WriteText(files / "knightrider.mcs", McsText({{0, bitstream}}));
    struct Case
    {
        const char* chip;
        std::vector<std::string> sequence;
    };
    const Case cases[] = {{"20:20:15", {}}, {"20:20:15", {"--compat"}}, {"1F:26:00", {}}, {"1F:26:00", {"--compat"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + (c.sequence.empty() ? " fast" : " compat"));
        const std::vector<unsigned char> before = RandomBytes(CapacityOf(c.chip), 37);
        WriteBytes(files / "flash-in.bin", before);
        BoardSimProcess sim(c.chip, files / "flash-in.bin");
        std::vector<std::string> args = c.sequence;
        args.insert(args.end(), {"-p", sim.Device(), "program", files / "knightrider.mcs"});
        const ProcessResult program = RunTool(args);
        EXPECT_EQ(program.exitCode, 0) << program.out << program.err;
        EXPECT_TRUE(HasLinesInOrder(program.out,
                                    {"Image: " + (files / "knightrider.mcs") +
                                         ": Intel HEX, 340,604 bytes in 1 section at 0x000000-0x05327B",
                                     "programmed and verified 340,604 bytes in {T}; FPGA restarted"}));
        const ProcessResult verify = RunTool({"-p", sim.Device(), "verify", files / "knightrider.mcs"});
        EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
        std::vector<unsigned char> want = before;
        Put(want, 0, bitstream);
        EXPECT_EQ(FirstDifference(sim.Stop(), want), "");
        EXPECT_NE(sim.Output().find("last boot ok"), std::string::npos) << sim.Output();
    }
}

// A .mcs with two sections and a gap over old content: the gap and
// everything around the sections unchanged, both sections verified (a byte
// that reads back wrong in the second one fails the verify, at its address).
TEST(FlashToolImages, TwoSectionMcsKeepsTheGapAndVerifiesBothSections)
{
    TempDir files;
    const std::vector<unsigned char> first = RandomBytes(5000, 1), second = RandomBytes(3000, 2);
    WriteText(files / "two.mcs", McsText({{0x1010, first}, {0x30010, second}}));
    for (const char* chip : {"20:20:15", "1F:23:00"}) {
        SCOPED_TRACE(chip);
        const std::vector<unsigned char> before = RandomBytes(CapacityOf(chip), 3);
        WriteBytes(files / "flash-in.bin", before);
        {
            BoardSimProcess sim(chip, files / "flash-in.bin");
            const ProcessResult program = RunTool({"-p", sim.Device(), "program", files / "two.mcs"});
            EXPECT_EQ(program.exitCode, 0) << program.out << program.err;
            EXPECT_TRUE(HasLinesInOrder(
                program.out, {"Image at 0x001010-0x002397 (5,000 bytes) from " + (files / "two.mcs"),
                              "Image at 0x030010-0x030BC7 (3,000 bytes) from " + (files / "two.mcs"),
                              "programmed and verified 2 images, 8,000 bytes in {T}; the FPGA stays held in reset "
                              "('vetra-flash reboot' starts it)"}));
            std::vector<unsigned char> want = before;
            Put(want, 0x1010, first);
            Put(want, 0x30010, second);
            const std::vector<unsigned char> flash = sim.Stop();
            EXPECT_EQ(FirstDifference(flash, want), "");
            WriteBytes(files / "flash-in.bin", flash);
        }
        BoardSimProcess flipped(chip, files / "flash-in.bin", {"--flip", "0x30400"});
        const ProcessResult verify = RunTool({"-p", flipped.Device(), "verify", files / "two.mcs"});
        EXPECT_EQ(verify.exitCode, 1) << verify.out << verify.err;
        char differs[128];
        std::snprintf(differs, sizeof differs, "the flash differs from the image at 0x030400 (image 0x%02X, flash 0x%02X)",
                      second[0x3F0], static_cast<unsigned char>(~second[0x3F0]));
        EXPECT_NE(verify.err.find(differs), std::string::npos) << verify.err;
        EXPECT_NE(verify.err.find("from " + (files / "two.mcs")), std::string::npos) << verify.err;
    }
}

// ADDR FILE pairs: any mix of .bit, raw and HEX files, two of them in one
// erase unit with old bytes between them, on every part and both sequences.
// Every byte outside the images is kept and each image is read back.
TEST(FlashToolImages, PairsOverASharedUnitKeepEveryOtherByte)
{
    TempDir files;
    const std::vector<unsigned char> a = RandomBytes(700, 11), b = RandomBytes(1500, 12), c = RandomBytes(300, 13);
    WriteBytes(files / "a.bin", a);
    WriteBytes(files / "b.bin", b);
    WriteText(files / "c.mcs", McsText({{0x0, c}}));  // moved up by its ADDR
    for (const TestPart& part : kTestParts) {
        for (const bool compat : {false, true}) {
            SCOPED_TRACE(std::string(part.simId) + (compat ? " compat" : " fast"));
            // a and b share the unit at 0x0 and the page at 0x300 (old bytes
            // around and between them), c lies in the last unit of the part.
            const std::uint32_t cAt = part.capacity - part.eraseUnit + 0x40;
            const std::vector<unsigned char> before = RandomBytes(part.capacity, 14);
            WriteBytes(files / "flash-in.bin", before);
            BoardSimProcess sim(part.simId, files / "flash-in.bin");
            std::vector<std::string> args;
            if (compat)
                args.push_back("--compat");
            args.insert(args.end(), {"-p", sim.Device(), "program", "0x340", files / "b.bin", "0x80",
                                     files / "a.bin", std::to_string(cAt), files / "c.mcs"});
            const ProcessResult program = RunTool(args);
            EXPECT_EQ(program.exitCode, 0) << program.out << program.err;
            EXPECT_TRUE(HasLinesInOrder(program.out, {"programmed and verified 3 images, 2,500 bytes in {T}; the FPGA "
                                                      "stays held in reset ('vetra-flash reboot' starts it)"}));
            std::vector<unsigned char> want = before;
            Put(want, 0x80, a);
            Put(want, 0x340, b);
            Put(want, cAt, c);
            EXPECT_EQ(FirstDifference(sim.Stop(), want), "");
        }
    }
}

// What cannot be written is refused before anything is erased: files and
// pairs that are wrong in themselves before a request goes to the board (the
// simulator's trace stays empty), an image past the end of the part once it
// is identified. The flash is unchanged either way.
TEST(FlashToolImages, MalformedFilesAndPairsAreRefusedWithTheFlashUnchanged)
{
    TempDir files;
    const std::string dir = files.Path();
    const std::vector<unsigned char> bitstream = KnightriderBitstream();
    const std::string body = McsBody({{0, RandomBytes(64, 5)}});
    std::string badSum = HexRecord(0x00, 0x40, {1, 2, 3});
    badSum[badSum.size() - 3] = badSum[badSum.size() - 3] == '0' ? '1' : '0';
    WriteText(dir + "/checksum.mcs", body + badSum + kHexEnd);
    WriteText(dir + "/overlap.mcs", body + HexRecord(0x00, 0x30, {1, 2, 3}) + kHexEnd);
    WriteText(dir + "/past.mcs", McsText({{0x1FFFF0, RandomBytes(32, 6)}}));
    WriteText(dir + "/noend.mcs", body);
    WriteText(dir + "/nodata.mcs", HexRecord(0x04, 0, {0, 0}) + kHexEnd);
    WriteText(dir + "/dataonly.hex", "FFFFFFFFAA995566\r\n30A1000730A10007\r\n");
    WriteText(dir + "/swapped.mcs", McsText({{0, Reversed(bitstream)}}));
    WriteBytes(dir + "/swapped.bin", Reversed(bitstream));
    WriteBytes(dir + "/a.bin", RandomBytes(0x2000, 7));
    struct Case
    {
        std::vector<std::string> args;
        int exit;
        std::string cause;
        bool requests = false;  // the chip is asked for its identification first
    };
    const Case cases[] = {
        {{"program", dir + "/checksum.mcs"}, 1, dir + "/checksum.mcs line 6: checksum 0x"},
        {{"verify", dir + "/checksum.mcs"}, 1, dir + "/checksum.mcs line 6: checksum 0x"},
        {{"program", dir + "/overlap.mcs"}, 1, dir + "/overlap.mcs line 6: its bytes at 0x000030 overlap those of line 5"},
        {{"program", dir + "/past.mcs"}, 1, dir + "/past.mcs line 4: data at 0x200000..0x20000F, past the end of the flash"},
        {{"program", dir + "/noend.mcs"}, 1, dir + "/noend.mcs line 5: no end-of-file record"},
        {{"program", dir + "/nodata.mcs"}, 1, dir + "/nodata.mcs line 2: there are no data records"},
        {{"program", dir + "/dataonly.hex"}, 1, dir + "/dataonly.hex holds hex digits without ':' records"},
        {{"program", dir + "/swapped.mcs"}, 1, "is bit-swapped: its sync word reads 55 99 AA 66"},
        {{"program", dir + "/swapped.bin"}, 1, dir + "/swapped.bin is bit-swapped: its sync word reads 55 99 AA 66"},
        {{"program", "--offset", "1M", dir + "/swapped.bin"}, 1, "is bit-swapped"},
        {{"program", "0", dir + "/a.bin", "0x1000", dir + "/a.bin"}, 2, "the images overlap: 0x000000-0x001FFF"},
        {{"program", "0x1F0000", dir + "/a.bin", "0x1FF000", dir + "/a.bin"}, 2,
         "the image of 8192 bytes (8.0 KiB) at 0x1FF000 from " + dir +
             "/a.bin is past the end of the flash: no supported part holds more than 2097152 bytes"},
        {{"program", "0", kKnightrider, "0x100000"}, 2, "several images go as ADDR FILE pairs"},
        {{"program", "--offset", "1M", "0", dir + "/a.bin", "64K", dir + "/a.bin"}, 2, "--offset is for one FILE"},
        {{"program", "zero", dir + "/a.bin", "64K", dir + "/a.bin"}, 2, "'zero' is not a flash address"},
        {{"verify", "0", "-", "64K", "-"}, 1, "standard input (-) is read once"},
        {{"program", "0x10000", dir + "/a.bin", "0", dir + "/a.bin"}, 1,
         dir + "/a.bin: no FPGA sync word (AA 99 55 66) in the first 4 KiB"},
        {{"program", "0x1F000", dir + "/a.bin", "0x10000", dir + "/a.bin"}, 2,
         "the image of 8192 bytes (8.0 KiB) at 0x01F000 from " + dir +
             "/a.bin is past the end of the flash, which holds 131072 bytes (128.0 KiB)",
         true},
    };
    const std::vector<unsigned char> before = RandomBytes(128 * 1024, 8);
    WriteBytes(dir + "/flash-in.bin", before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        std::filesystem::remove(dir + "/sim.trace");
        BoardSimProcess sim("20:40:11", dir + "/flash-in.bin", {"--trace", dir + "/sim.trace"});
        std::vector<std::string> args{"-p", sim.Device()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult run = RunTool(args);
        EXPECT_EQ(run.exitCode, c.exit) << run.out << run.err;
        EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("write:"), std::string::npos) << run.out;
        EXPECT_EQ(FirstDifference(sim.Stop(), before), "");
        const bool traced = std::filesystem::exists(dir + "/sim.trace") &&
                            std::filesystem::file_size(dir + "/sim.trace") > 0;
        EXPECT_EQ(traced, c.requests);
    }
}

// A HEX file moved with --offset (or its ADDR) says so; standard input that
// starts with ':' is HEX; --json names every image.
TEST(FlashToolImages, HexMovedFromStandardInputAndImageRecords)
{
    TempDir files;
    const std::vector<unsigned char> data = RandomBytes(1000, 21);
    WriteText(files / "data.hex", McsText({{0x100, data}}));
    const std::vector<unsigned char> before = RandomBytes(2048 * 1024, 22);
    WriteBytes(files / "flash-in.bin", before);
    BoardSimProcess sim("20:20:15", files / "flash-in.bin");
    ProcessOptions fromInput;
    fromInput.stdinFile = files / "data.hex";
    const ProcessResult run = RunTool({"-p", sim.Device(), "program", "--offset", "0x60000", "-"}, fromInput);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(HasLinesInOrder(run.out, {"Image: standard input: Intel HEX, 1,000 bytes in 1 section at "
                                          "0x060100-0x0604E7 (the file's addresses moved up by 0x060000 as the "
                                          "command line asks)"}));

    const ProcessResult good =
        RunTool({"--json", "-p", sim.Device(), "verify", "0x60000", files / "data.hex", "0", kKnightrider});
    EXPECT_EQ(good.exitCode, 1) << good.out << good.err;  // knightrider is not in the flash
    std::vector<nlohmann::json> images;
    for (const std::string& line : Lines(good.out)) {
        const nlohmann::json event = nlohmann::json::parse(line);
        if (event["event"] == "image")
            images.push_back(event);
    }
    ASSERT_EQ(images.size(), 2u) << good.out;
    EXPECT_EQ(images[0]["address"], 0);
    EXPECT_EQ(images[0]["size"], kKnightriderBitstreamBytes);
    EXPECT_EQ(images[0]["file"], kKnightrider);
    EXPECT_EQ(images[1]["address"], 0x60100);
    EXPECT_EQ(images[1]["size"], 1000);
    EXPECT_EQ(images[1]["file"], files / "data.hex");

    std::vector<unsigned char> want = before;
    Put(want, 0x60100, data);
    EXPECT_EQ(FirstDifference(sim.Stop(), want), "");
}

// dump --format hex: Intel HEX at the flash addresses, which program takes
// back to the same bytes at the same place on another board.
TEST(FlashToolImages, DumpAsHexGoesBackToTheSamePlace)
{
    TempDir files;
    const std::vector<unsigned char> content = RandomBytes(2048 * 1024, 31);
    WriteBytes(files / "flash-in.bin", content);
    BoardSimProcess source("20:20:15", files / "flash-in.bin");
    const ProcessResult dump = RunTool({"-p", source.Device(), "dump", "--format", "hex", "--offset", "0xFFF0",
                                        "--size", "0x20020", files / "dump.mcs"});
    EXPECT_EQ(dump.exitCode, 0) << dump.out << dump.err;
    source.Stop();

    std::ifstream in(files / "dump.mcs");
    std::vector<vetra::cli::HexSection> sections;
    vetra::cli::HexProblem problem;
    ASSERT_TRUE(vetra::cli::ReadIntelHex(in, 0x200000, sections, problem)) << problem.line << ": " << problem.what;
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].address, 0xFFF0u);
    EXPECT_TRUE(std::equal(sections[0].bytes.begin(), sections[0].bytes.end(), content.begin() + 0xFFF0));
    EXPECT_EQ(sections[0].bytes.size(), 0x20020u);

    BoardSimProcess target("20:20:15");
    const ProcessResult program = RunTool({"-p", target.Device(), "program", files / "dump.mcs"});
    EXPECT_EQ(program.exitCode, 0) << program.out << program.err;
    std::vector<unsigned char> want(2048 * 1024, 0xFF);
    std::copy(content.begin() + 0xFFF0, content.begin() + 0xFFF0 + 0x20020, want.begin() + 0xFFF0);
    EXPECT_EQ(FirstDifference(target.Stop(), want), "");
}
