// What both command sequences put on the bus: the opcodes of both command
// sets, the form of a flash address, and data read in pieces.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "board/spartanConfig.h"
#include "flash/FlashStep.h"

namespace vetra {

// Both command sets.
constexpr std::uint8_t kOpReadId = 0x9F;
constexpr std::uint8_t kOpRead = 0x03;
// Serial flash.
constexpr std::uint8_t kOpWriteEnable = 0x06;
constexpr std::uint8_t kOpReadStatus = 0x05;
constexpr std::uint8_t kOpPageProgram = 0x02;
constexpr std::uint8_t kOpSectorErase = 0xD8;
// Page-buffer flash.
constexpr std::uint8_t kOpBufferStatus = 0xD7;
constexpr std::uint8_t kOpPowerOfTwoPages[] = {0x3D, 0x2A, 0x80, 0xA6};
constexpr std::uint8_t kOpBlockErase = 0x50;
constexpr std::uint8_t kOpBufferWrite = 0x84;
constexpr std::uint8_t kOpBufferToPage = 0x83;

// A flash address as it follows its opcode: three bytes, most significant first.
inline std::array<std::uint8_t, 3> AddressBytes(std::int32_t address)
{
    const auto a = static_cast<std::uint32_t>(address);
    return {std::uint8_t(a >> 16), std::uint8_t(a >> 8), std::uint8_t(a)};
}

// Before a read-back: the FPGA kept off the bus (its reboot line low), then
// chip select and the SPI lines 3 and 0 made outputs, in that order.
inline std::uint32_t TakeBusForReading(spartanConfig& config, std::uint8_t port,
                                       std::int32_t address)
{
    config.m_activity.Set(FlashActivity::Step::Read, address);
    FLASH_TRY(config.DriveRebootLine(port, kLevelLow));
    for (std::uint8_t pin : {kPinChipSelect, kPinSpiOutB, kPinSpiOutA})
        FLASH_TRY(config.SPISetIODirection(port, pin, kDirOutput));
    return kStatusOk;
}

// length bytes into destination as pieces of at most 32, chip selected and
// the read command sent; readPiece(destination, n) reads one piece (an
// SPIRead, or one sent ahead of its reply). With progress: after each piece
// SetProgress(32 x pieces so far), which may pass length by less than one
// piece, and YieldToUi.
template <typename ReadPiece>
std::uint32_t ReadInPieces(spartanConfig& config, ReadPiece readPiece, std::uint8_t* destination,
                           std::int32_t address, std::int32_t length, bool progress)
{
    if (progress)
        config.SetProgressRange(length);
    std::int32_t pieces = 0;
    for (std::int32_t offset = 0; offset < length; offset += kMaxReadPiece) {
        const int piece = std::min<std::int32_t>(kMaxReadPiece, length - offset);
        config.m_activity.Set(FlashActivity::Step::Read, address + offset);
        FLASH_TRY(readPiece(destination + offset, piece));
        ++pieces;
        if (progress) {
            config.SetProgress(kMaxReadPiece * pieces);
            config.YieldToUi();
        }
    }
    return kStatusOk;
}

} // namespace vetra
