// CSerial's Linux backend: termios and tty ioctls on a non-blocking
// descriptor, every wait done with ppoll.
//
// m_hPort points to a PortState; m_hevtOverlapped to an EventState (an
// eventfd), so "open exactly when m_hPort is not null" holds as on Windows.

#include "Serial/Serial.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <linux/serial.h>

namespace {

using Clock = std::chrono::steady_clock;

struct PortState
{
    int fd = -1;
    // Read time-outs in the Windows form (ms). Only the two modes of
    // SetReadTimeoutMode are ever set: (MAXDWORD, 10, 10) and (0, 0, 0).
    DWORD readInterval = 0;
    DWORD readPerByte = 0;
    DWORD readConstant = 0;
    BYTE eventChar = 0;
    bool dtrHandshake = false;   // DTR line control set to "handshake" (mode 1)
    bool oneAndHalfStop = false; // ONE5STOPBITS asked for (the tty has 1 or 2)
    bool haveCounters = false;   // the driver keeps line-error counters
    serial_icounter_struct counters{};
};

struct EventState
{
    int fd = -1;
};

PortState* State(HANDLE h) { return static_cast<PortState*>(h); }

// errno -> Windows code, for a device already open.
DWORD FromErrno(int e)
{
    switch (e) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENOTTY:
        return ERROR_INVALID_FUNCTION;  // not a serial device
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    case EIO:
    case ENXIO:
    case ENODEV:
        return ERROR_DEVICE_NOT_CONNECTED;  // the device went away
    default:
        return ERROR_GEN_FAILURE;
    }
}

// errno -> Windows code, for opening a device: a node without a device behind
// it (a ttyS without a UART, an unplugged adapter) counts as not present.
DWORD FromOpenErrno(int e)
{
    switch (e) {
    case ENXIO:
    case ENODEV:
    case EIO:
        return ERROR_FILE_NOT_FOUND;
    default:
        return FromErrno(e);
    }
}

// Opens the device for exclusive use: the tty's exclusive mode keeps out
// other openers (except root), the advisory lock keeps out every other user
// of this class. Returns the descriptor or -1 with *rc set.
int OpenExclusive(const char* device, DWORD* rc)
{
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *rc = FromOpenErrno(errno);
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        *rc = FromOpenErrno(errno);
        ::close(fd);
        return -1;
    }
    *rc = ERROR_SUCCESS;
    return fd;
}

void CloseExclusive(int fd)
{
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

struct SpeedEntry
{
    DWORD baud;
    speed_t speed;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// ppoll on one descriptor until an event or the deadline (none: wait forever).
// Returns >0 ready, 0 timed out, -1 error (errno set; EINTR is retried).
int WaitFor(int fd, short events, const Clock::time_point* deadline, short* revents)
{
    for (;;) {
        timespec ts{};
        timespec* tsp = nullptr;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now());
            if (left.count() < 0)
                left = std::chrono::nanoseconds(0);
            ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
            ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
            tsp = &ts;
        }
        pollfd pfd{fd, events, 0};
        const int r = ::ppoll(&pfd, 1, tsp, nullptr);
        if (r < 0 && errno == EINTR)
            continue;
        *revents = pfd.revents;
        return r;
    }
}

// The earlier of the read time-out bound and the caller's time-out.
struct Deadline
{
    bool set = false;
    bool callerExpires = false;  // the caller's time-out comes first: expiry is 1460
    Clock::time_point at;

    Deadline(bool hasBound, std::uint64_t boundMs, DWORD dwTimeout)
    {
        if (!hasBound && dwTimeout == INFINITE)
            return;
        const Clock::time_point start = Clock::now();
        if (hasBound) {
            set = true;
            at = start + std::chrono::milliseconds(boundMs);
        }
        if (dwTimeout != INFINITE) {
            const auto callerAt = start + std::chrono::milliseconds(dwTimeout);
            if (!set || callerAt < at) {
                set = true;
                callerExpires = true;
                at = callerAt;
            }
        }
    }
    const Clock::time_point* Get() const { return set ? &at : nullptr; }
};

} // namespace

// ---- Open and close ----

DWORD CSerial::PortProbe(const char* device)
{
    DWORD rc = 0;
    const int fd = OpenExclusive(device, &rc);
    if (fd >= 0)
        CloseExclusive(fd);
    return rc;
}

