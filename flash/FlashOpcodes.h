// The flash opcodes of both command sets and the form of a flash address.
#pragma once

#include <array>
#include <cstdint>

#include "flash/FlashSize.h"

namespace vetra {

// Both command sets.
constexpr std::uint8_t kOpReadId = 0x9F;
constexpr std::uint8_t kOpRead = 0x03;
// Serial flash.
constexpr std::uint8_t kOpWriteEnable = 0x06;
constexpr std::uint8_t kOpReadStatus = 0x05;
constexpr std::uint8_t kOpWriteStatus = 0x01;
constexpr std::uint8_t kOpPageProgram = 0x02;
constexpr std::uint8_t kOpSectorErase = 0xD8;
constexpr std::uint8_t kOpChipErase = 0xC7;
// Page-buffer flash.
constexpr std::uint8_t kOpBufferStatus = 0xD7;
constexpr std::uint8_t kOpPowerOfTwoPages[] = {0x3D, 0x2A, 0x80, 0xA6};
constexpr std::uint8_t kOpBlockErase = 0x50;
constexpr std::uint8_t kOpBufferWrite = 0x84;
constexpr std::uint8_t kOpBufferToPage = 0x83;
// The second buffer, program without the built-in erase, page erase.
constexpr std::uint8_t kOpBuffer2Write = 0x87;
constexpr std::uint8_t kOpBufferToErasedPage = 0x88;
constexpr std::uint8_t kOpBuffer2ToErasedPage = 0x89;
constexpr std::uint8_t kOpPageErase = 0x81;

// A flash address as it follows its opcode: three bytes, most significant first.
inline std::array<std::uint8_t, 3> AddressBytes(FlashSize address)
{
    return {std::uint8_t(address >> 16), std::uint8_t(address >> 8), std::uint8_t(address)};
}

} // namespace vetra
