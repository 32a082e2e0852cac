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
    DWORD GetLastError() const { return m_dwError; }

    CSerial(const CSerial&) = delete;
    CSerial& operator=(const CSerial&) = delete;

protected:
    DWORD m_dwError;          // code of the most recent operation
    HANDLE m_hPort;           // open device; null when closed
    DWORD m_dwEvents;         // event flags delivered by the last WaitEvent
    DWORD m_dwWatchMask;      // mask last set with SetEventMask
    HANDLE m_hevtOverlapped;  // event for class-managed overlapped operations
};