DWORD CSerial::PortOpen(const char* device, bool /*fOverlapped*/)
{
    DWORD rc = 0;
    const int fd = OpenExclusive(device, &rc);
    if (fd < 0)
        return rc;

    // Raw line: no echo, no line editing, no character translation, and no
    // software flow control either way (cfmakeraw sets 8 data bits without
    // parity and clears output XON/XOFF only; input XON/XOFF and IXANY are
    // cleared here). Speed, stop bits and hardware flow control stay as the
    // driver had them until Configure and SetHandshaking.
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        rc = FromErrno(errno);
        CloseExclusive(fd);
        return rc;
    }
    ::cfmakeraw(&tio);
    tio.c_iflag &= ~(IXOFF | IXANY);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        rc = FromErrno(errno);
        CloseExclusive(fd);
        return rc;
    }

    auto* port = new (std::nothrow) PortState;
    if (!port) {
        CloseExclusive(fd);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    port->fd = fd;
    port->haveCounters = ::ioctl(fd, TIOCGICOUNT, &port->counters) == 0;
    m_hPort = port;
    return 0;
}

void CSerial::PortClose()
{
    PortState* port = State(m_hPort);
    CloseExclusive(port->fd);
    delete port;
    m_hPort = nullptr;
}

DWORD CSerial::EventCreate()
{
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return FromErrno(errno);
    auto* event = new (std::nothrow) EventState;
    if (!event) {
        ::close(fd);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    event->fd = fd;
    m_hevtOverlapped = event;
    return 0;
}

void CSerial::EventClose()
{
    auto* event = static_cast<EventState*>(m_hevtOverlapped);
    ::close(event->fd);
    delete event;
    m_hevtOverlapped = nullptr;
}

DWORD CSerial::PortSetQueues(DWORD, DWORD)
{
    return 0;  // a tty's queue sizes are fixed by the driver
}

void CSerial::PortApplyDefaultConfig(const char*)
{
    // No per-device default configuration on this platform.
}

// ---- Line settings ----

DWORD CSerial::PortConfigure(DWORD baudRate, BYTE dataBits, BYTE parity, BYTE stopBits)
{
    PortState* port = State(m_hPort);
    termios old{};
    if (::tcgetattr(port->fd, &old) != 0)
        return FromErrno(errno);
    termios tio = old;

    const SpeedEntry* speed = nullptr;
    for (const auto& entry : kSpeeds)
        if (entry.baud == baudRate)
            speed = &entry;
    if (!speed || dataBits < 5 || dataBits > 8 || parity > SPACEPARITY || stopBits > TWOSTOPBITS)
        return ERROR_INVALID_PARAMETER;

    ::cfsetispeed(&tio, speed->speed);
    ::cfsetospeed(&tio, speed->speed);

    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | kSizes[dataBits - 5];

    tio.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    switch (parity) {
    case ODDPARITY:   tio.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY:  tio.c_cflag |= PARENB; break;
    case MARKPARITY:  tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: tio.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    // Parity checking on input exactly when a parity is used.
    if (parity != NOPARITY)
        tio.c_iflag |= INPCK;
    else
        tio.c_iflag &= ~INPCK;

    if (stopBits == ONESTOPBIT)
        tio.c_cflag &= ~CSTOPB;
    else
        tio.c_cflag |= CSTOPB;

    if (::tcsetattr(port->fd, TCSANOW, &tio) != 0)
        return FromErrno(errno);

    // tcsetattr succeeds when any part was taken; a driver that cannot do the
    // format (a pty carries 8-bit characters only) silently keeps its own.
    // Such a format is refused as a whole, the previous one back in place.
    termios now{};
    const tcflag_t kFormat = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    if (::tcgetattr(port->fd, &now) != 0)
        return FromErrno(errno);
    if ((now.c_cflag & kFormat) != (tio.c_cflag & kFormat) || ::cfgetospeed(&now) != speed->speed) {
        ::tcsetattr(port->fd, TCSANOW, &old);
        return ERROR_INVALID_PARAMETER;
    }
    port->oneAndHalfStop = stopBits == ONE5STOPBITS;
    return 0;
}

DWORD CSerial::PortSetHandshaking(int mode)
{
    PortState* port = State(m_hPort);
    termios tio{};
    if (::tcgetattr(port->fd, &tio) != 0)
        return FromErrno(errno);

    // CTS output flow and RTS handshake are one switch here; DSR/DTR flow
    // control does not exist, DTR is only raised in mode 1.
    tio.c_cflag &= ~CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (mode == EHandshakeHardware)
        tio.c_cflag |= CRTSCTS;
    else if (mode == EHandshakeSoftware)
        tio.c_iflag |= IXON | IXOFF;
    if (::tcsetattr(port->fd, TCSANOW, &tio) != 0)
        return FromErrno(errno);

    // DTR and RTS: disabled (low) without hardware handshake, raised with it.
    // A pty has no modem lines; the result is not needed either way.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(port->fd, mode == EHandshakeHardware ? TIOCMBIS : TIOCMBIC, &lines);
    port->dtrHandshake = mode == EHandshakeHardware;
    return 0;
}

DWORD CSerial::PortSetReadTimeouts(DWORD interval, DWORD perByte, DWORD constant)
{
    PortState* port = State(m_hPort);
    port->readInterval = interval;
    port->readPerByte = perByte;
    port->readConstant = constant;
    return 0;
}

DWORD CSerial::PortSetEventChar(BYTE eventChar, bool fAdjustMask)
{
    // The event character is kept by this backend: reading and writing it
    // back cannot fail.
    if (fAdjustMask)
        SetEventMask(GetEventMask() | EV_RXFLAG);
    State(m_hPort)->eventChar = eventChar;
    return 0;
}

DWORD CSerial::PortSetEventMask(DWORD)
{
    return 0;  // the mask is read by WaitEvent from m_dwWatchMask
}

DWORD CSerial::PortGetLine(LineInfo& info)
{
    PortState* port = State(m_hPort);
    termios tio{};
    if (::tcgetattr(port->fd, &tio) != 0)
        return FromErrno(errno);

    info.baudRate = 0;
    const speed_t speed = ::cfgetospeed(&tio);
    for (const auto& entry : kSpeeds)
        if (entry.speed == speed)
            info.baudRate = entry.baud;

    switch (tio.c_cflag & CSIZE) {
    case CS5: info.dataBits = 5; break;
    case CS6: info.dataBits = 6; break;
    case CS7: info.dataBits = 7; break;
    default:  info.dataBits = 8; break;
    }

    info.parity = NOPARITY;
    if ((tio.c_iflag & INPCK) && (tio.c_cflag & PARENB)) {
        const bool odd = tio.c_cflag & PARODD;
        if (tio.c_cflag & CMSPAR)
            info.parity = odd ? MARKPARITY : SPACEPARITY;
        else
            info.parity = odd ? ODDPARITY : EVENPARITY;
    }

    if (!(tio.c_cflag & CSTOPB))
        info.stopBits = ONESTOPBIT;
    else
        info.stopBits = port->oneAndHalfStop ? ONE5STOPBITS : TWOSTOPBITS;

    if (port->dtrHandshake && (tio.c_cflag & CRTSCTS))
        info.handshaking = EHandshakeHardware;
    else if ((tio.c_iflag & IXON) && (tio.c_iflag & IXOFF))
        info.handshaking = EHandshakeSoftware;
    else
        info.handshaking = EHandshakeOff;

    info.eventChar = port->eventChar;
    return 0;
}

// ---- Transfers ----

DWORD CSerial::PortWrite(const void* data, DWORD size, DWORD* pCount, LPOVERLAPPED lpOverlapped,
                         DWORD dwTimeout)
{
    if (lpOverlapped)
        return ERROR_NOT_SUPPORTED;
    const int fd = State(m_hPort)->fd;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const Deadline deadline(false, 0, dwTimeout);

    DWORD done = 0;
    DWORD rc = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            rc = FromErrno(errno);
            break;
        }
        short revents = 0;
        const int r = WaitFor(fd, POLLOUT, deadline.Get(), &revents);
        if (r < 0) {
            rc = FromErrno(errno);
            break;
        }
        if (r == 0) {
            rc = ERROR_TIMEOUT;  // what the driver took stays queued
            break;
        }
        if (revents & POLLNVAL) {
            rc = ERROR_INVALID_HANDLE;
            break;
        }
        if ((revents & (POLLHUP | POLLERR)) && !(revents & POLLOUT)) {
            rc = ERROR_DEVICE_NOT_CONNECTED;
            break;
        }
    }
    *pCount = done;
    return rc;
}

