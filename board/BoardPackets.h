// The board's packets: a request under construction with the buffer its
// reply lands in, and the checks a reply must pass. Used by the board
// commands (BoardProtocol.cpp) and by requests sent ahead of their replies
// (RequestWindow.cpp), so both accept exactly the same replies.
//
// Request: 7E, command code, port, argument 1, argument 2, 0, 64 payload bytes.
// Status reply (5 bytes): 7E 00 xx flag xx, flag 0 = success.
// Data reply (6 + n bytes): 7E 01 xx xx xx xx, then the n data bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "board/BoardTypes.h"

namespace vetra::packets {

constexpr std::uint8_t kStartMarker = 0x7E;
constexpr std::uint8_t kStatusReply = 0x00;
constexpr std::uint8_t kDataReply = 0x01;
constexpr int kReplyBufferSize = 38;  // the longest reply: 6 + 32 data bytes
constexpr std::uint8_t kStatusReplyLength = 5;
constexpr int kDataOffset = 6;

enum Command : std::uint8_t {
    kSPIOpen = 0x00,
    kSPIRead = 0x02,
    kSPIWrite = 0x03,
    kSPIReadByte = 0x06,
    kSPIWriteByte = 0x07,
    kSPISetIODirection = 0x08,
    kSPISetIOValue = 0x09,
};

// A request under construction plus the buffer its reply lands in, both
// zero-filled, so reply bytes that never arrive read as 0.
struct Exchange
{
    std::uint8_t request[kRequestSize] = {};
    std::uint8_t reply[kReplyBufferSize] = {};

    Exchange(std::uint8_t command, std::uint8_t port, std::uint8_t arg1, std::uint8_t arg2)
    {
        request[0] = kStartMarker;
        request[1] = command;
        request[2] = port;
        request[3] = arg1;
        request[4] = arg2;
    }

    // An SPIWrite request: n (0..64) data bytes in the payload.
    static Exchange Write(std::uint8_t port, const std::uint8_t* data, int n)
    {
        Exchange x(kSPIWrite, port, static_cast<std::uint8_t>(n), 0);
        if (n > 0)
            std::memcpy(x.request + kDataOffset, data, static_cast<std::size_t>(n));
        return x;
    }

    bool IsStatusOk() const
    {
        return reply[0] == kStartMarker && reply[1] == kStatusReply && reply[3] == 0x00;
    }
    bool IsData() const { return reply[0] == kStartMarker && reply[1] == kDataReply; }

    // What is wrong with a reply that was not accepted: a status reply where
    // a data reply was due, or one with its error flag set, reports failure;
    // anything else that arrived is malformed.
    ReplyFault Fault(std::uint32_t arrived) const
    {
        if (arrived == 0)
            return ReplyFault::NoReply;
        if (arrived >= kStatusReplyLength && reply[0] == kStartMarker && reply[1] == kStatusReply)
            return ReplyFault::Refused;
        return ReplyFault::Malformed;
    }
};

} // namespace vetra::packets
