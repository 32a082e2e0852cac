// The board command protocol: one 70-byte request out, one reply back.
//
// Request: 7E, command code, port, argument 1, argument 2, 0, 64 payload bytes.
// Status reply (5 bytes): 7E 00 xx flag xx, flag 0 = success.
// Data reply (6 + n bytes): 7E 01 xx xx xx xx, then the n data bytes.

#include "board/spartanConfig.h"

#include <algorithm>
#include <cstring>

using namespace vetra;

namespace {

constexpr std::uint8_t kStartMarker = 0x7E;
constexpr std::uint8_t kStatusReply = 0x00;
constexpr std::uint8_t kDataReply = 0x01;
constexpr int kReplyBufferSize = 38;  // the longest reply: 6 + 32 data bytes
constexpr int kChunk = 32;            // the port is handed at most this many bytes per write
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

// One exchange of a command answered by a status reply: the transport's
// status, else 0 for a reply that reports success and 31 for any other.
std::uint32_t StatusCommand(spartanConfig& config, Exchange& x)
{
    config.m_replyFault = ReplyFault::None;
    config.m_lastError = config.Transact(x.request, kRequestSize, x.reply, kStatusReplyLength);
    if (config.m_lastError != 0)
        return config.m_lastError;
    if (x.IsStatusOk())
        return kStatusOk;
    config.m_replyFault = x.Fault(config.m_replyBytes);
    return kStatusBadReply;
}

} // namespace

std::uint32_t spartanConfig::Transact(const std::uint8_t* request, std::uint8_t requestLength,
                                      std::uint8_t* reply, std::uint8_t replyLength)
{
    m_replyBytes = 0;
    if (!m_serial.IsOpen())
        return kStatusPortNotOpen;
    if (m_stopFlag && *m_stopFlag)
        return kStatusInterrupted;

    // A stale or partial reply from an earlier exchange must not be taken for this one.
    m_serial.Purge();

    for (int offset = 0; offset < requestLength; offset += kChunk) {
        const DWORD chunk = static_cast<DWORD>(std::min(kChunk, requestLength - offset));
        m_lastError = m_serial.Write(request + offset, chunk, nullptr, nullptr, INFINITE);
        if (m_lastError != 0) {
            OnExchange(request, requestLength, reply, 0, m_lastError);
            return m_lastError;
        }
    }

    // The read time-outs set by OpenPort bound this read; what does not
    // arrive stays as the caller's buffer had it.
    DWORD arrived = 0;
    const std::uint32_t status = m_serial.Read(reply, replyLength, &arrived, nullptr, INFINITE);
    m_replyBytes = arrived;
    OnExchange(request, requestLength, reply, replyLength, status);
    return status;
}

// ---- Commands answered by a status reply ----

std::uint32_t spartanConfig::SPIOpen(std::uint8_t /*port*/)
{
    // The board expects these fixed bytes whatever port is asked for.
    Exchange x(kSPIOpen, 0x01, 0x02, 0);
    return StatusCommand(*this, x);
}

std::uint32_t spartanConfig::SPISetIODirection(std::uint8_t port, std::uint8_t pin,
                                               std::uint8_t direction)
{
    Exchange x(kSPISetIODirection, port, pin, direction);
    return StatusCommand(*this, x);
}

std::uint32_t spartanConfig::SPISetIOValue(std::uint8_t port, std::uint8_t pin, std::uint8_t level)
{
    Exchange x(kSPISetIOValue, port, pin, level);
    return StatusCommand(*this, x);
}

std::uint32_t spartanConfig::SPIWriteByte(std::uint8_t port, std::uint8_t value)
{
    Exchange x(kSPIWriteByte, port, value, 0);
    return StatusCommand(*this, x);
}

std::uint32_t spartanConfig::SPIWrite(std::uint8_t port, const std::uint8_t* data, int n)
{
    // More than fits the payload would overrun the request: refused unsent.
    if (n < 0 || n > kMaxWritePiece) {
        m_lastError = kStatusInvalidParameter;
        return m_lastError;
    }
    Exchange x(kSPIWrite, port, static_cast<std::uint8_t>(n), 0);
    if (n > 0)
        std::memcpy(x.request + kDataOffset, data, static_cast<std::size_t>(n));
    return StatusCommand(*this, x);
}

// ---- Commands answered by a data reply ----

std::uint32_t spartanConfig::SPIReadByte(std::uint8_t port, std::uint8_t* value)
{
    Exchange x(kSPIReadByte, port, 0, 0);
    m_replyFault = ReplyFault::None;
    m_lastError = Transact(x.request, kRequestSize, x.reply, kDataOffset + 1);
    if (m_lastError != 0)
        return m_lastError;
    if (!x.IsData()) {
        m_replyFault = x.Fault(m_replyBytes);
        return kStatusBadReply;
    }
    *value = x.reply[kDataOffset];
    return kStatusOk;
}

std::uint32_t spartanConfig::SPIRead(std::uint8_t port, std::uint8_t* destination, int n)
{
    // More than the reply buffer holds would overrun it: refused unsent.
    if (n < 0 || n > kMaxReadPiece) {
        m_lastError = kStatusInvalidParameter;
        return m_lastError;
    }
    Exchange x(kSPIRead, port, static_cast<std::uint8_t>(n), 0);
    m_replyFault = ReplyFault::None;
    m_lastError = Transact(x.request, kRequestSize, x.reply, static_cast<std::uint8_t>(n + kDataOffset));
    if (m_lastError != 0)
        return m_lastError;
    if (!x.IsData()) {
        m_replyFault = x.Fault(m_replyBytes);
        return kStatusBadReply;
    }
    if (n > 0)
        std::memcpy(destination, x.reply + kDataOffset, static_cast<std::size_t>(n));
    return kStatusOk;
}