DWORD CSerial::PortRead(void* buffer, DWORD size, DWORD* pCount, LPOVERLAPPED lpOverlapped,
                        DWORD dwTimeout)
{
    if (lpOverlapped)
        return ERROR_NOT_SUPPORTED;
    const PortState* port = State(m_hPort);
    auto* bytes = static_cast<unsigned char*>(buffer);

    // Bounded mode: the total time-out for this request; no bound when both
    // total values are 0.
    const bool bounded = port->readPerByte != 0 || port->readConstant != 0;
    const std::uint64_t boundMs =
        std::uint64_t(port->readConstant) + std::uint64_t(port->readPerByte) * size;
    const Deadline deadline(bounded, boundMs, dwTimeout);

    DWORD got = 0;
    DWORD rc = 0;
    while (got < size) {
        // Wait first: in an exchange the reply is rarely in yet, and a ready
        // descriptor makes ppoll return at once.
        short revents = 0;
        const int r = WaitFor(port->fd, POLLIN, deadline.Get(), &revents);
        if (r < 0) {
            rc = FromErrno(errno);
            break;
        }
        if (r == 0) {
            if (deadline.callerExpires)
                rc = ERROR_TIMEOUT;
            break;
        }
        if (revents & POLLNVAL) {
            rc = ERROR_INVALID_HANDLE;
            break;
        }
        const ssize_t n = ::read(port->fd, bytes + got, size - got);
        if (n > 0) {
            got += static_cast<DWORD>(n);
        } else if (n == 0) {
            rc = ERROR_DEVICE_NOT_CONNECTED;  // hung up
            break;
        } else if (errno != EAGAIN && errno != EINTR) {
            rc = FromErrno(errno);
            break;
        }
    }
    *pCount = got;
    return rc;
}

