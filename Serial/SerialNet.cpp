// CSerial's network backend: a serial port on another machine, reached over
// TCP as rfc2217://HOST:PORT (telnet with the COM-PORT option) or
// socket://HOST:PORT (raw). Serial.cpp calls these Net* members instead of
// the platform's Port* members when the port was opened by such a name.
//
// m_hPort points to a NetPort. Received data waits in its buffer until a read
// takes it; for telnet the bytes are parsed first (options answered, 0xFF
// doubling undone), so a read only ever sees the board's bytes.

#include "Serial/Serial.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "Serial/ComPortTelnet.h"
#include "Serial/NetPortName.h"
#include "Serial/NetSocket.h"

namespace {

using vetra::ComPortTelnet;
using vetra::NetPortName;
using vetra::NetProtocol;
using vetra::NetSocket;
using Clock = NetSocket::Clock;
using std::chrono::milliseconds;

// The connect, name resolution included: a host that never answers is given
// up after this long.
constexpr milliseconds kConnectBound{3000};
// How long a telnet server gets to take the COM-PORT option after the
// connect (a raw port never answers), on top of a few times the connect's
// own round trip.
constexpr milliseconds kNegotiationBound{2000};
// How long a raw port is watched, on top of a few connect round trips, for
// the option offers a telnet server sends as soon as a client connects.
constexpr milliseconds kTelnetOfferWait{30};
// Added to every bounded read until the caller measures the link
// (SetReplyAllowance), on top of a few connect round trips: a board behind a
// slow link still answers its first requests in time, a silent one is found
// within a few seconds.
constexpr milliseconds kFirstReplyAllowance{1000};
constexpr int kConnectRoundTrips = 4;
// A write the server does not take within this bound, plus 10 ms per byte and
// the reply allowance, fails with ERROR_TIMEOUT, as a Windows port's writes do.
constexpr DWORD kWriteBoundMs = 2000;
constexpr DWORD kWritePerByteMs = 10;
constexpr std::size_t kReceiveChunk = 4096;

// RFC 2217 values of the line format.
std::uint8_t ParityValue(BYTE parity)
{
    switch (parity) {
    case ODDPARITY:   return 2;
    case EVENPARITY:  return 3;
    case MARKPARITY:  return 4;
    case SPACEPARITY: return 5;
    default:          return 1;
    }
}

std::uint8_t StopValue(BYTE stopBits)
{
    switch (stopBits) {
    case TWOSTOPBITS:  return 2;
    case ONE5STOPBITS: return 3;
    default:           return 1;
    }
}

// SET-CONTROL values: outbound flow control, and the break state.
std::uint8_t FlowValue(int mode)
{
    switch (mode) {
    case CSerial::EHandshakeSoftware: return 2;
    case CSerial::EHandshakeHardware: return 3;
    default:                          return 1;
    }
}
constexpr std::uint8_t kBreakOn = 5;
constexpr std::uint8_t kBreakOff = 6;

// IAC followed by WILL, WONT, DO or DONT: the start of a telnet negotiation.
bool LooksLikeTelnet(const std::deque<std::uint8_t>& bytes)
{
    return bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] >= 0xFB && bytes[1] <= 0xFE;
}

struct NetPort
{
    NetPortName name;
    NetSocket socket;
    std::deque<std::uint8_t> received;      // data bytes not yet read
    std::vector<std::uint8_t> out;          // telnet: encoded bytes to send
    std::unique_ptr<ComPortTelnet> telnet;  // rfc2217:// only
    DWORD readPerByte = 0;
    DWORD readConstant = 0;
    DWORD allowanceMs = 0;
    // Line settings as set (and, for telnet, as last sent to the server).
    DWORD baudRate = 0;
    BYTE dataBits = 0;
    BYTE parity = 0xFF;
    BYTE stopBits = 0xFF;
    int handshaking = -1;
    BYTE eventChar = 0;
    bool rawDataSeen = false;  // socket://: some byte came in (it was not a telnet offer)
    // Bytes of an exchange may still be on their way (a read came short, or a
    // purge found some): the next purge also asks the server to drop its own.
    bool stale = false;
    // The server closed or broke the connection: every later transfer fails
    // as on a device that went away (the system would take a write or two
    // before it notices).
    bool gone = false;
};

NetPort* Net(HANDLE h) { return static_cast<NetPort*>(h); }

DWORD Take(NetPort& port);

