// The MultiBoot header at flash address 0: a short bitstream that tells the
// FPGA where its two images are and restarts configuration from the first.
//
//   FFFF FFFF      dummy words
//   AA99 5566      sync word
//   3261 aaaa      GENERAL1: update (MultiBoot) address bits 15..0
//   3281 ooAA      GENERAL2: SPI read opcode, update address bits 23..16
//   32A1 gggg      GENERAL3: golden (fallback) address bits 15..0
//   32C1 ooGG      GENERAL4: SPI read opcode, golden address bits 23..16
//   30A1 000E      CMD: IPROG
//   2000 x 4       NOOP
//
// After IPROG the FPGA configures from the update address; when that fails
// (no sync word in time, an ID or CRC error, the watchdog) it falls back to
// the golden address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bitstream/ConfigPackets.h"

namespace vetra::bitstream {

// The highest address GENERAL1..4 can name.
constexpr std::uint32_t kMaxImageAddress = 0xFFFFFF;

struct MultiBootHeader
{
    std::uint32_t updateAddress = 0;
    std::uint32_t goldenAddress = 0;
    std::uint8_t updateReadOpcode = kSpiRead;
    std::uint8_t goldenReadOpcode = kSpiRead;
    std::size_t size = 0;  // bytes from address 0 to the end of the IPROG write (read: where the check ended)
};

// The header's words, in order.
std::vector<std::uint16_t> MultiBootHeaderWords(std::uint32_t updateAddress, std::uint32_t goldenAddress,
                                                std::uint8_t readOpcode = kSpiRead);
// The same as flash bytes (big-endian words).
std::vector<std::uint8_t> BuildMultiBootHeader(std::uint32_t updateAddress, std::uint32_t goldenAddress,
                                               std::uint8_t readOpcode = kSpiRead);
// Bytes the header takes in the flash.
std::size_t MultiBootHeaderSize();

// Checks the start of the flash: a sync word within reach, type 1 packets up
// to a CMD write of IPROG, GENERAL1..4 written before it with a read opcode of
// 03 or 0B. The header found, or nothing with problem saying in words what is
// wrong ("no sync word ...", "GENERAL3 is not written before IPROG", ...).
std::optional<MultiBootHeader> ReadMultiBootHeader(const std::uint8_t* data, std::size_t size,
                                                   std::string& problem);

} // namespace vetra::bitstream
