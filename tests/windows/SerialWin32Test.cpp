// The Win32 serial backend over a real COM port: the simulated board's pty,
// made a Wine COM port. The board answers 70-byte requests and is otherwise
// silent, which gives both an answering and a silent peer.
//
// Wine on a pty cannot show everything a Windows serial driver does, and
// these tests assert only what holds on both:
//   - opens are not exclusive (a second handle to the port is given out);
//   - the pty keeps 8 data bits without parity whatever is set;
//   - DTR/RTS line control reads back as enabled, so hardware handshaking
//     does not read back, and the event character is not kept;
//   - a pending WaitCommEvent ends at once as cancelled (no modem counters);
//   - modem status fails with 50.

#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Serial/Serial.h"
#include "windows/WinTestBoard.h"

using namespace vetra::wintest;

namespace {

// Reaches the open handle, to look at the driver's settings directly.
class CSerialProbe : public CSerial
{
public:
    HANDLE Handle() const { return m_hPort; }
};

// One request and its 5-byte status reply, through the class-managed path.
void ExpectExchange(CSerial& port, DWORD timeout = INFINITE)
{
    const std::vector<std::uint8_t> request = SetRebootHigh();
    DWORD written = 0;
    ASSERT_EQ(0u, port.Purge());
    ASSERT_EQ(0u, port.Write(request.data(), static_cast<DWORD>(request.size()), &written, nullptr,
                             timeout));
    ASSERT_EQ(70u, written);
    std::uint8_t reply[5] = {};
    DWORD got = 0;
    ASSERT_EQ(0u, port.Read(reply, sizeof reply, &got, nullptr, timeout));
    ASSERT_EQ(5u, got);
    EXPECT_EQ(0x7E, reply[0]);
    EXPECT_EQ(0x00, reply[1]);
    EXPECT_EQ(0x00, reply[3]) << "the board refused SPISetIOValue(1, 4, 1)";
}

} // namespace

// ---- Without a port ----

TEST(SerialWin32Closed, EveryOperationReportsTheClosedPort)
{
    struct Case
    {
        const char* name;
        std::function<long long(CSerial&)> call;
        long long result;
        DWORD error;
    };
    std::uint8_t buffer[4] = {};
    const Case cases[] = {
        {"Close", [](CSerial& s) { return s.Close(); }, 0, 0},
        {"Configure", [](CSerial& s) { return s.Configure(19200, 8, NOPARITY, ONESTOPBIT); }, 6, 6},
        {"SetEventChar", [](CSerial& s) { return s.SetEventChar('x'); }, 6, 6},
        {"SetEventMask", [](CSerial& s) { return s.SetEventMask(EV_RXCHAR); }, 6, 6},
        {"WaitEvent", [](CSerial& s) { return s.WaitEvent(); }, 6, 6},
        {"SetHandshaking", [](CSerial& s) { return s.SetHandshaking(0); }, 6, 6},
        {"SetReadTimeoutMode", [](CSerial& s) { return s.SetReadTimeoutMode(0); }, 6, 6},
        {"Write", [&](CSerial& s) { return s.Write(buffer, sizeof buffer); }, 6, 6},
        {"Write text", [](CSerial& s) { return s.Write("abc"); }, 6, 6},
        {"Read", [&](CSerial& s) { return s.Read(buffer, sizeof buffer); }, 6, 6},
        {"Purge", [](CSerial& s) { return s.Purge(); }, 6, 6},
        {"SendBreak", [](CSerial& s) { return s.SendBreak(); }, 6, 6},
        {"GetBaudRate", [](CSerial& s) { return s.GetBaudRate(); }, -1, 6},
        {"GetDataBits", [](CSerial& s) { return s.GetDataBits(); }, -1, 6},
        {"GetParity", [](CSerial& s) { return s.GetParity(); }, -1, 6},
        {"GetStopBits", [](CSerial& s) { return s.GetStopBits(); }, -1, 6},
        {"GetHandshaking", [](CSerial& s) { return s.GetHandshaking(); }, -1, 6},
        {"GetEventChar", [](CSerial& s) { return s.GetEventChar(); }, 0, 6},
        {"GetEventMask", [](CSerial& s) { return s.GetEventMask(); }, 0, 6},
        {"GetLineErrors", [](CSerial& s) { return s.GetLineErrors(); }, 0, 6},
    };
    for (const Case& c : cases) {
        CSerial serial;
        EXPECT_EQ(c.result, c.call(serial)) << c.name;
        EXPECT_EQ(c.error, serial.GetLastError()) << c.name;
        EXPECT_FALSE(serial.IsOpen()) << c.name;
    }

    // The modem inputs ask the system with the null handle and keep its code.
    CSerial serial;
    const std::pair<const char*, std::function<bool()>> modem[] = {
        {"GetCTS", [&] { return serial.GetCTS(); }},
        {"GetDSR", [&] { return serial.GetDSR(); }},
        {"GetRing", [&] { return serial.GetRing(); }},
        {"GetRLSD", [&] { return serial.GetRLSD(); }},
    };
    for (const auto& [name, call] : modem) {
        EXPECT_FALSE(call()) << name;
        EXPECT_NE(0u, serial.GetLastError()) << name;
    }

    // TakeEventFlags looks at no port and leaves the last code alone.
    EXPECT_EQ(0u, serial.TakeEventFlags());
}

