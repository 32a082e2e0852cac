// CSerial: the Windows backend, over the communications API of kernel32.
//
// m_hPort is the handle of the opened device, m_hevtOverlapped a manual-reset
// event that exists only while a port opened with overlapped I/O is open.
// Every failing call reports the code from GetLastError unchanged.

#include "Serial/Serial.h"

static_assert(sizeof(DCB) == 28, "DCB is passed with its length member 28");
static_assert(sizeof(COMMCONFIG) == 52, "COMMCONFIG is passed with size 52");

namespace {

// A handle that CreateFileA failed to give is kept as null, never as
// INVALID_HANDLE_VALUE: the port counts as open exactly when m_hPort is set.
HANDLE OpenDevice(const char* device, bool fOverlapped, DWORD* pError)
{
    HANDLE h = ::CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             fOverlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *pError = ::GetLastError();
        return nullptr;
    }
    *pError = 0;
    return h;
}

DWORD ReadState(HANDLE port, DCB& dcb)
{
    dcb = DCB{};
    dcb.DCBlength = sizeof(DCB);
    return ::GetCommState(port, &dcb) ? 0 : ::GetLastError();
}

DWORD WriteState(HANDLE port, DCB& dcb)
{
    return ::SetCommState(port, &dcb) ? 0 : ::GetLastError();
}

// Every write has a bound: a device that stops taking data (a board whose
// firmware stopped reading) ends the write with what went out instead of
// holding the caller for good.
constexpr DWORD kWriteBoundMs = 2000;
constexpr DWORD kWriteBoundPerByteMs = 10;

DWORD BoundWrites(HANDLE port)
{
    COMMTIMEOUTS timeouts{};
    if (!::GetCommTimeouts(port, &timeouts))
        return ::GetLastError();
    timeouts.WriteTotalTimeoutMultiplier = kWriteBoundPerByteMs;
    timeouts.WriteTotalTimeoutConstant = kWriteBoundMs;
    return ::SetCommTimeouts(port, &timeouts) ? 0 : ::GetLastError();
}

// A write that ended with part of the data out ended on its bound.
DWORD WholeWrite(DWORD rc, DWORD size, const DWORD* pCount)
{
    return rc == 0 && *pCount < size ? ERROR_TIMEOUT : rc;
}

// A read on a port without overlapped I/O. With a bound (total time-outs
// set: the bounded mode) it ends when every requested byte is in or the
// bound has passed. A driver may end it sooner with part of the data - a
// USB serial driver hands over each USB packet as it comes, and a 70-byte
// reply comes in two - so the rest is read, under a plain total time-out for
// what is left of the bound, until it is all in or the bound has passed.
DWORD ReadWhole(HANDLE port, BYTE* buffer, DWORD size, DWORD* pCount)
{
    COMMTIMEOUTS asSet{};
    if (!::GetCommTimeouts(port, &asSet))
        return ::GetLastError();
    const ULONGLONG start = ::GetTickCount64();
    DWORD got = 0;
    BOOL ok = ::ReadFile(port, buffer, size, &got, nullptr);
    const bool bounded = asSet.ReadTotalTimeoutConstant != 0 || asSet.ReadTotalTimeoutMultiplier != 0;
    if (!ok || got == size || !bounded) {
        *pCount = got;
        return ok ? 0 : ::GetLastError();
    }
    const ULONGLONG bound = ULONGLONG(asSet.ReadTotalTimeoutConstant) +
                            ULONGLONG(asSet.ReadTotalTimeoutMultiplier) * size;
    DWORD rc = 0;
    bool changed = false;
    for (ULONGLONG now = ::GetTickCount64(); got < size && now - start < bound; now = ::GetTickCount64()) {
        COMMTIMEOUTS rest = asSet;
        rest.ReadIntervalTimeout = 0;
        rest.ReadTotalTimeoutMultiplier = 0;
        rest.ReadTotalTimeoutConstant = static_cast<DWORD>(bound - (now - start));
        if (!::SetCommTimeouts(port, &rest)) {
            rc = ::GetLastError();
            break;
        }
        changed = true;
        DWORD more = 0;
        if (!::ReadFile(port, buffer + got, size - got, &more, nullptr)) {
            rc = ::GetLastError();
            break;
        }
        got += more;
    }
    if (changed && !::SetCommTimeouts(port, &asSet) && rc == 0)
        rc = ::GetLastError();
    *pCount = got;
    return rc;
}

