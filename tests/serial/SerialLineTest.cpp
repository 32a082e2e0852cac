// Line format, flow control, event character, purge and break on an open port.

#include "SerialTestSupport.h"

#include <termios.h>

using namespace vetra::test;
using namespace std::chrono_literals;

class SerialLine : public SerialOnPty
{
protected:
    void SetUp() override { OpenOn(PtyPeer::Mode::Silent); }
};

// The format reaches the device: the pty's other side finds it in the line's
// settings, and the getters report it. A pty takes any speed and stop bits
// but carries 8-bit characters without parity only. One and a half stop bits
// are two on a tty.
TEST_F(SerialLine, ConfigureSetsTheDevicesLine)
{
    struct Case
    {
        DWORD baud;
        speed_t speed;
        BYTE stopBits;
    };
    const Case cases[] = {
        {19200, B19200, ONESTOPBIT},
        {9600, B9600, TWOSTOPBITS},
        {115200, B115200, ONE5STOPBITS},
        {300, B300, ONESTOPBIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        ASSERT_EQ(serial_.Configure(c.baud, 8, NOPARITY, c.stopBits), 0u);
        const termios line = peer_->Line();
        EXPECT_EQ(cfgetospeed(&line), c.speed);
        EXPECT_EQ(cfgetispeed(&line), c.speed);
        EXPECT_EQ(line.c_cflag & CSIZE, tcflag_t(CS8));
        EXPECT_EQ(line.c_cflag & PARENB, 0u);
        EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.stopBits != ONESTOPBIT);

        EXPECT_EQ(serial_.GetBaudRate(), int(c.baud));
        EXPECT_EQ(serial_.GetDataBits(), 8);
        EXPECT_EQ(serial_.GetParity(), NOPARITY);
        EXPECT_EQ(serial_.GetStopBits(), c.stopBits);
        EXPECT_EQ(serial_.GetLastError(), 0u);
    }
}

TEST_F(SerialLine, ConfigureRefusesWhatTheLineCannotDoAndKeepsTheSettings)
{
    ASSERT_EQ(serial_.Configure(57600, 8, NOPARITY, TWOSTOPBITS), 0u);
    struct Case
    {
        DWORD baud;
        BYTE dataBits, parity, stopBits;
    };
    const Case cases[] = {
        {12345, 8, NOPARITY, ONESTOPBIT},   // no such speed
        {19200, 9, NOPARITY, ONESTOPBIT},   // out of range
        {19200, 4, NOPARITY, ONESTOPBIT},
        {19200, 8, 5, ONESTOPBIT},
        {19200, 8, NOPARITY, 3},
        {19200, 7, NOPARITY, ONESTOPBIT},   // valid, but not on this line
        {19200, 8, EVENPARITY, ONESTOPBIT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(serial_.Configure(c.baud, c.dataBits, c.parity, c.stopBits),
                  ERROR_INVALID_PARAMETER);
        EXPECT_EQ(serial_.GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(serial_.GetBaudRate(), 57600);
        EXPECT_EQ(serial_.GetDataBits(), 8);
        EXPECT_EQ(serial_.GetParity(), NOPARITY);
        EXPECT_EQ(serial_.GetStopBits(), TWOSTOPBITS);
        const termios line = peer_->Line();
        EXPECT_EQ(cfgetospeed(&line), speed_t(B57600));
        EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8 | CSTOPB));
    }
}

// Handshaking reaches the device's line: RTS/CTS in mode 1, XON/XOFF both
// ways in mode 2, neither in mode 0; the line format stays as it was.
TEST_F(SerialLine, HandshakingSetsTheDevicesFlowControlAndNothingElse)
{
    ASSERT_EQ(serial_.Configure(9600, 8, NOPARITY, TWOSTOPBITS), 0u);
    for (int mode : {2, 1, 0, 1, 2, 0}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(serial_.SetHandshaking(mode), 0u);
        const termios line = peer_->Line();
        EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, mode == 1);
        EXPECT_EQ((line.c_iflag & IXON) != 0, mode == 2);
        EXPECT_EQ((line.c_iflag & IXOFF) != 0, mode == 2);
        EXPECT_EQ(cfgetospeed(&line), speed_t(B9600));
        EXPECT_NE(line.c_cflag & CSTOPB, 0u);
        EXPECT_EQ(serial_.GetHandshaking(), mode);
    }
}

