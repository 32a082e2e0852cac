// CSerial: a general serial-port class.
//
// Opens a serial device by name, sets the line format, flow control and read
// time-outs, watches port events, reads and writes (blocking, or with
// class-managed time-outs on a port opened for overlapped I/O) and reports
// line settings, line errors and modem inputs.
//
// Every operation that returns a status returns a Windows error code (0 is
// success) and also leaves it in m_dwError. The numeric vocabulary (parity,
// stop bits, event flags, modem bits, error codes) is the Windows one on every
// platform; see SerialTypes.h.
//
// Platform backends live beside this header: SerialPosix.cpp (termios/ioctl)
// and SerialWin32.cpp (the Windows communications API). Code common to both is
// in Serial.cpp.
//
// Linux specifics:
//   - Open is exclusive: TIOCEXCL plus an advisory lock, so a second open of
//     the same device, from this or another process, fails with 5.
//   - System errors are translated: ENOENT/ENOTDIR -> 2, EACCES/EPERM/EBUSY and
//     a held lock -> 5, EBADF -> 6, a device that went away while open
//     (EIO, ENXIO, ENODEV, a hang-up) -> 1167 (ERROR_DEVICE_NOT_CONNECTED).
//   - A port opened with the overlapped flag supports the class-managed finite
//     time-outs (1460 on expiry). A caller-supplied OVERLAPPED structure is
//     refused with 50 (ERROR_NOT_SUPPORTED).
//   - m_hPort points to the backend's private port state (descriptor, read
//     time-outs, event character, ...); m_hevtOverlapped to an eventfd.
//   - Reads and writes are poll-based. Read time-out mode 0 returns when all
//     requested bytes are in, or after 10 ms + 10 ms per requested byte with
//     what arrived; mode 1 waits for every byte (a hang-up ends it with 1167).
//   - WaitEvent reports EV_RXCHAR (input pending); a mask without EV_RXCHAR
//     is refused with 50. The event character is kept, but there is no
//     EV_RXFLAG (a tty cannot be peeked). Queue sizes given to Open are
//     accepted and ignored. GetLineErrors reports the driver's error counters
//     where the device keeps them (not on a pty: 0).
//   - Open puts the line in raw mode: 8 data bits without parity, no XON/XOFF
//     in either direction, speed and stop bits as they were. Configure
//     refuses with 87 a format the driver does not take, the previous one
//     kept (a pty carries 8-bit characters without parity only).
//     SetHandshaking: mode 1 is RTS/CTS with DTR and RTS raised, modes 0 and
//     2 lower DTR and RTS (there is no DSR/DTR flow control). Close clears
//     the tty's exclusive mode.
//
// Windows specifics:
//   - Open bounds every write (COMMTIMEOUTS: 2000 ms + 10 ms per byte): a
//     write that does not finish in time fails with 1460, the bytes that
//     went out counted.
//   - On a port without overlapped I/O, a read in time-out mode 0 returns
//     when all requested bytes are in or the mode's bound has passed, also
//     where the driver hands over a reply in pieces (a USB serial driver,
//     one USB packet at a time).
//
// Network ports (SerialNet.cpp, on every platform): a device name
// rfc2217://HOST:PORT or socket://HOST:PORT (Serial/NetPortName.h) opens a
// TCP connection to a serial port server instead of a local device:
//   - rfc2217:// speaks telnet with the COM-PORT option: the line format,
//     flow control, breaks and purges go to the server (each setting only
//     when it changed), data bytes 0xFF are doubled both ways, and every
//     option but BINARY, SUPPRESS-GO-AHEAD and COM-PORT is refused. A
//     server that does not take the COM-PORT option within a few seconds
//     (a raw port, for one) fails Open with 58 (ERROR_BAD_NET_RESP).
//   - socket:// carries the bytes as they are; the settings are kept and
//     reported but go nowhere. A server that opens with telnet offers
//     fails Open, or the read that meets them, with 58.
//   - Open: 123 for a malformed name, 53 for a host name that does not
//     resolve, 1225 when nothing listens, 121 when the host does not answer
//     within a few seconds, 1231/1232 for an unreachable network or host;
//     overlapped I/O is refused with 50. A connection that closes or breaks
//     later fails reads and writes with 1167, as a device that went away.
//   - Bounded reads wait their time-out plus the reply allowance: the
//     link's own delay, first a few connect round trips plus a second, then
//     what the caller measured (SetReplyAllowance). Writes are bounded as
//     on Windows (2000 ms + 10 ms per byte, plus the allowance; 1460).
//   - Purge drops what arrived; it asks the server to drop its buffers too
//     when bytes of an earlier exchange may still be on their way (a read
//     came short, or the purge found data), not before every exchange.
//   - No modem lines or line errors are reported (all 0).
//
// Debug checks (compiled in without NDEBUG, or with VETRA_SERIAL_CHECKS)
// report the failed condition and "Serial/Serial" on stderr and abort.
#pragma once