// One read, write or event wait on a port opened for overlapped I/O.
//
// start(ov) issues the request on ov and returns the call's BOOL result.
// With the caller's structure, a pending request is left to the caller. With
// the class's own structure (event = classEvent) it is waited for up to
// dwTimeout ms; fetchCount says whether the transferred byte count is
// fetched into *pCount when it completes (not for event waits).
template <typename Start>
DWORD OverlappedTransfer(HANDLE port, HANDLE classEvent, LPOVERLAPPED lpOverlapped,
                         DWORD dwTimeout, DWORD* pCount, bool fetchCount, Start start)
{
    OVERLAPPED own{};
    own.hEvent = classEvent;
    LPOVERLAPPED ov = lpOverlapped ? lpOverlapped : &own;

    if (start(ov)) {
        if (ov->hEvent)
            ::SetEvent(ov->hEvent);
        return 0;
    }
    const DWORD rc = ::GetLastError();
    if (rc != ERROR_IO_PENDING)
        return rc;
    if (lpOverlapped)
        return 0;

    const DWORD wait = ::WaitForSingleObject(classEvent, dwTimeout);
    if (wait == WAIT_OBJECT_0) {
        if (fetchCount && !::GetOverlappedResult(port, &own, pCount, FALSE))
            return ::GetLastError();
        return 0;
    }

    const DWORD result = (wait == WAIT_TIMEOUT) ? ERROR_TIMEOUT : ::GetLastError();
    // The request uses this frame's OVERLAPPED and the caller's buffer, so it
    // must be over before the transfer returns. A cancelled request always
    // completes; its result (usually 995) is not the transfer's.
    ::CancelIo(port);
    DWORD moved = 0;
    ::GetOverlappedResult(port, &own, &moved, TRUE);
    if (fetchCount)
        *pCount = moved;
    return result;
}

} // namespace

DWORD CSerial::PortOpen(const char* device, bool fOverlapped)
{
    DWORD rc = 0;
    m_hPort = OpenDevice(device, fOverlapped, &rc);
    // A handle that takes no time-outs (a file, say) fails as before in the
    // read time-out set-up that Open does next, with that step's code.
    if (m_hPort)
        BoundWrites(m_hPort);
    return rc;
}

void CSerial::PortClose()
{
    ::CloseHandle(m_hPort);
    m_hPort = nullptr;
}

DWORD CSerial::EventCreate()
{
    m_hevtOverlapped = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return m_hevtOverlapped ? 0 : ::GetLastError();
}

void CSerial::EventClose()
{
    ::CloseHandle(m_hevtOverlapped);
    m_hevtOverlapped = nullptr;
}

DWORD CSerial::PortSetQueues(DWORD dwInQueue, DWORD dwOutQueue)
{
    return ::SetupComm(m_hPort, dwInQueue, dwOutQueue) ? 0 : ::GetLastError();
}

void CSerial::PortApplyDefaultConfig(const char* device)
{
    COMMCONFIG config{};
    config.dwSize = sizeof(COMMCONFIG);
    DWORD size = sizeof(COMMCONFIG);
    if (::GetDefaultCommConfigA(device, &config, &size))
        ::SetCommConfig(m_hPort, &config, size);
}

DWORD CSerial::PortConfigure(DWORD baudRate, BYTE dataBits, BYTE parity, BYTE stopBits)
{
    DCB dcb;
    if (DWORD rc = ReadState(m_hPort, dcb))
        return rc;
    dcb.BaudRate = baudRate;
    dcb.ByteSize = dataBits;
    dcb.Parity = parity;
    dcb.StopBits = stopBits;
    dcb.fParity = parity != NOPARITY;
    return WriteState(m_hPort, dcb);
}

DWORD CSerial::PortSetHandshaking(int mode)
{
    DCB dcb;
    if (DWORD rc = ReadState(m_hPort, dcb))
        return rc;
    const bool hardware = mode == EHandshakeHardware;
    const bool software = mode == EHandshakeSoftware;
    dcb.fOutxCtsFlow = hardware;
    dcb.fOutxDsrFlow = hardware;
    dcb.fDtrControl = hardware ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
    dcb.fOutX = software;
    dcb.fInX = software;
    return WriteState(m_hPort, dcb);
}

DWORD CSerial::PortSetReadTimeouts(DWORD interval, DWORD perByte, DWORD constant)
{
    COMMTIMEOUTS timeouts{};
    if (!::GetCommTimeouts(m_hPort, &timeouts))
        return ::GetLastError();
    timeouts.ReadIntervalTimeout = interval;
    timeouts.ReadTotalTimeoutMultiplier = perByte;
    timeouts.ReadTotalTimeoutConstant = constant;
    return ::SetCommTimeouts(m_hPort, &timeouts) ? 0 : ::GetLastError();
}