TEST(SerialWin32Closed, MissingPortIsNotFound)
{
    const std::string device = ComDevice(FreeCom());
    CSerial serial;
    EXPECT_EQ(2u, serial.Open(device.c_str()));
    EXPECT_EQ(2u, serial.GetLastError());
    EXPECT_FALSE(serial.IsOpen());
    EXPECT_EQ(CSerial::EPortNotAvailable, CSerial::QueryPort(device.c_str()));
}

// ---- A port opened as the configurator opens it (no overlapped I/O) ----

class SerialWin32Blocking : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VETRA_REQUIRE_BOARD();
        device_ = ComDevice(BoardCom());
        ASSERT_EQ(0u, serial_.Open(device_.c_str(), 0, 0, false));
        ASSERT_EQ(0u, serial_.Configure(19200, 8, NOPARITY, ONESTOPBIT));
        ASSERT_EQ(0u, serial_.SetHandshaking(CSerial::EHandshakeOff));
        ASSERT_EQ(0u, serial_.SetReadTimeoutMode(CSerial::EReadTimeoutBounded));
    }

    std::string device_;
    CSerialProbe serial_;
};

TEST_F(SerialWin32Blocking, ExchangesARequestWithTheBoard)
{
    ExpectExchange(serial_);
    ExpectExchange(serial_);
}

TEST_F(SerialWin32Blocking, SecondOpenIsRefusedAndTheFirstStaysUsable)
{
    EXPECT_EQ(1247u, serial_.Open(device_.c_str()));
    EXPECT_TRUE(serial_.IsOpen());
    ExpectExchange(serial_);

    serial_.Close();
    EXPECT_FALSE(serial_.IsOpen());
    EXPECT_EQ(CSerial::EPortAvailable, CSerial::QueryPort(device_.c_str()));
    ASSERT_EQ(0u, serial_.Open(device_.c_str()));
    ExpectExchange(serial_);
}

TEST_F(SerialWin32Blocking, FiniteTimeOutOrCallerStructureIsRefusedWithoutIo)
{
    std::uint8_t buffer[5];
    std::memset(buffer, 0xAA, sizeof buffer);
    const std::vector<std::uint8_t> request = SetRebootHigh();
    OVERLAPPED ov{};
    DWORD count = 99;

    EXPECT_EQ(1u, serial_.Write(request.data(), 70, &count, nullptr, 100));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(1u, serial_.Write(request.data(), 70, &count, &ov, INFINITE));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(1u, serial_.Read(buffer, sizeof buffer, &count, nullptr, 100));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(1u, serial_.WaitEvent(nullptr, 100));
    EXPECT_EQ(1u, serial_.GetLastError());

    // Nothing went out: the board has nothing to answer.
    EXPECT_EQ(0u, serial_.Read(buffer, sizeof buffer, &count));
    EXPECT_EQ(0u, count);

    // The infinite time-out is the blocking path, and it works.
    ExpectExchange(serial_);
}

TEST_F(SerialWin32Blocking, BoundedReadFromASilentPeerReturnsEmpty)
{
    std::uint8_t buffer[5];
    std::memset(buffer, 0xAA, sizeof buffer);
    DWORD count = 99;
    const auto start = Clock::now();
    EXPECT_EQ(0u, serial_.Read(buffer, sizeof buffer, &count));
    const long long ms = MsSince(start);
    EXPECT_EQ(0u, count);
    for (std::uint8_t b : buffer)
        EXPECT_EQ(0xAA, b);
    // 10 ms + 10 ms per requested byte: 60 ms.
    EXPECT_GE(ms, 59);
    EXPECT_LT(ms, 2000);
}