#include "Serial/SerialTypes.h"

class CSerial
{
public:
    // Handshaking modes
    enum EHandshake {
        EHandshakeOff = 0,       // no flow control
        EHandshakeHardware = 1,  // CTS/DSR output flow control, DTR/RTS handshake
        EHandshakeSoftware = 2,  // XON/XOFF both ways
    };

    // Read time-out modes
    enum EReadTimeout {
        EReadTimeoutBounded = 0,  // a read returns after 10 ms + 10 ms per requested byte at most
        EReadTimeoutBlocking = 1, // a read waits for every requested byte
    };

    // Results of QueryPort
    enum EPort {
        EPortAvailable = 0,
        EPortNotAvailable = 1,
        EPortInUse = 2,
        EPortUnknownError = -1,
    };

    CSerial();
    virtual ~CSerial();

    // Probes a device: opens it as Open would (no overlapped I/O) and closes it.
    static EPort QueryPort(const char* device);

    virtual DWORD Open(const char* device, DWORD dwInQueue = 0, DWORD dwOutQueue = 0,
                       bool fOverlapped = false);
    virtual DWORD Close();

    virtual DWORD Configure(DWORD baudRate, BYTE dataBits, BYTE parity, BYTE stopBits);
    virtual DWORD SetEventChar(BYTE eventChar, bool fAdjustMask = true);
    virtual DWORD SetEventMask(DWORD eventMask);
    virtual DWORD WaitEvent(LPOVERLAPPED lpOverlapped = nullptr, DWORD dwTimeout = INFINITE);
    virtual DWORD SetHandshaking(int mode);
    virtual DWORD SetReadTimeoutMode(int mode);

    virtual int GetBaudRate();
    virtual int GetDataBits();
    virtual int GetParity();
    virtual int GetStopBits();
    virtual int GetHandshaking();
    virtual DWORD GetEventMask();
    virtual BYTE GetEventChar();

    virtual DWORD Write(const void* data, DWORD size, DWORD* pdwWritten = nullptr,
                        LPOVERLAPPED lpOverlapped = nullptr, DWORD dwTimeout = INFINITE);
    virtual DWORD Write(const char* text, DWORD* pdwWritten = nullptr,
                        LPOVERLAPPED lpOverlapped = nullptr, DWORD dwTimeout = INFINITE);
    virtual DWORD Read(void* buffer, DWORD size, DWORD* pdwRead = nullptr,
                       LPOVERLAPPED lpOverlapped = nullptr, DWORD dwTimeout = INFINITE);

    DWORD Purge();
    DWORD SendBreak();
    DWORD TakeEventFlags();
    DWORD GetLineErrors();
    bool GetCTS();
    bool GetDSR();
    bool GetRing();
    bool GetRLSD();

    bool IsOpen() const { return m_hPort != nullptr; }
    // Opened by a network port name (see above).
    bool IsNetworkPort() const { return m_fNetwork; }
    // Network ports: the time added to every bounded read and write bound
    // for the link's own delay (ms). Other ports: always 0, the setting ignored.
    void SetReplyAllowance(DWORD ms);
    DWORD GetReplyAllowance() const;
    DWORD GetLastError() const { return m_dwError; }

    CSerial(const CSerial&) = delete;
    CSerial& operator=(const CSerial&) = delete;

protected:
    // Current line settings as the getters report them.
    struct LineInfo
    {
        DWORD baudRate;
        int dataBits;
        int parity;       // 0 when parity checking is off
        int stopBits;     // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
        int handshaking;  // 0, 1 or 2 as GetHandshaking reports it
        BYTE eventChar;
    };