DWORD CSerial::PortWaitEvent(LPOVERLAPPED lpOverlapped, DWORD dwTimeout)
{
    if (lpOverlapped)
        return ERROR_NOT_SUPPORTED;
    if (!(m_dwWatchMask & EV_RXCHAR))
        return ERROR_NOT_SUPPORTED;
    const int fd = State(m_hPort)->fd;
    const Deadline deadline(false, 0, dwTimeout);
    for (;;) {
        short revents = 0;
        const int r = WaitFor(fd, POLLIN, deadline.Get(), &revents);
        if (r < 0)
            return FromErrno(errno);
        if (r == 0)
            return ERROR_TIMEOUT;
        if (revents & POLLNVAL)
            return ERROR_INVALID_HANDLE;
        int pending = 0;
        if (::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0) {
            m_dwEvents |= EV_RXCHAR;
            return 0;
        }
        if (revents & (POLLHUP | POLLERR))
            return ERROR_DEVICE_NOT_CONNECTED;
    }
}

// ---- Line control and status ----

DWORD CSerial::PortPurge()
{
    // The receive side is always flushed: FIONREAD counts only what the line
    // discipline holds, not bytes the driver has taken in and not yet handed
    // on, and those must go too. The transmit side is flushed only when
    // something is queued; most of the time nothing is.
    const int fd = State(m_hPort)->fd;
    if (::tcflush(fd, TCIFLUSH) != 0)
        return FromErrno(errno);
    int pending = 0;
    if (::ioctl(fd, TIOCOUTQ, &pending) != 0 || pending > 0) {
        if (::tcflush(fd, TCOFLUSH) != 0)
            return FromErrno(errno);
    }
    return 0;
}

void CSerial::PortSetBreak(bool fOn)
{
    ::ioctl(State(m_hPort)->fd, fOn ? TIOCSBRK : TIOCCBRK);
}

DWORD CSerial::PortLineErrors(DWORD* pFlags)
{
    PortState* port = State(m_hPort);
    *pFlags = 0;
    if (!port->haveCounters)
        return 0;  // this device keeps no error counters (a pty, for one)
    serial_icounter_struct now{};
    if (::ioctl(port->fd, TIOCGICOUNT, &now) != 0)
        return FromErrno(errno);
    const serial_icounter_struct& was = port->counters;
    if (now.buf_overrun != was.buf_overrun) *pFlags |= CE_RXOVER;
    if (now.overrun != was.overrun) *pFlags |= CE_OVERRUN;
    if (now.parity != was.parity) *pFlags |= CE_RXPARITY;
    if (now.frame != was.frame) *pFlags |= CE_FRAME;
    if (now.brk != was.brk) *pFlags |= CE_BREAK;
    port->counters = now;  // fetching clears them
    return 0;
}

DWORD CSerial::PortModemStatus(DWORD* pBits)
{
    *pBits = 0;
    if (!m_hPort)
        return ERROR_INVALID_HANDLE;  // what the system says about a null handle
    int lines = 0;
    if (::ioctl(State(m_hPort)->fd, TIOCMGET, &lines) != 0)
        return FromErrno(errno);
    if (lines & TIOCM_CTS) *pBits |= MS_CTS_ON;
    if (lines & TIOCM_DSR) *pBits |= MS_DSR_ON;
    if (lines & TIOCM_RNG) *pBits |= MS_RING_ON;
    if (lines & TIOCM_CD) *pBits |= MS_RLSD_ON;
    return 0;
}
