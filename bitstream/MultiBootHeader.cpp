#include "bitstream/MultiBootHeader.h"

#include <cstdio>

namespace vetra::bitstream {

namespace {

constexpr int kDummyWords = 2;
constexpr int kTrailingNoops = 4;

std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

const char* GeneralName(int n)
{
    static const char* const kNames[] = {"GENERAL1", "GENERAL2", "GENERAL3", "GENERAL4"};
    return kNames[n];
}

} // namespace

std::vector<std::uint16_t> MultiBootHeaderWords(std::uint32_t updateAddress, std::uint32_t goldenAddress,
                                                std::uint8_t readOpcode)
{
    std::vector<std::uint16_t> words(kDummyWords, kDummyWord);
    words.push_back(std::uint16_t(kSyncWord[0] << 8 | kSyncWord[1]));
    words.push_back(std::uint16_t(kSyncWord[2] << 8 | kSyncWord[3]));
    const auto write = [&](ConfigRegister reg, std::uint16_t value) {
        words.push_back(Type1Write(reg, 1));
        words.push_back(value);
    };
    write(ConfigRegister::General1, std::uint16_t(updateAddress));
    write(ConfigRegister::General2, std::uint16_t(readOpcode << 8 | ((updateAddress >> 16) & 0xFF)));
    write(ConfigRegister::General3, std::uint16_t(goldenAddress));
    write(ConfigRegister::General4, std::uint16_t(readOpcode << 8 | ((goldenAddress >> 16) & 0xFF)));
    write(ConfigRegister::Cmd, kCmdIprog);
    words.insert(words.end(), kTrailingNoops, kNoop);
    return words;
}

std::vector<std::uint8_t> BuildMultiBootHeader(std::uint32_t updateAddress, std::uint32_t goldenAddress,
                                               std::uint8_t readOpcode)
{
    std::vector<std::uint8_t> bytes;
    for (const std::uint16_t word : MultiBootHeaderWords(updateAddress, goldenAddress, readOpcode)) {
        bytes.push_back(std::uint8_t(word >> 8));
        bytes.push_back(std::uint8_t(word));
    }
    return bytes;
}

std::size_t MultiBootHeaderSize()
{
    return 2 * MultiBootHeaderWords(0, 0).size();
}

std::optional<MultiBootHeader> ReadMultiBootHeader(const std::uint8_t* data, std::size_t size,
                                                   std::string& problem)
{
    const WalkResult walk = WalkPackets(data, size);
    switch (walk.end) {
    case WalkEnd::NoSyncWord:
        problem = "no sync word (" + SyncWordText(kSyncWord) + ") in its first " + std::to_string(kSyncWindow) + " bytes";
        return std::nullopt;
    case WalkEnd::Desync:
        problem = "a configuration image (it ends with DESYNC), not a MultiBoot header with IPROG";
        return std::nullopt;
    case WalkEnd::NoPacket:
        problem = "no IPROG command: the packets end at byte " + std::to_string(walk.endOffset) +
                  " (" + Hex(unsigned(data[walk.endOffset] << 8 | data[walk.endOffset + 1]), 4) + ")";
        return std::nullopt;
    case WalkEnd::CutShort:
        problem = "no IPROG command in its first " + std::to_string(size) + " bytes";
        return std::nullopt;
    case WalkEnd::Iprog:
        break;
    }
    for (int n = 0; n < 4; ++n) {
        if (!walk.general[n]) {
            problem = std::string(GeneralName(n)) + " is not written before IPROG";
            return std::nullopt;
        }
    }
    for (int n : {1, 3}) {
        const std::uint8_t opcode = std::uint8_t(*walk.general[n] >> 8);
        if (opcode != kSpiRead && opcode != kSpiFastRead) {
            problem = std::string(GeneralName(n)) + " names the SPI read opcode " + Hex(opcode, 2) +
                      ", neither 0x03 (read) nor 0x0B (fast read)";
            return std::nullopt;
        }
    }
    MultiBootHeader header;
    header.updateAddress = std::uint32_t(*walk.general[1] & 0xFF) << 16 | *walk.general[0];
    header.updateReadOpcode = std::uint8_t(*walk.general[1] >> 8);
    header.goldenAddress = std::uint32_t(*walk.general[3] & 0xFF) << 16 | *walk.general[2];
    header.goldenReadOpcode = std::uint8_t(*walk.general[3] >> 8);
    header.size = walk.endOffset;
    return header;
}

} // namespace vetra::bitstream
