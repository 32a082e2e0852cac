// The Intel HEX reader and writer: the files PROM tools write, every
// malformed form refused with its line, and a dump written as HEX read back.
#include <algorithm>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "McsText.h"
#include "cli/images/IntelHex.h"

using namespace vetra::cli;
using vetra::test::HexRecord;
using vetra::test::kHexEnd;
using vetra::test::McsBody;
using vetra::test::McsSection;
using vetra::test::McsText;

namespace {

constexpr std::uint64_t kLimit = 0x200000;

std::vector<unsigned char> Counting(std::size_t n, unsigned start = 0)
{
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(start + i * 7 + i / 251);
    return bytes;
}

bool Read(const std::string& text, std::vector<HexSection>& sections, HexProblem& problem,
          std::uint64_t limit = kLimit)
{
    std::istringstream in(text);
    return ReadIntelHex(in, limit, sections, problem);
}

std::vector<unsigned char> Bytes(const HexSection& section)
{
    return {section.bytes.begin(), section.bytes.end()};
}

} // namespace

// A PROM tool's file: sections at their addresses, runs across 64 KiB
// (type 04 records) merged, the gap between sections left out; start
// records ignored; segment addresses (type 02) and lower-case digits taken.
TEST(IntelHex, SectionsLandAtTheirAddresses)
{
    const std::vector<unsigned char> first = Counting(0x10000 + 40, 1);  // crosses into the second 64 KiB
    const std::vector<unsigned char> second = Counting(300, 9);
    std::string text = McsBody({{0x000010, first}, {0x1F0000, second}});
    text += HexRecord(0x05, 0, {0, 0, 0, 0});  // start linear address
    text += HexRecord(0x03, 0, {0, 0, 0, 0});  // start segment address
    // Segment form: base 0x1000 x 16 = 0x10000... here 0x1800 x 16 = 0x18000.
    text += HexRecord(0x02, 0, {0x18, 0x00});
    std::string lower = HexRecord(0x00, 0x0004, {0xAB, 0xCD});
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    text += lower;
    text += kHexEnd;

    std::vector<HexSection> sections;
    HexProblem problem;
    ASSERT_TRUE(Read(text, sections, problem)) << problem.line << ": " << problem.what;
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].address, 0x10u);
    EXPECT_EQ(Bytes(sections[0]), first);
    EXPECT_EQ(sections[1].address, 0x18004u);
    EXPECT_EQ(Bytes(sections[1]), (std::vector<unsigned char>{0xAB, 0xCD}));
    EXPECT_EQ(sections[2].address, 0x1F0000u);
    EXPECT_EQ(Bytes(sections[2]), second);
}

