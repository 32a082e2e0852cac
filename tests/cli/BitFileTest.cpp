// The .bit header parser: the real LX9 file, and headers broken in the ways
// files get broken (cut short, wrong lengths, not a .bit file at all).
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "image/BitFile.h"
#include "support/TestParts.h"

using vetra::BitHeader;
using vetra::FindSyncWord;
using vetra::ParseBitHeader;
using namespace vetra::test;

namespace {

std::string Field16(char key, const std::string& text)
{
    const std::string value = text + '\0';
    std::string out(1, key);
    out += static_cast<char>(value.size() >> 8);
    out += static_cast<char>(value.size() & 0xFF);
    return out + value;
}

std::string Length32(std::uint32_t n)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((n >> shift) & 0xFF);
    return out;
}

const std::string kPreamble("\x00\x09\x0f\xf0\x0f\xf0\x0f\xf0\x0f\xf0\x00\x00\x01", 13);
const std::string kData("\xff\xff\xff\xff\xaa\x99\x55\x66\x30\xa1", 10);

std::string WellFormed()
{
    return kPreamble + Field16('a', "top.ncd;UserID=0xFFFFFFFF") + Field16('b', "6slx9tqg144") +
           Field16('c', "2024/01/02") + Field16('d', "03:04:05") + "e" + Length32(kData.size()) + kData;
}

bool Parse(const std::string& bytes, BitHeader& header, std::string& error)
{
    std::istringstream in(bytes);
    return ParseBitHeader(in, bytes.size(), header, error);
}

} // namespace

TEST(BitFile, ReadsTheHeaderOfTheLx9File)
{
    const std::string path = std::string(VETRA_TESTDATA_DIR) + "/knightrider.bit";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    BitHeader header;
    std::string error;
    ASSERT_TRUE(ParseBitHeader(in, kKnightriderFileBytes, header, error)) << error;
    EXPECT_EQ(header.designName, "knightrider.ncd;UserID=0xFFFFFFFF");
    EXPECT_EQ(header.part, "6slx9tqg144");
    EXPECT_EQ(header.date, "2017/06/03");
    EXPECT_EQ(header.time, "15:38:05");
    EXPECT_EQ(header.dataOffset, kKnightriderHeaderBytes);
    EXPECT_EQ(header.dataLength, kKnightriderBitstreamBytes);
}

TEST(BitFile, WellFormedSyntheticHeaderLocatesTheBitstream)
{
    const std::string bytes = WellFormed();
    BitHeader header;
    std::string error;
    ASSERT_TRUE(Parse(bytes, header, error)) << error;
    EXPECT_EQ(header.designName, "top.ncd;UserID=0xFFFFFFFF");
    EXPECT_EQ(bytes.substr(header.dataOffset, header.dataLength), kData);
    const auto* data = reinterpret_cast<const std::uint8_t*>(kData.data());
    EXPECT_EQ(FindSyncWord(data, static_cast<std::uint32_t>(kData.size())), 4);
}

TEST(BitFile, MalformedHeadersAreRefusedWithTheReason)
{
    const std::string good = WellFormed();
    const std::size_t eAt = good.find(std::string("e") + Length32(kData.size()));
    const std::size_t bAt = good.find(Field16('b', "6slx9tqg144"));
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"empty file", "", "no .bit header"},
        {"raw bitstream", kData + kData, "no .bit header"},
        {"preamble cut short", good.substr(0, 6), "no .bit header"},
        {"cut inside field b", good.substr(0, bAt + 6), "field 'b' runs past the end"},
        {"ends before field e", good.substr(0, eAt), "ends before the bitstream field 'e'"},
        {"cut inside the length of e", good.substr(0, eAt + 3), "inside the length of field 'e'"},
        {"bitstream shorter than announced", good.substr(0, good.size() - 1), "truncated"},
        {"unknown key", good.substr(0, bAt) + "x" + good.substr(bAt + 1), "unexpected field key 0x78"},
    };
    for (const Case& c : cases) {
        BitHeader header;
        std::string error;
        EXPECT_FALSE(Parse(c.bytes, header, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
}
