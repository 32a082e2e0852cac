#include "bitstream/ConfigPackets.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

namespace vetra::bitstream {

namespace {
constexpr std::size_t kFdriCrcWords = 2;
} // namespace

WalkResult WalkPackets(const std::uint8_t* data, std::size_t size, WalkOptions options)
{
    WalkResult result;
    const std::uint8_t* windowEnd = data + std::min(size, kSyncWindow + sizeof kSyncWord - 1);
    const std::uint8_t* sync = std::search(data, windowEnd, std::begin(kSyncWord), std::end(kSyncWord));
    if (sync == windowEnd)
        return result;
    result.syncOffset = std::size_t(sync - data);

    std::size_t at = result.syncOffset + sizeof kSyncWord;
    const auto word = [&](std::size_t offset) { return std::uint16_t(data[offset] << 8 | data[offset + 1]); };
    const auto have = [&](std::size_t words) { return size >= at && (size - at) / 2 >= words; };
    const auto stop = [&](WalkEnd end, std::size_t offset) {
        result.end = end;
        result.endOffset = offset;
        return result;
    };
    std::uint8_t lastRegister = 0;
    for (;;) {
        if (!have(1))
            return stop(WalkEnd::CutShort, size);
        const PacketHeader header = DecodeHeader(word(at));
        if (header.type != 1 && header.type != 2)
            return stop(WalkEnd::NoPacket, at);
        at += 2;
        std::uint64_t words = header.words;
        if (header.type == 2) {
            if (!have(2))
                return stop(WalkEnd::CutShort, size);
            words = std::uint64_t(word(at)) << 16 | word(at + 2);
            at += 4;
        } else {
            lastRegister = header.reg;
        }
        // A type 2 header names its register, or leaves it to the type 1 packet before it.
        const std::uint8_t reg = header.type == 2 && header.reg == 0 ? lastRegister : header.reg;
        if (header.op == PacketOp::Write && header.type == 2 && reg == std::uint8_t(ConfigRegister::Fdri))
            words += kFdriCrcWords;
        if (!have(words))
            return stop(WalkEnd::CutShort, size);
        if (header.type == 1 && header.op == PacketOp::Write && words >= 1) {
            const std::uint16_t value = word(at + 2 * (words - 1));
            const auto reg = ConfigRegister(header.reg);
            if (reg >= ConfigRegister::General1 && reg <= ConfigRegister::General4)
                result.general[header.reg - std::uint8_t(ConfigRegister::General1)] = value;
            if (reg == ConfigRegister::IdCode && words >= 2)
                result.idCode = std::uint32_t(word(at)) << 16 | value;
            if (reg == ConfigRegister::Cmd && value == kCmdDesync)
                return stop(WalkEnd::Desync, at + 2 * words);
            if (reg == ConfigRegister::Cmd && value == kCmdIprog && options.stopAtIprog)
                return stop(WalkEnd::Iprog, at + 2 * words);
        }
        at += 2 * words;
    }
}

namespace {

struct Part
{
    std::uint32_t code;
    const char* name;
};

constexpr Part kParts[] = {
    {0x04000093, "6SLX4"},   {0x04001093, "6SLX9"},    {0x04002093, "6SLX16"},  {0x04004093, "6SLX25"},
    {0x04024093, "6SLX25T"}, {0x04008093, "6SLX45"},   {0x04028093, "6SLX45T"}, {0x0400E093, "6SLX75"},
    {0x0402E093, "6SLX75T"}, {0x04011093, "6SLX100"},  {0x04031093, "6SLX100T"}, {0x0401D093, "6SLX150"},
    {0x0403D093, "6SLX150T"},
};
constexpr std::uint32_t kRevisionBits = 0xF0000000;

} // namespace

const char* PartOfIdCode(std::uint32_t idCode)
{
    for (const Part& part : kParts)
        if ((idCode & ~kRevisionBits) == part.code)
            return part.name;
    return nullptr;
}

std::optional<std::uint32_t> IdCodeOfPartName(const std::string& part)
{
    std::string name;
    for (const char c : part)
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name.rfind("XC", 0) == 0)
        name.erase(0, 2);
    // The longest device name the part begins with: 6SLX25T before 6SLX25.
    const Part* found = nullptr;
    for (const Part& candidate : kParts) {
        const std::size_t n = std::strlen(candidate.name);
        if (name.compare(0, n, candidate.name) == 0 && (!found || n > std::strlen(found->name)))
            found = &candidate;
    }
    return found ? std::optional<std::uint32_t>(found->code) : std::nullopt;
}

} // namespace vetra::bitstream
