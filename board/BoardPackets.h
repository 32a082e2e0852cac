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
    kSpiOpen = 0x00,
    kSpiRead = 0x02,
    kSpiWrite = 0x03,
    kSpiReadByte = 0x06,
    kSpiWriteByte = 0x07,
    kSetIoDirection = 0x08,
    kSetIoValue = 0x09,
};

// The reply a request waits for: a status reply, or a data reply whose n
// data bytes go to destination.
struct ReplyDue
{
    bool data = false;
    std::uint8_t* destination = nullptr;
    int n = 0;

    static ReplyDue Status() { return {}; }
    static ReplyDue Data(std::uint8_t* destination, int n) { return {true, destination, n}; }

    std::uint8_t Length() const
    {
        return data ? static_cast<std::uint8_t>(kDataOffset + n) : kStatusReplyLength;
    }
};

// What a reply amounts to: kStatusOk and ReplyFault::None when it is
// accepted, else kStatusBadReply and why not.
struct ReplyVerdict
{
    std::uint32_t status;
    ReplyFault fault;
};

// A request under construction plus the buffer its reply lands in, both
// zero-filled; a reply whose bytes did not all arrive is refused by Check.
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
        Exchange x(kSpiWrite, port, static_cast<std::uint8_t>(n), 0);
        if (n > 0)
            std::memcpy(x.request + kDataOffset, data, static_cast<std::size_t>(n));
        return x;
    }

    // The check every reply passes, once `arrived` of its bytes are in. A
    // status reply is accepted when it reports success, a data reply when it
    // starts as one, and either only when it arrived whole; then its data is
    // copied out. Otherwise: a status reply with its error flag set is
    // Refused (the board reports a failure); nothing at all is NoReply;
    // anything else is Malformed (a reply cut short, whose missing bytes
    // would read as a success flag or as data; a status reply reporting
    // success where data was due answers another request).
    ReplyVerdict Check(std::uint32_t arrived, const ReplyDue& due) const
    {
        const bool whole = arrived >= due.Length();
        const bool isData = reply[0] == kStartMarker && reply[1] == kDataReply;
        const bool isStatusOk =
            reply[0] == kStartMarker && reply[1] == kStatusReply && reply[3] == 0x00;
        if (whole && (due.data ? isData : isStatusOk)) {
            if (due.data && due.n > 0)
                std::memcpy(due.destination, reply + kDataOffset, static_cast<std::size_t>(due.n));
            return {kStatusOk, ReplyFault::None};
        }
        if (arrived == 0)
            return {kStatusBadReply, ReplyFault::NoReply};
        if (arrived >= kStatusReplyLength && reply[0] == kStartMarker && reply[1] == kStatusReply &&
            reply[3] != 0x00)
            return {kStatusBadReply, ReplyFault::Refused};
        return {kStatusBadReply, ReplyFault::Malformed};
    }
};

} // namespace vetra::packets