// Sends bytes before the deadline (none: no bound; ERROR_TIMEOUT at it, *sent
// counting what went out). While the server takes no more, what it sends is
// taken in: a window of requests in flight never stalls on replies not read.
DWORD SendBytes(NetPort& port, const std::uint8_t* bytes, std::size_t size,
                const Clock::time_point* deadline, std::size_t* sent)
{
    std::size_t done = 0;
    DWORD rc = port.gone ? ERROR_DEVICE_NOT_CONNECTED : 0;
    while (rc == 0 && done < size) {
        std::size_t now = 0;
        if ((rc = port.socket.SendNow(bytes + done, size - done, &now)))
            break;
        done += now;
        if (done == size)
            break;
        bool readable = false;
        bool writable = false;
        if ((rc = port.socket.Wait(deadline, true, &readable, &writable)))
            break;
        if (!readable && !writable) {
            rc = ERROR_TIMEOUT;
            break;
        }
        if (readable && (rc = Take(port)))
            break;
    }
    if (rc == ERROR_DEVICE_NOT_CONNECTED)
        port.gone = true;
    if (sent)
        *sent = done;
    return rc;
}

// Sends what the telnet layer queued (negotiation answers, commands, data),
// and the answers it queues meanwhile. *sent: the bytes of the first part
// (what was queued on entry) that went out.
DWORD Flush(NetPort& port, const Clock::time_point* deadline, std::size_t* sent = nullptr)
{
    bool first = true;
    while (!port.out.empty()) {
        std::vector<std::uint8_t> bytes;
        bytes.swap(port.out);
        std::size_t done = 0;
        const DWORD rc = SendBytes(port, bytes.data(), bytes.size(), deadline, &done);
        if (first && sent)
            *sent = done;
        first = false;
        if (rc) {
            port.out.clear();
            return rc;
        }
    }
    return 0;
}

// Takes in what the socket holds now, parsed; answers the telnet layer owes
// are queued (TakeAndAnswer sends them). A socket:// port refuses a server
// that opens with telnet offers.
DWORD Take(NetPort& port)
{
    if (port.gone)
        return ERROR_DEVICE_NOT_CONNECTED;
    std::uint8_t chunk[kReceiveChunk];
    for (;;) {
        std::size_t got = 0;
        if (DWORD rc = port.socket.ReceiveNow(chunk, sizeof chunk, &got)) {
            port.gone = rc == ERROR_DEVICE_NOT_CONNECTED;
            return rc;
        }
        if (got == 0)
            return 0;
        if (port.telnet) {
            port.telnet->Receive(chunk, got);
            if (!port.telnet->Error().empty())
                return ERROR_BAD_NET_RESP;
        } else {
            port.received.insert(port.received.end(), chunk, chunk + got);
            if (!port.rawDataSeen) {
                if (port.received.size() < 2)
                    continue;
                if (LooksLikeTelnet(port.received))
                    return ERROR_BAD_NET_RESP;
                port.rawDataSeen = true;
            }
        }
        if (got < sizeof chunk)
            return 0;
    }
}

DWORD TakeAndAnswer(NetPort& port)
{
    if (DWORD rc = Take(port))
        return rc;
    const Clock::time_point bound = Clock::now() + milliseconds(kWriteBoundMs);
    return Flush(port, &bound);
}

// Waits until the deadline for `done` to hold, taking in what comes.
template <typename Done>
DWORD WaitUntil(NetPort& port, const Clock::time_point& deadline, Done done, bool* met)
{
    *met = false;
    for (;;) {
        if (DWORD rc = TakeAndAnswer(port))
            return rc;
        if (done()) {
            *met = true;
            return 0;
        }
        bool readable = false;
        bool writable = false;
        if (DWORD rc = port.socket.Wait(&deadline, false, &readable, &writable))
            return rc;
        if (!readable)
            return 0;
    }
}

// Opens the connection and, for telnet, has the COM-PORT option accepted.
DWORD Connect(NetPort& port)
{
    if (DWORD rc = port.socket.Connect(port.name.host, port.name.port, kConnectBound))
        return rc;
    const Clock::duration roundTrip = port.socket.ConnectTime();
    port.allowanceMs = static_cast<DWORD>(
        std::chrono::duration_cast<milliseconds>(kFirstReplyAllowance + roundTrip * kConnectRoundTrips)
            .count());

    bool met = false;
    if (port.name.protocol == NetProtocol::Raw) {
        // A telnet server offers its options at once; a raw port says nothing.
        const Clock::time_point until = Clock::now() + kTelnetOfferWait + roundTrip * kConnectRoundTrips;
        return WaitUntil(port, until, [&] { return !port.received.empty() && port.rawDataSeen; }, &met);
    }

    if (!ComPortTelnet::Available())
        return ERROR_NOT_SUPPORTED;
    port.telnet = std::make_unique<ComPortTelnet>(port.received, port.out);
    port.telnet->Start();
    const Clock::time_point until = Clock::now() + kNegotiationBound + roundTrip * kConnectRoundTrips;
    if (DWORD rc = Flush(port, &until))
        return rc;
    const ComPortTelnet& telnet = *port.telnet;
    if (DWORD rc = WaitUntil(port, until,
                             [&] { return telnet.ComPortAccepted() || telnet.ComPortRefused(); }, &met))
        return rc;
    // Silence (a raw port), a refusal, or telnet without the option: not a
    // serial port server this backend can set up.
    if (!met || telnet.ComPortRefused())
        return ERROR_BAD_NET_RESP;
    return 0;
}

} // namespace