// Run against a board that sends each reply in two pieces with a gap
// between them (vetra-boardsim --split-reply, VETRA_TEST_SPLIT_GAP_MS naming
// the gap): a read in the bounded mode returns the whole reply, also from a
// driver that hands over each piece as it comes (as a USB serial driver does
// with each USB packet; here Wine's driver ends the read 1 ms after a piece).
TEST_F(SerialWin32Blocking, AReplyInTwoPiecesIsReadWhole)
{
    const int gapMs = EnvNumber("VETRA_TEST_SPLIT_GAP_MS", 0);
    if (gapMs == 0)
        GTEST_SKIP() << "the board sends its replies whole (VETRA_TEST_SPLIT_GAP_MS is not set)";
    for (const DWORD interval : {DWORD(MAXDWORD), DWORD(1)}) {
        SCOPED_TRACE(interval == 1 ? "a read ends 1 ms after a piece" : "the bounded mode as set");
        COMMTIMEOUTS timeouts{};
        ASSERT_TRUE(GetCommTimeouts(serial_.Handle(), &timeouts));
        timeouts.ReadIntervalTimeout = interval;
        ASSERT_TRUE(SetCommTimeouts(serial_.Handle(), &timeouts));
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            ExpectExchange(serial_);
            EXPECT_GE(MsSince(start), gapMs - 1) << "the reply did not come in two pieces";
        }
    }
}

// Run against a board that has stopped reading (VETRA_TEST_BOARD_STOPPED=1:
// the simulated board is stopped, its pty fills): once the port takes no
// more, a write ends on its bound (2000 ms + 10 ms per byte) with 1460.
TEST_F(SerialWin32Blocking, AWriteToABoardThatStoppedReadingEndsOnItsBound)
{
    if (EnvNumber("VETRA_TEST_BOARD_STOPPED", 0) == 0)
        GTEST_SKIP() << "the board reads what it is sent (VETRA_TEST_BOARD_STOPPED is not set)";
    const std::vector<std::uint8_t> piece(32, 0x00);  // no request: no start byte
    DWORD taken = 0;
    DWORD rc = 0;
    long long lastMs = 0;
    while (rc == 0 && taken < (16u << 20)) {
        DWORD written = 0;
        const auto start = Clock::now();
        rc = serial_.Write(piece.data(), static_cast<DWORD>(piece.size()), &written);
        lastMs = MsSince(start);
        taken += written;
    }
    EXPECT_EQ(1460u, rc);
    EXPECT_EQ(1460u, serial_.GetLastError());
    EXPECT_GE(lastMs, 1990);
    EXPECT_LT(lastMs, 2320 + 2000);
    std::cout << "   " << taken << " bytes taken before the board's input filled; the last write ended after "
              << lastMs << " ms\n";
}

TEST_F(SerialWin32Blocking, LineSettingsReadBack)
{
    struct Line
    {
        DWORD baud;
        BYTE dataBits, parity, stopBits;
    };
    const Line lines[] = {
        {9600, 8, NOPARITY, TWOSTOPBITS},
        {115200, 8, NOPARITY, ONESTOPBIT},
        {19200, 8, NOPARITY, ONESTOPBIT},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.baud);
        ASSERT_EQ(0u, serial_.Configure(l.baud, l.dataBits, l.parity, l.stopBits));
        EXPECT_EQ(static_cast<int>(l.baud), serial_.GetBaudRate());
        EXPECT_EQ(l.dataBits, serial_.GetDataBits());
        EXPECT_EQ(l.parity, serial_.GetParity());
        EXPECT_EQ(l.stopBits, serial_.GetStopBits());
    }

    // Software flow control reads back; switching it off again too.
    ASSERT_EQ(0u, serial_.SetHandshaking(CSerial::EHandshakeSoftware));
    EXPECT_EQ(CSerial::EHandshakeSoftware, serial_.GetHandshaking());
    ASSERT_EQ(0u, serial_.SetHandshaking(CSerial::EHandshakeOff));
    EXPECT_EQ(CSerial::EHandshakeOff, serial_.GetHandshaking());

    ASSERT_EQ(0u, serial_.SetEventChar('\n', true));
    EXPECT_EQ(static_cast<DWORD>(EV_RXCHAR | EV_BREAK | EV_ERR | EV_RXFLAG), serial_.GetEventMask());

    ExpectExchange(serial_);
}

TEST_F(SerialWin32Blocking, ReadTimeOutModeChangesOnlyTheReadTimeOuts)
{
    COMMTIMEOUTS set{};
    ASSERT_TRUE(GetCommTimeouts(serial_.Handle(), &set));
    set.WriteTotalTimeoutMultiplier = 3;
    set.WriteTotalTimeoutConstant = 700;
    ASSERT_TRUE(SetCommTimeouts(serial_.Handle(), &set));

    struct Mode
    {
        int mode;
        DWORD interval, perByte, constant;
    };
    for (const Mode& m : {Mode{CSerial::EReadTimeoutBlocking, 0, 0, 0},
                          Mode{CSerial::EReadTimeoutBounded, MAXDWORD, 10, 10}}) {
        SCOPED_TRACE(m.mode);
        ASSERT_EQ(0u, serial_.SetReadTimeoutMode(m.mode));
        COMMTIMEOUTS now{};
        ASSERT_TRUE(GetCommTimeouts(serial_.Handle(), &now));
        EXPECT_EQ(m.interval, now.ReadIntervalTimeout);
        EXPECT_EQ(m.perByte, now.ReadTotalTimeoutMultiplier);
        EXPECT_EQ(m.constant, now.ReadTotalTimeoutConstant);
        EXPECT_EQ(3u, now.WriteTotalTimeoutMultiplier);
        EXPECT_EQ(700u, now.WriteTotalTimeoutConstant);
    }
}