// The event character is kept, and with fAdjustMask EV_RXFLAG joins the mask;
// a port whose SetEventMask can be made to fail reports that failure.
class MaskRefusingSerial : public CSerial
{
public:
    DWORD SetEventMask(DWORD eventMask) override
    {
        if (refusal) {
            m_dwError = refusal;
            return refusal;
        }
        return CSerial::SetEventMask(eventMask);
    }

    DWORD refusal = 0;
};

TEST(SerialEventChar, FailureToSetTheMaskIsReported)
{
    PtyPeer peer;
    MaskRefusingSerial serial;
    ASSERT_EQ(serial.Open(peer.Path().c_str()), 0u);
    ASSERT_EQ(serial.SetEventChar('a', false), 0u);

    serial.refusal = ERROR_GEN_FAILURE;
    EXPECT_EQ(serial.SetEventChar('~', true), ERROR_GEN_FAILURE);
    EXPECT_EQ(serial.GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_EQ(serial.GetEventChar(), '~');
    EXPECT_EQ(serial.GetEventMask(), EV_RXCHAR | EV_BREAK | EV_ERR);

    serial.refusal = 0;
    EXPECT_EQ(serial.SetEventChar('!', true), 0u);
    EXPECT_EQ(serial.GetEventChar(), '!');
    EXPECT_EQ(serial.GetEventMask(), EV_RXCHAR | EV_BREAK | EV_ERR | EV_RXFLAG);
}

TEST_F(SerialLine, PurgeDropsWhatArrivedAndOnlyThat)
{
    EXPECT_EQ(serial_.Purge(), 0u);  // nothing pending

    // Bytes already in the receive queue, and bytes purged the moment the
    // peer has sent them, before the driver has handed them on: both go.
    // The second kind is caught only some of the time by a purge that looks
    // before it flushes, hence the rounds.
    // The first kind is purged once the port reports input pending.
    ASSERT_EQ(serial_.SetEventMask(EV_RXCHAR), 0u);
    struct Case
    {
        const char* what;
        bool queued;
        int rounds;
    };
    const Case cases[] = {
        {"queued", true, 1},
        {"just sent", false, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(round);
            peer_->Send({1, 2, 3, 4, std::uint8_t(round)});
            if (c.queued) {
                ASSERT_EQ(serial_.WaitEvent(), 0u);
                EXPECT_NE(serial_.TakeEventFlags() & EV_RXCHAR, 0u);
            }
            EXPECT_EQ(serial_.Purge(), 0u);

            std::uint8_t buffer[5] = {};
            DWORD got = 99;
            EXPECT_EQ(serial_.Read(buffer, 5, &got), 0u);
            ASSERT_EQ(got, 0u);
        }
    }

    // What arrives after the purge is read normally.
    peer_->Send({5, 6});
    std::uint8_t buffer[2] = {};
    DWORD got = 0;
    EXPECT_EQ(serial_.Read(buffer, 2, &got), 0u);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(buffer[1], 6);
}

TEST_F(SerialLine, SendBreakHoldsForAbout100Ms)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(serial_.SendBreak(), 0u);
    const auto elapsed = MsSince(start);
    EXPECT_GE(elapsed, 95);
    EXPECT_LT(elapsed, 2000);
    EXPECT_EQ(serial_.GetLastError(), 0u);
}

TEST_F(SerialLine, PtyHasNoLineErrors)
{
    EXPECT_EQ(serial_.GetLineErrors(), 0u);
    EXPECT_EQ(serial_.GetLastError(), 0u);
}