DWORD CSerial::NetProbe(const char* name)
{
    std::string error;
    const std::optional<NetPortName> parsed = vetra::ParseNetPortName(name, error);
    if (!parsed)
        return ERROR_INVALID_NAME;
    NetSocket socket;
    return socket.Connect(parsed->host, parsed->port, kConnectBound);
}

DWORD CSerial::NetOpen(const char* name, bool fOverlapped)
{
    if (fOverlapped)
        return ERROR_NOT_SUPPORTED;  // the board link reads and writes in the caller's thread
    std::string error;
    std::optional<NetPortName> parsed = vetra::ParseNetPortName(name, error);
    if (!parsed)
        return ERROR_INVALID_NAME;
    auto* port = new (std::nothrow) NetPort{};
    if (!port)
        return ERROR_NOT_ENOUGH_MEMORY;
    port->name = *parsed;
    DWORD rc = 0;
    try {
        rc = Connect(*port);
    } catch (const std::bad_alloc&) {
        rc = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (rc) {
        delete port;
        return rc;
    }
    m_hPort = port;
    m_fNetwork = true;
    return 0;
}

void CSerial::NetClose()
{
    delete Net(m_hPort);
    m_hPort = nullptr;
    m_fNetwork = false;
}

DWORD CSerial::NetConfigure(DWORD baudRate, BYTE dataBits, BYTE parity, BYTE stopBits)
{
    if (baudRate == 0 || dataBits < 5 || dataBits > 8 || parity > SPACEPARITY || stopBits > TWOSTOPBITS)
        return ERROR_INVALID_PARAMETER;
    NetPort& port = *Net(m_hPort);
    if (port.telnet) {
        // Only what changed goes to the server.
        if (baudRate != port.baudRate)
            port.telnet->SendCommand(ComPortTelnet::kSetBaudRate,
                                     {static_cast<std::uint8_t>(baudRate >> 24),
                                      static_cast<std::uint8_t>(baudRate >> 16),
                                      static_cast<std::uint8_t>(baudRate >> 8),
                                      static_cast<std::uint8_t>(baudRate)});
        if (dataBits != port.dataBits)
            port.telnet->SendCommand(ComPortTelnet::kSetDataSize, {dataBits});
        if (parity != port.parity)
            port.telnet->SendCommand(ComPortTelnet::kSetParity, {ParityValue(parity)});
        if (stopBits != port.stopBits)
            port.telnet->SendCommand(ComPortTelnet::kSetStopSize, {StopValue(stopBits)});
        const Clock::time_point bound = Clock::now() + milliseconds(kWriteBoundMs);
        if (DWORD rc = Flush(port, &bound))
            return rc;
    }
    port.baudRate = baudRate;
    port.dataBits = dataBits;
    port.parity = parity;
    port.stopBits = stopBits;
    return 0;
}

DWORD CSerial::NetSetHandshaking(int mode)
{
    NetPort& port = *Net(m_hPort);
    if (port.telnet && mode != port.handshaking) {
        port.telnet->SendCommand(ComPortTelnet::kSetControl, {FlowValue(mode)});
        const Clock::time_point bound = Clock::now() + milliseconds(kWriteBoundMs);
        if (DWORD rc = Flush(port, &bound))
            return rc;
    }
    port.handshaking = mode;
    return 0;
}

DWORD CSerial::NetSetReadTimeouts(DWORD, DWORD perByte, DWORD constant)
{
    NetPort& port = *Net(m_hPort);
    port.readPerByte = perByte;
    port.readConstant = constant;
    return 0;
}

DWORD CSerial::NetSetEventChar(BYTE eventChar, bool fAdjustMask)
{
    if (fAdjustMask)
        SetEventMask(GetEventMask() | EV_RXFLAG);
    Net(m_hPort)->eventChar = eventChar;
    return 0;
}

DWORD CSerial::NetGetLine(LineInfo& info)
{
    const NetPort& port = *Net(m_hPort);
    info.baudRate = port.baudRate;
    info.dataBits = port.dataBits ? port.dataBits : 8;
    info.parity = port.parity <= SPACEPARITY ? port.parity : NOPARITY;
    info.stopBits = port.stopBits <= TWOSTOPBITS ? port.stopBits : ONESTOPBIT;
    info.handshaking = port.handshaking >= 0 ? port.handshaking : EHandshakeOff;
    info.eventChar = port.eventChar;
    return 0;
}

DWORD CSerial::NetWrite(const void* data, DWORD size, DWORD* pCount)
{
    NetPort& port = *Net(m_hPort);
    const Clock::time_point deadline =
        Clock::now() + milliseconds(kWriteBoundMs + kWritePerByteMs * size + port.allowanceMs);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (!port.telnet) {
        std::size_t sent = 0;
        const DWORD rc = SendBytes(port, bytes, size, &deadline, &sent);
        *pCount = static_cast<DWORD>(sent);
        return rc;
    }
    port.telnet->SendData(bytes, size);
    const std::size_t encoded = port.out.size();
    std::size_t sent = 0;
    const DWORD rc = Flush(port, &deadline, &sent);
    // Escaping only makes the bytes on the wire more: of a part sent, the
    // data bytes in it are counted in proportion.
    *pCount = rc == 0 ? size : static_cast<DWORD>(encoded ? std::uint64_t(sent) * size / encoded : 0);
    return rc;
}

DWORD CSerial::NetRead(void* buffer, DWORD size, DWORD* pCount)
{
    NetPort& port = *Net(m_hPort);
    const bool bounded = port.readPerByte != 0 || port.readConstant != 0;
    const Clock::time_point deadline =
        Clock::now() + milliseconds(std::uint64_t(port.readConstant) +
                                    std::uint64_t(port.readPerByte) * size + port.allowanceMs);
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    DWORD got = 0;
    DWORD rc = 0;
    for (;;) {
        const DWORD take = static_cast<DWORD>(std::min<std::size_t>(size - got, port.received.size()));
        std::copy_n(port.received.begin(), take, bytes + got);
        port.received.erase(port.received.begin(), port.received.begin() + take);
        got += take;
        if (got == size)
            break;
        bool readable = false;
        bool writable = false;
        rc = port.socket.Wait(bounded ? &deadline : nullptr, false, &readable, &writable);
        if (rc || !readable)
            break;
        rc = TakeAndAnswer(port);
        if (rc && port.received.empty())
            break;
        rc = 0;  // the data that came before a failure is read first
    }
    if (got < size)
        port.stale = true;
    *pCount = got;
    return rc;
}

DWORD CSerial::NetWaitEvent(DWORD dwTimeout)
{
    if (!(m_dwWatchMask & EV_RXCHAR))
        return ERROR_NOT_SUPPORTED;
    NetPort& port = *Net(m_hPort);
    const Clock::time_point deadline = Clock::now() + milliseconds(dwTimeout);
    bool met = false;
    if (DWORD rc = WaitUntil(port, deadline, [&] { return !port.received.empty(); }, &met))
        return rc;
    if (!met)
        return ERROR_TIMEOUT;
    m_dwEvents |= EV_RXCHAR;
    return 0;
}

DWORD CSerial::NetPurge()
{
    NetPort& port = *Net(m_hPort);
    const DWORD rc = TakeAndAnswer(port);
    if (!port.received.empty())
        port.stale = true;
    port.received.clear();
    if (rc)
        return rc;
    // The server is asked to drop what it holds only when something of an
    // earlier exchange may still be on its way, not before every exchange.
    if (port.telnet && port.stale) {
        port.telnet->SendCommand(ComPortTelnet::kPurgeData, {ComPortTelnet::kPurgeBoth});
        const Clock::time_point bound = Clock::now() + milliseconds(kWriteBoundMs);
        if (DWORD sent = Flush(port, &bound))
            return sent;
    }
    port.stale = false;
    return 0;
}

void CSerial::NetSetBreak(bool fOn)
{
    NetPort& port = *Net(m_hPort);
    if (!port.telnet)
        return;  // a raw port has no way to say it
    port.telnet->SendCommand(ComPortTelnet::kSetControl, {fOn ? kBreakOn : kBreakOff});
    const Clock::time_point bound = Clock::now() + milliseconds(kWriteBoundMs);
    Flush(port, &bound);
}

void CSerial::NetSetReplyAllowance(DWORD ms)
{
    Net(m_hPort)->allowanceMs = ms;
}

DWORD CSerial::NetReplyAllowance() const
{
    return Net(m_hPort)->allowanceMs;
}
