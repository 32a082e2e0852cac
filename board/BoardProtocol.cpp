// The board command protocol: one 70-byte request out, one reply back
// (packets in board/BoardPackets.h).

#include "board/spartanConfig.h"

#include <algorithm>

#include "board/BoardPackets.h"
#include "board/Status.h"

using namespace vetra;
using namespace vetra::packets;

namespace {

constexpr int kChunk = 32;  // the port is handed at most this many bytes per write

// One exchange of a board command: the transport's status, else the
// verdict on the reply (board/BoardPackets.h).
Status BoardCommand(spartanConfig& config, Exchange& x, const ReplyDue& due)
{
    config.m_lastRun.replyFault = ReplyFault::None;
    config.m_lastError = config.Transact(x.request, kRequestSize, x.reply, due.Length());
    if (config.m_lastError != 0)
        return config.m_lastError;
    const ReplyVerdict verdict = x.Check(config.m_lastRun.replyBytes, due);
    config.m_lastRun.replyFault = verdict.fault;
    return verdict.status;
}

Status StatusCommand(spartanConfig& config, Exchange& x)
{
    return BoardCommand(config, x, ReplyDue::Status());
}

} // namespace

std::uint32_t spartanConfig::Transact(const std::uint8_t* request, std::uint8_t requestLength,
                                      std::uint8_t* reply, std::uint8_t replyLength)
{
    m_lastRun.replyBytes = 0;
    if (!m_serial.IsOpen())
        return kStatusPortNotOpen;
    if (m_link.stopFlag && *m_link.stopFlag)
        return kStatusInterrupted;

    // A stale or partial reply from an earlier exchange must not be taken for this one.
    m_serial.Purge();

    const std::uint32_t sent = SendRequest(request, requestLength);
    if (sent != 0)
        return sent;
    return TakeReply(request, requestLength, reply, replyLength);
}

std::uint32_t spartanConfig::SendRequest(const std::uint8_t* request, std::uint8_t requestLength)
{
    m_lastRun.replyBytes = 0;
    if (!m_serial.IsOpen())
        return kStatusPortNotOpen;
    if (m_link.stopFlag && *m_link.stopFlag)
        return kStatusInterrupted;
    for (int offset = 0; offset < requestLength; offset += kChunk) {
        const DWORD chunk = static_cast<DWORD>(std::min(kChunk, requestLength - offset));
        m_lastError = m_serial.Write(request + offset, chunk, nullptr, nullptr, INFINITE);
        if (m_lastError != 0) {
            OnExchange(request, requestLength, nullptr, 0, m_lastError);
            // A write that ran into the port's bound (Windows) is a board that
            // stopped taking requests - unless a stop, asked for meanwhile,
            // is why the run ends.
            if (m_lastError == ERROR_TIMEOUT && m_link.stopFlag && *m_link.stopFlag) {
                m_lastError = kStatusInterrupted;
            } else if (m_lastError == ERROR_TIMEOUT) {
                m_lastRun.replyFault = ReplyFault::NoReply;
                m_lastError = kStatusBadReply;
            }
            return m_lastError;
        }
    }
    return kStatusOk;
}

std::uint32_t spartanConfig::TakeReply(const std::uint8_t* request, std::uint8_t requestLength,
                                       std::uint8_t* reply, std::uint8_t replyLength)
{
    // The read time-outs set by OpenPort bound this read; what does not
    // arrive stays as the caller's buffer had it, and is not reported.
    DWORD arrived = 0;
    const std::uint32_t status = m_serial.Read(reply, replyLength, &arrived, nullptr, INFINITE);
    m_lastRun.replyBytes = arrived;
    OnExchange(request, requestLength, reply, static_cast<std::uint8_t>(arrived), status);
    return status;
}

// ---- Commands answered by a status reply ----

std::uint32_t spartanConfig::SPIOpen(std::uint8_t /*port*/)
{
    // The board expects these fixed bytes whatever port is asked for.
    Exchange x(kSpiOpen, 0x01, 0x02, 0);
    return StatusCommand(*this, x);
}

std::uint32_t spartanConfig::SPISetIODirection(std::uint8_t port, std::uint8_t pin,
                                               std::uint8_t direction)
{
    Exchange x(kSetIoDirection, port, pin, direction);
    return StatusCommand(*this, x);
}

std::uint32_t spartanConfig::SPISetIOValue(std::uint8_t port, std::uint8_t pin, std::uint8_t level)
{
    Exchange x(kSetIoValue, port, pin, level);
    return StatusCommand(*this, x);
}

std::uint32_t spartanConfig::SPIWriteByte(std::uint8_t port, std::uint8_t value)
{
    Exchange x(kSpiWriteByte, port, value, 0);
    return StatusCommand(*this, x);
}

std::uint32_t spartanConfig::SPIWrite(std::uint8_t port, const std::uint8_t* data, int n)
{
    // More than fits the payload would overrun the request: refused unsent.
    if (n < 0 || n > kMaxWritePiece) {
        m_lastError = kStatusInvalidParameter;
        return m_lastError;
    }
    Exchange x = Exchange::Write(port, data, n);
    return StatusCommand(*this, x);
}

// ---- Commands answered by a data reply ----

std::uint32_t spartanConfig::SPIReadByte(std::uint8_t port, std::uint8_t* value)
{
    Exchange x(kSpiReadByte, port, 0, 0);
    return BoardCommand(*this, x, ReplyDue::Data(value, 1));
}

std::uint32_t spartanConfig::SPIRead(std::uint8_t port, std::uint8_t* destination, int n)
{
    // More than the reply buffer holds would overrun it: refused unsent.
    if (n < 0 || n > kMaxReadPiece) {
        m_lastError = kStatusInvalidParameter;
        return m_lastError;
    }
    Exchange x(kSpiRead, port, static_cast<std::uint8_t>(n), 0);
    return BoardCommand(*this, x, ReplyDue::Data(destination, n));
}
