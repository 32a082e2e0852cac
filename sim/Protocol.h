// The board's packet format, seen from the board: 70-byte requests in,
// 5-byte status replies and (6 + n)-byte data replies out.
//
//   request   7E cmd port arg1 arg2 0 payload[64]
//   status    7E 00 cmd err 00           err 0 = success, 1 = refused
//   data      7E 01 cmd n 00 00 data[n]
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vetra::sim {

constexpr std::size_t kRequestSize = 70;
constexpr std::size_t kPayloadOffset = 6;
constexpr std::size_t kMaxReplySize = 6 + 64;  // large enough for any reply this board sends
constexpr std::uint8_t kStartMarker = 0x7E;
constexpr std::uint8_t kReplyStatus = 0x00;
constexpr std::uint8_t kReplyData = 0x01;
constexpr int kMaxReadLength = 32;   // SPIRead
constexpr int kMaxWriteLength = 64;  // SPIWrite
constexpr std::uint8_t kGpioPort = 1;  // the only I/O port wired on this board

enum Command : std::uint8_t {
    kSpiOpen = 0x00,
    kSpiRead = 0x02,
    kSpiWrite = 0x03,
    kSpiReadByte = 0x06,
    kSpiWriteByte = 0x07,
    kSetIoDirection = 0x08,
    kSetIoValue = 0x09,
};

struct Reply
{
    std::array<std::uint8_t, kMaxReplySize> bytes{};
    std::size_t size = 0;

    static Reply Status(std::uint8_t command, bool error);
    static Reply Data(std::uint8_t command, const std::uint8_t* data, std::size_t n);

    bool IsData() const { return size >= 2 && bytes[1] == kReplyData; }
};

} // namespace vetra::sim