TEST_F(SerialWin32Blocking, TextWriteSendsTheTextWithoutItsTerminator)
{
    DWORD written = 0;
    EXPECT_EQ(0u, serial_.Write("abc", &written));
    EXPECT_EQ(3u, written);
}

TEST_F(SerialWin32Blocking, BreakAndLineErrorsOnAnOpenPort)
{
    const auto start = Clock::now();
    EXPECT_EQ(0u, serial_.SendBreak());
    EXPECT_GE(MsSince(start), 95);
    EXPECT_EQ(0u, serial_.GetLineErrors());
    EXPECT_EQ(0u, serial_.GetLastError());
}

// ---- A port opened for overlapped I/O ----

class SerialWin32Overlapped : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VETRA_REQUIRE_BOARD();
        device_ = ComDevice(BoardCom());
        ASSERT_EQ(0u, serial_.Open(device_.c_str(), 0, 0, true));
        ASSERT_EQ(0u, serial_.Configure(19200, 8, NOPARITY, ONESTOPBIT));
        ASSERT_EQ(0u, serial_.SetHandshaking(CSerial::EHandshakeOff));
        event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(nullptr, event_);
    }

    void TearDown() override
    {
        serial_.Close();
        if (event_)
            CloseHandle(event_);
    }

    std::string device_;
    CSerialProbe serial_;
    HANDLE event_ = nullptr;
    std::uint8_t reply_[5] = {};
    OVERLAPPED ov_{};
};

TEST_F(SerialWin32Overlapped, ExchangesWithClassManagedTimeOuts)
{
    ExpectExchange(serial_, 2000);
    ExpectExchange(serial_, INFINITE);
}

TEST_F(SerialWin32Overlapped, ReadThatOutlastsItsTimeOutIsCancelled)
{
    // Mode 1: the read waits for all five bytes, which never come.
    ASSERT_EQ(0u, serial_.SetReadTimeoutMode(CSerial::EReadTimeoutBlocking));
    std::uint8_t buffer[5];
    std::memset(buffer, 0xAA, sizeof buffer);
    DWORD count = 99;
    const auto start = Clock::now();
    EXPECT_EQ(1460u, serial_.Read(buffer, sizeof buffer, &count, nullptr, 150));
    EXPECT_EQ(1460u, serial_.GetLastError());
    EXPECT_GE(MsSince(start), 140);
    EXPECT_EQ(0u, count);

    // The cancelled read is over when Read returns: the next exchange gets
    // the whole reply, and nothing lands in the old buffer.
    ASSERT_EQ(0u, serial_.SetReadTimeoutMode(CSerial::EReadTimeoutBounded));
    ExpectExchange(serial_, 2000);
    for (std::uint8_t b : buffer)
        EXPECT_EQ(0xAA, b);
}

TEST_F(SerialWin32Overlapped, CallerStructureCompletesThroughItsOwnEvent)
{
    ASSERT_EQ(0u, serial_.SetReadTimeoutMode(CSerial::EReadTimeoutBlocking));

    // The read is started before the request goes out, so it is pending.
    // Its buffer and structure belong to the fixture: they outlive the
    // request even when an assertion ends the test early.
    std::uint8_t* reply = reply_;
    OVERLAPPED& ov = ov_;
    DWORD got = 0;
    ov.hEvent = event_;
    ASSERT_EQ(0u, serial_.Read(reply, sizeof reply_, &got, &ov, INFINITE));

    const std::vector<std::uint8_t> request = SetRebootHigh();
    DWORD written = 0;
    ASSERT_EQ(0u, serial_.Write(request.data(), 70, &written, nullptr, 2000));
    EXPECT_EQ(70u, written);

    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event_, 5000));
    ASSERT_TRUE(GetOverlappedResult(serial_.Handle(), &ov, &got, FALSE));
    EXPECT_EQ(5u, got);
    EXPECT_EQ(0x7E, reply[0]);
    EXPECT_EQ(0x00, reply[1]);
    EXPECT_EQ(0x00, reply[3]);
}
