// The walk over the configuration packets, on the LX9 bitstream of the test
// data and on images spoiled the ways a flash spoils them: erased words where
// packets belong, an image cut short, a sync word out of reach.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bitstream/ConfigPackets.h"
#include "support/TestParts.h"

namespace bs = vetra::bitstream;

namespace {

std::vector<std::uint8_t> Bitstream()
{
    std::ifstream in(std::string(VETRA_TESTDATA_DIR) + "/knightrider.bit", std::ios::binary);
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {file.begin() + vetra::test::kKnightriderHeaderBytes, file.end()};
}

// The byte after the last CMD write of DESYNC (30A1 000D) in data.
std::size_t AfterDesync(const std::vector<std::uint8_t>& data)
{
    const std::uint8_t desync[] = {0x30, 0xA1, 0x00, 0x0D};
    const auto at = std::find_end(data.begin(), data.end(), std::begin(desync), std::end(desync));
    return std::size_t(at - data.begin()) + sizeof desync;
}

} // namespace

TEST(ConfigPackets, HeaderWordsDecodeAsTheGuideTabulatesThem)
{
    struct Case
    {
        std::uint16_t word;
        int type;
        bs::PacketOp op;
        unsigned reg, words;
    };
    const Case cases[] = {
        {0x2000, 1, bs::PacketOp::Noop, 0x00, 0},   // NOOP
        {0x30A1, 1, bs::PacketOp::Write, 0x05, 1},  // CMD
        {0x31E1, 1, bs::PacketOp::Write, 0x0F, 1},  // CWDT
        {0x3261, 1, bs::PacketOp::Write, 0x13, 1},  // GENERAL1
        {0x32C1, 1, bs::PacketOp::Write, 0x16, 1},  // GENERAL4
        {0x3301, 1, bs::PacketOp::Write, 0x18, 1},  // MODE_REG
        {0x5060, 2, bs::PacketOp::Write, 0x03, 0},  // FDRI, long count
        {0xFFFF, 7, bs::PacketOp::Reserved, 0x3F, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        const bs::PacketHeader h = bs::DecodeHeader(c.word);
        EXPECT_EQ(h.type, c.type);
        EXPECT_EQ(h.op, c.op);
        EXPECT_EQ(h.reg, c.reg);
        EXPECT_EQ(h.words, c.words);
    }
    EXPECT_EQ(bs::Type1Write(bs::ConfigRegister::Cmd, 1), 0x30A1);
    EXPECT_EQ(bs::Type1Write(bs::ConfigRegister::General3, 1), 0x32A1);
    EXPECT_EQ(bs::Type1Write(bs::ConfigRegister::ModeReg, 1), 0x3301);
}

TEST(ConfigPackets, WalkEndsWhereTheImageEndsOrIsSpoiled)
{
    const std::vector<std::uint8_t> image = Bitstream();
    const std::size_t end = AfterDesync(image);
    const std::size_t frames = 158;  // the CMD write right before the frame data
    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> data;
        bs::WalkEnd walkEnd;
        std::size_t endOffset;
    };
    const auto cut = [&](std::size_t size) { return std::vector<std::uint8_t>(image.begin(), image.begin() + size); };
    const auto erasedFrom = [&](std::size_t from) {
        std::vector<std::uint8_t> data = image;
        std::fill(data.begin() + from, data.end(), 0xFF);
        return data;
    };
    std::vector<std::uint8_t> late(49, 0xFF);  // 16 dummy bytes already in front: the sync word at 65
    late.insert(late.end(), image.begin(), image.end());
    std::vector<std::uint8_t> lastInReach(47, 0xFF);  // the sync word at 63
    lastInReach.insert(lastInReach.end(), image.begin(), image.end());
    const Case cases[] = {
        {"whole", image, bs::WalkEnd::Desync, end},
        {"sync word at 63", lastInReach, bs::WalkEnd::Desync, end + 47},
        {"sync word at 65", late, bs::WalkEnd::NoSyncWord, 0},
        {"cut inside the frames", cut(100000), bs::WalkEnd::CutShort, 100000},
        {"cut before DESYNC", cut(end - 4), bs::WalkEnd::CutShort, end - 4},
        {"erased from the frames on", erasedFrom(frames), bs::WalkEnd::NoPacket, frames},
        {"erased from DESYNC on", erasedFrom(end - 4), bs::WalkEnd::NoPacket, end - 4},
        {"only erased", std::vector<std::uint8_t>(4096, 0xFF), bs::WalkEnd::NoSyncWord, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bs::WalkResult walk = bs::WalkPackets(c.data.data(), c.data.size());
        EXPECT_EQ(walk.end, c.walkEnd);
        if (c.walkEnd != bs::WalkEnd::NoSyncWord) {
            EXPECT_EQ(walk.endOffset, c.endOffset);
        }
    }
    // The bitstream writes GENERAL1..4 (with zeros): the walk keeps their values.
    const bs::WalkResult walk = bs::WalkPackets(image.data(), image.size());
    EXPECT_EQ(walk.syncOffset, 16u);
    EXPECT_EQ(walk.idCode, std::optional<std::uint32_t>(0x04001093));
    EXPECT_STREQ(bs::PartOfIdCode(*walk.idCode), "6SLX9");
    EXPECT_STREQ(bs::PartOfIdCode(0x24001093), "6SLX9") << "the revision bits are not the part's";
    EXPECT_STREQ(bs::PartOfIdCode(0x0403D093), "6SLX150T");
    EXPECT_EQ(bs::PartOfIdCode(0x13631093), nullptr) << "another family's code";
    struct Named
    {
        const char* part;
        std::optional<std::uint32_t> code;
    };
    const Named named[] = {
        {"6slx9tqg144", 0x04001093},    {"xc6slx25csg324", 0x04004093}, {"6slx25tcsg324", 0x04024093},
        {"XC6SLX150TFGG676", 0x0403D093}, {"6slx16csg324", 0x04002093},  {"7a35tcsg324", std::nullopt},
    };
    for (const Named& n : named)
        EXPECT_EQ(bs::IdCodeOfPartName(n.part), n.code) << n.part;
    for (const auto& general : walk.general)
        EXPECT_EQ(general, std::optional<std::uint16_t>(0));
}

TEST(ConfigPackets, IprogStopsTheWalkUnlessAFallbackIgnoresIt)
{
    const std::vector<std::uint8_t> data = {0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66, 0x30, 0xA1, 0x00, 0x0E,
                                            0x20, 0x00, 0x30, 0xA1, 0x00, 0x0D, 0x20, 0x00};
    EXPECT_EQ(bs::WalkPackets(data.data(), data.size()).end, bs::WalkEnd::Iprog);
    EXPECT_EQ(bs::WalkPackets(data.data(), data.size()).endOffset, 10u);
    const bs::WalkResult ignored = bs::WalkPackets(data.data(), data.size(), {false});
    EXPECT_EQ(ignored.end, bs::WalkEnd::Desync);
    EXPECT_EQ(ignored.endOffset, 16u);
}