// Every malformed form is refused at its line, in words.
TEST(IntelHex, MalformedFilesAreRefusedNamingTheLine)
{
    const std::string two = McsBody({{0, Counting(32)}});  // lines 1 (type 04), 2, 3
    std::string badChecksum = HexRecord(0x00, 0x20, {1, 2, 3});
    badChecksum[badChecksum.size() - 3] ^= 1;
    struct Case
    {
        const char* name;
        std::string text;
        std::size_t line;
        const char* what;
        std::uint64_t limit = kLimit;
    };
    const Case cases[] = {
        {"bad checksum", two + badChecksum + kHexEnd, 4, "checksum 0x"},
        {"not a record", two + "00112233\r\n" + kHexEnd, 4, "does not start with ':'"},
        {"not hex", two + ":10002000ZZ\r\n" + kHexEnd, 4, "'Z' is not a hex digit"},
        {"odd digits", two + ":0000000\r\n" + kHexEnd, 4, "odd number of hex digits"},
        {"count and data disagree", two + ":0300200001029A\r\n" + kHexEnd, 4, "says 3 data bytes, the line holds 2"},
        {"too short", two + ":0000\r\n" + kHexEnd, 4, "too short"},
        {"unknown type", two + HexRecord(0x06, 0, {}) + kHexEnd, 4, "record type 0x06"},
        {"extended address of 3 bytes", two + HexRecord(0x04, 0, {0, 0, 1}) + kHexEnd, 4,
         "extended linear address record with 3 data bytes"},
        {"overlap", two + HexRecord(0x00, 0x0018, {9, 9}) + kHexEnd, 4, "overlap those of line 3"},
        {"overlap from below", McsBody({{0x100, Counting(16)}}) + HexRecord(0x00, 0x00F8, Counting(16)) + kHexEnd, 3,
         "overlap those of line 2"},
        {"past the end", two + HexRecord(0x04, 0, {0x00, 0x20}) + HexRecord(0x00, 0, {1}) + kHexEnd, 5,
         "past the end of the flash"},
        {"past the end within a line", McsBody({{0x1FFFF8, Counting(16)}}) + kHexEnd, 2, "past the end of the flash"},
        {"no end record", two, 3, "no end-of-file record"},
        {"no data", std::string(HexRecord(0x04, 0, {0, 0})) + kHexEnd, 2, "no data records"},
        {"empty", "", 0, "empty"},
        {"record after the end", two + kHexEnd + HexRecord(0x00, 0x40, {1}), 5, "after the end-of-file record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HexSection> sections;
        HexProblem problem;
        EXPECT_FALSE(Read(c.text, sections, problem, c.limit));
        EXPECT_EQ(problem.line, c.line);
        EXPECT_NE(problem.what.find(c.what), std::string::npos) << problem.what;
    }
}

// The writer's output is what a PROM tool writes (16 bytes a line, a type 04
// record at each 64 KiB, no line across 64 KiB) and reads back to the bytes
// at their addresses.
TEST(IntelHex, WrittenFilesReadBackAndKeepThePromLayout)
{
    struct Case
    {
        std::uint32_t address;
        std::size_t size;
    };
    for (const Case c : {Case{0, 100}, Case{0xFFF8, 40}, Case{0x12345, 0x20000}, Case{0x1FFFFF, 1}}) {
        SCOPED_TRACE(c.address);
        const std::vector<unsigned char> data = Counting(c.size, c.address);
        std::ostringstream out;
        WriteIntelHex(out, data.data(), data.size(), c.address);
        std::string want = McsText({{c.address, data}});
        want.erase(std::remove(want.begin(), want.end(), '\r'), want.end());
        // Same records as the vendor layout, except lines cut at 64 KiB.
        if (c.address % 16 == 0) {
            EXPECT_EQ(out.str(), want);
        }

        std::vector<HexSection> sections;
        HexProblem problem;
        ASSERT_TRUE(Read(out.str(), sections, problem)) << problem.line << ": " << problem.what;
        ASSERT_EQ(sections.size(), 1u);
        EXPECT_EQ(sections[0].address, c.address);
        EXPECT_EQ(Bytes(sections[0]), data);
        std::istringstream lines(out.str());
        for (std::string line; std::getline(lines, line);) {
            ASSERT_GE(line.size(), 11u);
            EXPECT_LE(std::stoul(line.substr(1, 2), nullptr, 16), 16u) << line;
            if (line.substr(7, 2) == "00") {
                const unsigned offset = std::stoul(line.substr(3, 4), nullptr, 16);
                EXPECT_LE(offset + std::stoul(line.substr(1, 2), nullptr, 16), 0x10000u) << line;
            }
        }
    }
}

// What the loader goes by: ':' records, or the data-only form (digits only).
TEST(IntelHex, KindsOfTextAreTold)
{
    struct Case
    {
        std::string text;
        bool intelHex;
        bool dataOnly;
    };
    const Case cases[] = {
        {":020000040000FA\r\n", true, false},
        {"  \r\n:00000001FF", true, false},
        {"AA995566FFFFFFFF\r\n30A10007\r\n", false, true},
        {"ffffffffaa995566\n", false, true},
        {"AA99", false, false},  // too little to be either
        {std::string("\xAA\x99\x55\x66", 4), false, false},
        {":G0", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LooksLikeIntelHex(c.text.data(), c.text.size()), c.intelHex);
        EXPECT_EQ(LooksLikeDataOnlyHex(c.text.data(), c.text.size()), c.dataOnly);
    }
}
