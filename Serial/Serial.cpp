// CSerial: the platform-independent part of the serial port class.
//
// Every public operation lives here: it resets m_dwError, checks the caller's
// obligations and the port state, and hands the system side to the backend
// (the Port* members, implemented in SerialPosix.cpp or SerialWin32.cpp, or
// for a port opened by a network name the Net* members in SerialNet.cpp).

#include "Serial/Serial.h"

#include "Serial/NetPortName.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

// Debug checks: stop the program on a broken caller obligation, naming the
// condition and this class.
#if !defined(NDEBUG) || defined(VETRA_SERIAL_CHECKS)
#define SERIAL_CHECK(cond)                                                              \
    do {                                                                                \
        if (!(cond)) {                                                                  \
            std::fprintf(stderr, "Serial/Serial: check failed: %s\n", #cond);           \
            std::fflush(stderr);                                                        \
            std::abort();                                                               \
        }                                                                               \
    } while (0)
#else
#define SERIAL_CHECK(cond) ((void)0)
#endif

namespace {
constexpr DWORD kDefaultEventMask = EV_RXCHAR | EV_BREAK | EV_ERR;  // 0x00C1

// The entry rule of Write, Read and WaitEvent: an open port, and an overlapped
// structure or a finite time-out only on a port opened for overlapped I/O,
// whose structure must not still be in flight. 0 when the transfer may start.
DWORD TransferRefusal(HANDLE m_hPort, HANDLE m_hevtOverlapped, LPOVERLAPPED lpOverlapped,
                      DWORD dwTimeout)
{
    if (!m_hPort)
        return ERROR_INVALID_HANDLE;
    if (!m_hevtOverlapped && (lpOverlapped || dwTimeout != INFINITE))
        return ERROR_INVALID_FUNCTION;
    if (lpOverlapped)
        SERIAL_CHECK(!m_hevtOverlapped || ((lpOverlapped)->Internal != 0x103));
    return 0;
}
} // namespace

CSerial::CSerial()
    : m_dwError(0), m_hPort(nullptr), m_dwEvents(0), m_dwWatchMask(0), m_hevtOverlapped(nullptr),
      m_fNetwork(false)
{
}

CSerial::~CSerial()
{
    if (m_hPort)
        CSerial::Close();
}

CSerial::EPort CSerial::QueryPort(const char* device)
{
    if (vetra::IsNetPortName(device)) {
        switch (NetProbe(device)) {
        case ERROR_SUCCESS:
            return EPortAvailable;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_CONNECTION_REFUSED:
            return EPortNotAvailable;
        default:
            return EPortUnknownError;
        }
    }
    switch (PortProbe(device)) {
    case ERROR_SUCCESS:
        return EPortAvailable;
    case ERROR_FILE_NOT_FOUND:
        return EPortNotAvailable;
    case ERROR_ACCESS_DENIED:
        return EPortInUse;
    default:
        return EPortUnknownError;
    }
}

DWORD CSerial::Open(const char* device, DWORD dwInQueue, DWORD dwOutQueue, bool fOverlapped)
{
    m_dwError = 0;
    if (m_hPort)
        return SetError(ERROR_ALREADY_INITIALIZED);

    if (vetra::IsNetPortName(device)) {
        // Queue sizes are the network stack's; no platform defaults apply.
        if (DWORD rc = NetOpen(device, fOverlapped))
            return SetError(rc);
        SetEventMask(kDefaultEventMask);
        SetReadTimeoutMode(EReadTimeoutBounded);
        return m_dwError;
    }

    if (DWORD rc = PortOpen(device, fOverlapped))
        return SetError(rc);

    SERIAL_CHECK(m_hevtOverlapped == 0);

    if (fOverlapped) {
        if (DWORD rc = EventCreate()) {
            PortClose();
            return SetError(rc);
        }
    }

    // Queue sizes are both 0 or both at least 16; a receive size of 0 leaves
    // the driver's sizes alone.
    if (dwInQueue || dwOutQueue) {
        SERIAL_CHECK(dwInQueue >= 16);
        SERIAL_CHECK(dwOutQueue >= 16);
    }
    if (dwInQueue) {
        if (DWORD rc = PortSetQueues(dwInQueue, dwOutQueue)) {
            Close();
            return SetError(rc);
        }
    }

    SetEventMask(kDefaultEventMask);
    SetReadTimeoutMode(EReadTimeoutBounded);

    // The platform's default settings for this device name, if it has any.
    const DWORD keep = m_dwError;
    PortApplyDefaultConfig(device);
    m_dwError = keep;
    return m_dwError;
}

DWORD CSerial::Close()
{
    m_dwError = 0;
    if (!m_hPort)
        return 0;
    if (m_fNetwork) {
        NetClose();
        return 0;
    }
    if (m_hevtOverlapped)
        EventClose();
    PortClose();
    return 0;
}

DWORD CSerial::Configure(DWORD baudRate, BYTE dataBits, BYTE parity, BYTE stopBits)
{
    m_dwError = 0;
    if (!m_hPort)
        return SetError(ERROR_INVALID_HANDLE);
    if (m_fNetwork)
        return SetError(NetConfigure(baudRate, dataBits, parity, stopBits));
    return SetError(PortConfigure(baudRate, dataBits, parity, stopBits));
}

DWORD CSerial::SetEventChar(BYTE eventChar, bool fAdjustMask)
{
    m_dwError = 0;
    if (!m_hPort)
        return SetError(ERROR_INVALID_HANDLE);
    // The mask is changed between reading and writing back the line
    // settings; its status is the result unless the write-back fails.
    if (DWORD rc = m_fNetwork ? NetSetEventChar(eventChar, fAdjustMask)
                              : PortSetEventChar(eventChar, fAdjustMask))
        return SetError(rc);
    return m_dwError;
}

DWORD CSerial::SetEventMask(DWORD eventMask)
{
    m_dwError = 0;
    if (!m_hPort)
        return SetError(ERROR_INVALID_HANDLE);
    // A network port's mask is read by WaitEvent from m_dwWatchMask.
    if (DWORD rc = m_fNetwork ? 0 : PortSetEventMask(eventMask))
        return SetError(rc);
    m_dwWatchMask = eventMask;
    return 0;
}

DWORD CSerial::SetHandshaking(int mode)
{
    m_dwError = 0;
    if (!m_hPort)
        return SetError(ERROR_INVALID_HANDLE);
    switch (mode) {
    case EHandshakeOff:
    case EHandshakeHardware:
    case EHandshakeSoftware:
        return SetError(m_fNetwork ? NetSetHandshaking(mode) : PortSetHandshaking(mode));
    default:
        SERIAL_CHECK(false);
        return SetError(ERROR_INVALID_PARAMETER);
    }
}

DWORD CSerial::SetReadTimeoutMode(int mode)
{
    m_dwError = 0;
    if (!m_hPort)
        return SetError(ERROR_INVALID_HANDLE);
    switch (mode) {
    case EReadTimeoutBounded:
        // No interval limit; 10 ms per requested byte plus 10 ms in total.
        return SetError(m_fNetwork ? NetSetReadTimeouts(0xFFFFFFFFu, 10, 10)
                                   : PortSetReadTimeouts(0xFFFFFFFFu, 10, 10));
    case EReadTimeoutBlocking:
        return SetError(m_fNetwork ? NetSetReadTimeouts(0, 0, 0) : PortSetReadTimeouts(0, 0, 0));
    default:
        SERIAL_CHECK(false);
        return SetError(ERROR_INVALID_PARAMETER);
    }
}

// ---- Getters ----

#define SERIAL_GET_LINE(field, failure)                                                 \
    m_dwError = 0;                                                                      \
    if (!m_hPort) {                                                                     \
        m_dwError = ERROR_INVALID_HANDLE;                                               \
        return failure;                                                                 \
    }                                                                                   \
    LineInfo info{};                                                                    \
    if (DWORD rc = m_fNetwork ? NetGetLine(info) : PortGetLine(info)) {                 \
        m_dwError = rc;                                                                 \
        return failure;                                                                 \
    }                                                                                   \
    return info.field

int CSerial::GetBaudRate() { SERIAL_GET_LINE(baudRate, -1); }
int CSerial::GetDataBits() { SERIAL_GET_LINE(dataBits, -1); }
int CSerial::GetParity() { SERIAL_GET_LINE(parity, -1); }
int CSerial::GetStopBits() { SERIAL_GET_LINE(stopBits, -1); }
int CSerial::GetHandshaking() { SERIAL_GET_LINE(handshaking, -1); }
BYTE CSerial::GetEventChar() { SERIAL_GET_LINE(eventChar, 0); }

#undef SERIAL_GET_LINE

DWORD CSerial::GetEventMask()
{
    m_dwError = 0;
    if (!m_hPort) {
        m_dwError = ERROR_INVALID_HANDLE;
        return 0;
    }
    return m_dwWatchMask;
}

// ---- Transfers ----

DWORD CSerial::Write(const void* data, DWORD size, DWORD* pdwWritten, LPOVERLAPPED lpOverlapped,
                     DWORD dwTimeout)
{
    m_dwError = 0;
    SERIAL_CHECK(!lpOverlapped || pdwWritten);
    DWORD written = 0;
    if (!pdwWritten)
        pdwWritten = &written;
    *pdwWritten = 0;

    if (const DWORD refusal = TransferRefusal(m_hPort, m_hevtOverlapped, lpOverlapped, dwTimeout))
        return SetError(refusal);
    if (m_fNetwork)
        return SetError(NetWrite(data, size, pdwWritten));
    return SetError(PortWrite(data, size, pdwWritten, lpOverlapped, dwTimeout));
}

DWORD CSerial::Write(const char* text, DWORD* pdwWritten, LPOVERLAPPED lpOverlapped,
                     DWORD dwTimeout)
{
    return Write(static_cast<const void*>(text), static_cast<DWORD>(std::strlen(text)),
                 pdwWritten, lpOverlapped, dwTimeout);
}

DWORD CSerial::Read(void* buffer, DWORD size, DWORD* pdwRead, LPOVERLAPPED lpOverlapped,
                    DWORD dwTimeout)
{
    m_dwError = 0;
    SERIAL_CHECK(!lpOverlapped || pdwRead);
    DWORD count = 0;
    if (!pdwRead)
        pdwRead = &count;
    *pdwRead = 0;

    if (const DWORD refusal = TransferRefusal(m_hPort, m_hevtOverlapped, lpOverlapped, dwTimeout))
        return SetError(refusal);
    if (m_fNetwork)
        return SetError(NetRead(buffer, size, pdwRead));
    return SetError(PortRead(buffer, size, pdwRead, lpOverlapped, dwTimeout));
}

DWORD CSerial::WaitEvent(LPOVERLAPPED lpOverlapped, DWORD dwTimeout)
{
    m_dwError = 0;
    if (const DWORD refusal = TransferRefusal(m_hPort, m_hevtOverlapped, lpOverlapped, dwTimeout))
        return SetError(refusal);
    if (m_fNetwork)
        return SetError(NetWaitEvent(dwTimeout));
    return SetError(PortWaitEvent(lpOverlapped, dwTimeout));
}

DWORD CSerial::TakeEventFlags()
{
    const DWORD flags = m_dwEvents & m_dwWatchMask;
    m_dwEvents = 0;
    return flags;
}

// ---- Line control and status ----

DWORD CSerial::Purge()
{
    m_dwError = 0;
    if (!m_hPort)
        return SetError(ERROR_INVALID_HANDLE);
    return SetError(m_fNetwork ? NetPurge() : PortPurge());
}

DWORD CSerial::SendBreak()
{
    m_dwError = 0;
    if (!m_hPort)
        return SetError(ERROR_INVALID_HANDLE);
    if (m_fNetwork) {
        NetSetBreak(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        NetSetBreak(false);
        return 0;
    }
    PortSetBreak(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PortSetBreak(false);
    return 0;
}

DWORD CSerial::GetLineErrors()
{
    m_dwError = 0;
    if (!m_hPort) {
        m_dwError = ERROR_INVALID_HANDLE;
        return 0;
    }
    DWORD flags = 0;
    if (m_fNetwork)
        return 0;  // a network port reports no line errors
    if (DWORD rc = PortLineErrors(&flags)) {
        m_dwError = rc;
        return 0;
    }
    return flags;
}

#define SERIAL_MODEM_BIT(bit)                                                           \
    m_dwError = 0;                                                                      \
    DWORD bits = 0;                                                                     \
    if (m_fNetwork)                                                                     \
        return false; /* a network port reports no modem lines */                       \
    if (DWORD rc = PortModemStatus(&bits)) {                                            \
        m_dwError = rc;                                                                 \
        return false;                                                                   \
    }                                                                                   \
    return (bits & (bit)) != 0

bool CSerial::GetCTS() { SERIAL_MODEM_BIT(MS_CTS_ON); }
bool CSerial::GetDSR() { SERIAL_MODEM_BIT(MS_DSR_ON); }
bool CSerial::GetRing() { SERIAL_MODEM_BIT(MS_RING_ON); }
bool CSerial::GetRLSD() { SERIAL_MODEM_BIT(MS_RLSD_ON); }

#undef SERIAL_MODEM_BIT

// ---- Network ports ----

void CSerial::SetReplyAllowance(DWORD ms)
{
    if (m_fNetwork)
        NetSetReplyAllowance(ms);
}

DWORD CSerial::GetReplyAllowance() const
{
    return m_fNetwork ? NetReplyAllowance() : 0;
}
