// The Spartan-6 configuration bitstream after its sync word: 16-bit words,
// big-endian, grouped in packets.
//
//   type 1  header 001 oo rrrrrr ccccc: opcode (00 NOOP, 01 read, 10 write),
//           register, word count; that many data words follow
//   type 2  header 010 oo rrrrrr 00000, then a 32-bit word count (two words)
//           and the data, for the register in its header (where that is 0, the
//           register of the type 1 packet before it): frame data, FDRI. A type 2
//           write to FDRI is followed by two words of its CRC.
// A header of any other type (an erased FFFF among them) ends the walk: the
// configuration logic finds no packet there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "image/BitFile.h"

namespace vetra::bitstream {

constexpr std::uint8_t kSyncWord[4] = {0xAA, 0x99, 0x55, 0x66};
constexpr std::uint16_t kDummyWord = 0xFFFF;
constexpr std::uint16_t kNoop = 0x2000;

// Before the sync word the FPGA looks this far into the flash from where it
// starts reading (512 configuration clocks of one bit): the word must begin
// within these bytes.
constexpr std::size_t kSyncWindow = static_cast<std::size_t>(kSyncWordReach);

enum class PacketOp : std::uint8_t
{
    Noop = 0,
    Read = 1,
    Write = 2,
    Reserved = 3,
};

// Configuration registers of interest.
enum class ConfigRegister : std::uint8_t
{
    Fdri = 0x03,
    Cmd = 0x05,
    IdCode = 0x0E,    // two words: the ID code of the part the image is for
    Cwdt = 0x0F,
    General1 = 0x13,  // MultiBoot address bits 15..0
    General2 = 0x14,  // SPI read opcode << 8 | MultiBoot address bits 23..16
    General3 = 0x15,  // golden (fallback) address bits 15..0
    General4 = 0x16,  // SPI read opcode << 8 | golden address bits 23..16
    ModeReg = 0x18,
};

// Values of the CMD register.
constexpr std::uint16_t kCmdIprog = 0x000E;   // restart configuration from the MultiBoot address
constexpr std::uint16_t kCmdDesync = 0x000D;  // end of the configuration data

// The SPI read opcodes a GENERAL2/4 word may name.
constexpr std::uint8_t kSpiRead = 0x03;
constexpr std::uint8_t kSpiFastRead = 0x0B;

// The header word of a type 1 packet writing `words` words to reg.
constexpr std::uint16_t Type1Write(ConfigRegister reg, unsigned words)
{
    return std::uint16_t((1u << 13) | (unsigned(PacketOp::Write) << 11) | (unsigned(reg) << 5) | (words & 0x1F));
}

struct PacketHeader
{
    int type;         // 1 or 2; anything else is no packet
    PacketOp op;
    std::uint8_t reg;
    std::uint32_t words;  // type 1: the count in the header; type 2: 0 (the count follows)
};

constexpr PacketHeader DecodeHeader(std::uint16_t word)
{
    return {word >> 13, PacketOp((word >> 11) & 3), std::uint8_t((word >> 5) & 0x3F), std::uint32_t(word & 0x1F)};
}

// How a walk over the packets ended.
enum class WalkEnd
{
    Desync,      // a CMD write of DESYNC: the configuration data is complete
    Iprog,       // a CMD write of IPROG (only when the walk stops there)
    NoSyncWord,  // no sync word begins within kSyncWindow bytes
    NoPacket,    // a word where a packet header belongs is none (erased flash, for one)
    CutShort,    // the data ends inside a packet or before DESYNC
};

struct WalkResult
{
    WalkEnd end = WalkEnd::NoSyncWord;
    std::size_t syncOffset = 0;  // where the sync word begins (when found)
    std::size_t endOffset = 0;   // the byte after the last word taken (the CMD value, the bad header)
    // The last value written to GENERAL1..4, if any.
    std::array<std::optional<std::uint16_t>, 4> general{};
    std::optional<std::uint32_t> idCode;  // the ID code written, if any
};

struct WalkOptions
{
    bool stopAtIprog = true;  // false: IPROG is taken as any other command (a fallback ignores it)
};

// Finds the sync word in the first kSyncWindow bytes of data and walks the
// packets after it to DESYNC (or IPROG).
WalkResult WalkPackets(const std::uint8_t* data, std::size_t size, WalkOptions options = {});

// The Spartan-6 part an ID code names ("6SLX9"), its revision bits aside, or
// nullptr for a code of no Spartan-6 part.
const char* PartOfIdCode(std::uint32_t idCode);

// Whether two ID codes name the same part (their revision bits aside).
constexpr bool SamePart(std::uint32_t a, std::uint32_t b) { return ((a ^ b) & 0x0FFFFFFF) == 0; }

// The ID code of the Spartan-6 part a .bit header names ("6slx9tqg144",
// "xc6slx25tcsg324": the device before its package), or nothing.
std::optional<std::uint32_t> IdCodeOfPartName(const std::string& part);

} // namespace vetra::bitstream
