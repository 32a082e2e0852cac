// The MultiBoot header's words against the layout of the FPGA's
// configuration guide, and the check that reads a header back.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bitstream/MultiBootHeader.h"

namespace bs = vetra::bitstream;

namespace {

using Words = std::vector<std::uint16_t>;

std::vector<std::uint8_t> Bytes(const Words& words)
{
    std::vector<std::uint8_t> bytes;
    for (const std::uint16_t w : words) {
        bytes.push_back(std::uint8_t(w >> 8));
        bytes.push_back(std::uint8_t(w));
    }
    return bytes;
}

} // namespace

TEST(MultiBootHeader, WordsFollowTheGuidesLayout)
{
    struct Case
    {
        std::uint32_t update, golden;
        std::uint8_t opcode;
        std::uint16_t general1, general2, general3, general4;  // as the guide composes them
    };
    const Case cases[] = {
        // The public example: update at 4 MiB, golden right after a header at 0x44.
        {0x400000, 0x000044, 0x03, 0x0000, 0x0340, 0x0044, 0x0300},
        // The default layout on a 16 Mbit part, fast read.
        {0x010000, 0x180000, 0x0B, 0x0000, 0x0B01, 0x0000, 0x0B18},
        // Every address bit apart.
        {0x12ABCD, 0xFEDCBA, 0x03, 0xABCD, 0x0312, 0xDCBA, 0x03FE},
        {0xFFFFFF, 0x000000, 0x0B, 0xFFFF, 0x0BFF, 0x0000, 0x0B00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "update 0x" << c.update << ", golden 0x" << c.golden
                                        << ", opcode 0x" << int(c.opcode));
        const Words expected = {0xFFFF, 0xFFFF, 0xAA99, 0x5566,
                                0x3261, c.general1, 0x3281, c.general2,
                                0x32A1, c.general3, 0x32C1, c.general4,
                                0x30A1, 0x000E, 0x2000, 0x2000, 0x2000, 0x2000};
        EXPECT_EQ(bs::MultiBootHeaderWords(c.update, c.golden, c.opcode), expected);
        const std::vector<std::uint8_t> bytes = bs::BuildMultiBootHeader(c.update, c.golden, c.opcode);
        EXPECT_EQ(bytes, Bytes(expected));
        EXPECT_EQ(bytes.size(), bs::MultiBootHeaderSize());

        // Read back, behind the erased flash that follows it.
        std::vector<std::uint8_t> flash = bytes;
        flash.resize(4096, 0xFF);
        std::string problem;
        const std::optional<bs::MultiBootHeader> header = bs::ReadMultiBootHeader(flash.data(), flash.size(), problem);
        ASSERT_TRUE(header) << problem;
        EXPECT_EQ(header->updateAddress, c.update);
        EXPECT_EQ(header->goldenAddress, c.golden);
        EXPECT_EQ(header->updateReadOpcode, c.opcode);
        EXPECT_EQ(header->goldenReadOpcode, c.opcode);
        EXPECT_EQ(header->size, 28u) << "up to the IPROG value";
    }
}

TEST(MultiBootHeader, CheckRefusesWhatTheFpgaCannotUse)
{
    const Words good = bs::MultiBootHeaderWords(0x10000, 0x180000);
    const auto without = [&](std::size_t from, std::size_t count) {
        Words w = good;
        w.erase(w.begin() + from, w.begin() + from + count);
        return w;
    };
    const auto with = [&](std::size_t at, std::uint16_t value) {
        Words w = good;
        w[at] = value;
        return w;
    };
    Words late(33, 0xFFFF);  // 66 bytes of padding: the sync word begins past the 64 the FPGA looks at
    late.insert(late.end(), good.begin() + 2, good.end());
    Words plain = {0xFFFF, 0xAA99, 0x5566, 0x30A1, 0x0007, 0x2000, 0x30A1, 0x000D, 0x2000};
    struct Case
    {
        const char* what;
        Words words;
        std::string problem;
    };
    const Case cases[] = {
        {"erased flash", Words(64, 0xFFFF), "no sync word (AA 99 55 66) in its first 64 bytes"},
        {"sync word too late", late, "no sync word (AA 99 55 66) in its first 64 bytes"},
        {"a plain image", plain, "a configuration image (it ends with DESYNC), not a MultiBoot header with IPROG"},
        {"no IPROG", without(12, 6), "no IPROG command: the packets end at byte 24 (0xFFFF)"},
        {"no GENERAL3", without(8, 2), "GENERAL3 is not written before IPROG"},
        {"no GENERAL2", without(6, 2), "GENERAL2 is not written before IPROG"},
        {"quad read opcode", with(7, 0x6B01), "GENERAL2 names the SPI read opcode 0x6B, neither 0x03 (read) nor 0x0B (fast read)"},
        {"golden opcode", with(11, 0x0018), "GENERAL4 names the SPI read opcode 0x00, neither 0x03 (read) nor 0x0B (fast read)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> flash = Bytes(c.words);
        flash.resize(std::max<std::size_t>(flash.size(), 256), 0xFF);
        std::string problem;
        EXPECT_FALSE(bs::ReadMultiBootHeader(flash.data(), flash.size(), problem));
        EXPECT_EQ(problem, c.problem);
    }

    // A header cut short in its IPROG write.
    const std::vector<std::uint8_t> bytes = Bytes(good);
    std::string problem;
    EXPECT_FALSE(bs::ReadMultiBootHeader(bytes.data(), 26, problem));
    EXPECT_EQ(problem, "no IPROG command in its first 26 bytes");
}