DWORD CSerial::PortSetEventChar(BYTE eventChar, bool fAdjustMask)
{
    DCB dcb;
    if (DWORD rc = ReadState(m_hPort, dcb))
        return rc;
    dcb.EvtChar = static_cast<char>(eventChar);
    if (fAdjustMask)
        SetEventMask(GetEventMask() | EV_RXFLAG);
    return WriteState(m_hPort, dcb);
}

DWORD CSerial::PortSetEventMask(DWORD eventMask)
{
    return ::SetCommMask(m_hPort, eventMask) ? 0 : ::GetLastError();
}

DWORD CSerial::PortGetLine(LineInfo& info)
{
    DCB dcb;
    if (DWORD rc = ReadState(m_hPort, dcb))
        return rc;
    info.baudRate = dcb.BaudRate;
    info.dataBits = dcb.ByteSize;
    info.parity = dcb.fParity ? dcb.Parity : NOPARITY;
    info.stopBits = dcb.StopBits;
    if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE && dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
        info.handshaking = EHandshakeHardware;
    else if (dcb.fOutX && dcb.fInX)
        info.handshaking = EHandshakeSoftware;
    else
        info.handshaking = EHandshakeOff;
    info.eventChar = static_cast<BYTE>(dcb.EvtChar);
    return 0;
}

DWORD CSerial::PortWrite(const void* data, DWORD size, DWORD* pCount, LPOVERLAPPED lpOverlapped,
                         DWORD dwTimeout)
{
    if (!m_hevtOverlapped)
        return WholeWrite(::WriteFile(m_hPort, data, size, pCount, nullptr) ? 0 : ::GetLastError(), size,
                          pCount);
    const DWORD rc = OverlappedTransfer(m_hPort, m_hevtOverlapped, lpOverlapped, dwTimeout, pCount, true,
                                        [&](LPOVERLAPPED ov) {
                                            return ::WriteFile(m_hPort, data, size, pCount, ov);
                                        });
    return lpOverlapped ? rc : WholeWrite(rc, size, pCount);
}

DWORD CSerial::PortRead(void* buffer, DWORD size, DWORD* pCount, LPOVERLAPPED lpOverlapped,
                        DWORD dwTimeout)
{
    if (!m_hevtOverlapped)
        return ReadWhole(m_hPort, static_cast<BYTE*>(buffer), size, pCount);
    return OverlappedTransfer(m_hPort, m_hevtOverlapped, lpOverlapped, dwTimeout, pCount, true,
                              [&](LPOVERLAPPED ov) {
                                  return ::ReadFile(m_hPort, buffer, size, pCount, ov);
                              });
}

DWORD CSerial::PortWaitEvent(LPOVERLAPPED lpOverlapped, DWORD dwTimeout)
{
    if (!m_hevtOverlapped)
        return ::WaitCommEvent(m_hPort, &m_dwEvents, nullptr) ? 0 : ::GetLastError();
    return OverlappedTransfer(m_hPort, m_hevtOverlapped, lpOverlapped, dwTimeout, nullptr, false,
                              [&](LPOVERLAPPED ov) {
                                  return ::WaitCommEvent(m_hPort, &m_dwEvents, ov);
                              });
}

DWORD CSerial::PortPurge()
{
    return ::PurgeComm(m_hPort, PURGE_TXCLEAR | PURGE_RXCLEAR) ? 0 : ::GetLastError();
}

void CSerial::PortSetBreak(bool fOn)
{
    if (fOn)
        ::SetCommBreak(m_hPort);
    else
        ::ClearCommBreak(m_hPort);
}

DWORD CSerial::PortLineErrors(DWORD* pFlags)
{
    return ::ClearCommError(m_hPort, pFlags, nullptr) ? 0 : ::GetLastError();
}

DWORD CSerial::PortModemStatus(DWORD* pBits)
{
    // Also called on a closed port: the null handle fails in the system call.
    return ::GetCommModemStatus(m_hPort, pBits) ? 0 : ::GetLastError();
}

DWORD CSerial::PortProbe(const char* device)
{
    DWORD rc = 0;
    if (HANDLE h = OpenDevice(device, false, &rc))
        ::CloseHandle(h);
    return rc;
}