    DWORD SetError(DWORD code) { m_dwError = code; return code; }

    // ---- Platform backend (SerialPosix.cpp / SerialWin32.cpp) ----
    // The public operations in Serial.cpp do the common work (m_dwError,
    // closed-port and argument checks, debug checks) and call these for the
    // system side. Each returns 0 or a Windows error code and leaves
    // m_dwError alone (PortSetEventChar excepted, see there). They are only
    // called with the port open, except PortOpen, PortProbe and
    // PortModemStatus.
    DWORD PortOpen(const char* device, bool fOverlapped);  // sets m_hPort on success
    void PortClose();                                      // closes m_hPort, sets it null
    DWORD EventCreate();                                   // sets m_hevtOverlapped
    void EventClose();                                     // closes it, sets it null
    DWORD PortSetQueues(DWORD dwInQueue, DWORD dwOutQueue);
    void PortApplyDefaultConfig(const char* device);       // results ignored
    DWORD PortConfigure(DWORD baudRate, BYTE dataBits, BYTE parity, BYTE stopBits);
    DWORD PortSetHandshaking(int mode);                    // mode already checked
    DWORD PortSetReadTimeouts(DWORD interval, DWORD perByte, DWORD constant);
    // Reads the line settings, sets the event character, calls
    // SetEventMask(GetEventMask() | EV_RXFLAG) when fAdjustMask is set (its
    // status stays in m_dwError), then writes the settings back. Returns the
    // failure of reading or writing the settings, else 0.
    DWORD PortSetEventChar(BYTE eventChar, bool fAdjustMask);
    DWORD PortSetEventMask(DWORD eventMask);
    DWORD PortGetLine(LineInfo& info);
    // Transfers: *pCount is 0 on entry. lpOverlapped is the caller's structure
    // or null; dwTimeout is finite only on a port opened for overlapped I/O.
    DWORD PortWrite(const void* data, DWORD size, DWORD* pCount, LPOVERLAPPED lpOverlapped,
                    DWORD dwTimeout);
    DWORD PortRead(void* buffer, DWORD size, DWORD* pCount, LPOVERLAPPED lpOverlapped,
                   DWORD dwTimeout);
    DWORD PortWaitEvent(LPOVERLAPPED lpOverlapped, DWORD dwTimeout);  // fills m_dwEvents
    DWORD PortPurge();
    void PortSetBreak(bool fOn);                           // results ignored
    DWORD PortLineErrors(DWORD* pFlags);
    DWORD PortModemStatus(DWORD* pBits);                   // also called on a closed port
    static DWORD PortProbe(const char* device);            // open as Open does, close again

    // ---- Network backend (SerialNet.cpp) ----
    // Called in place of the Port* members above while m_fNetwork is set,
    // with the same obligations; NetOpen sets m_hPort and m_fNetwork.
    DWORD NetOpen(const char* name, bool fOverlapped);
    void NetClose();
    DWORD NetConfigure(DWORD baudRate, BYTE dataBits, BYTE parity, BYTE stopBits);
    DWORD NetSetHandshaking(int mode);
    DWORD NetSetReadTimeouts(DWORD interval, DWORD perByte, DWORD constant);
    DWORD NetSetEventChar(BYTE eventChar, bool fAdjustMask);
    DWORD NetGetLine(LineInfo& info);
    DWORD NetWrite(const void* data, DWORD size, DWORD* pCount);
    DWORD NetRead(void* buffer, DWORD size, DWORD* pCount);
    DWORD NetWaitEvent(DWORD dwTimeout);
    DWORD NetPurge();
    void NetSetBreak(bool fOn);
    void NetSetReplyAllowance(DWORD ms);
    DWORD NetReplyAllowance() const;
    static DWORD NetProbe(const char* name);

    DWORD m_dwError;          // code of the most recent operation
    HANDLE m_hPort;           // open device; null when closed
    DWORD m_dwEvents;         // event flags delivered by the last WaitEvent
    DWORD m_dwWatchMask;      // mask last set with SetEventMask
    HANDLE m_hevtOverlapped;  // event for class-managed overlapped operations
    bool m_fNetwork;          // m_hPort is the network backend's
};
