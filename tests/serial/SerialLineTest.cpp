// Line format, flow control, event character, purge and break on an open port.

#include "SerialTestSupport.h"

#include <thread>

using namespace vetra::test;
using namespace std::chrono_literals;

class SerialLine : public SerialOnPty
{
protected:
    void SetUp() override { OpenOn(PtyPeer::Mode::Silent); }
};

TEST_F(SerialLine, ConfigureIsReadBackByTheGetters)
{
    // A pty takes any speed and stop bits but carries 8-bit characters
    // without parity only.
    struct Case
    {
        DWORD baud;
        BYTE dataBits, parity, stopBits;
    };
    const Case cases[] = {
        {19200, 8, NOPARITY, ONESTOPBIT},
        {9600, 8, NOPARITY, TWOSTOPBITS},
        {115200, 8, NOPARITY, ONE5STOPBITS},
        {300, 8, NOPARITY, ONESTOPBIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        ASSERT_EQ(serial.Configure(c.baud, c.dataBits, c.parity, c.stopBits), 0u);
        EXPECT_EQ(serial.GetBaudRate(), int(c.baud));
        EXPECT_EQ(serial.GetDataBits(), c.dataBits);
        EXPECT_EQ(serial.GetParity(), c.parity);
        EXPECT_EQ(serial.GetStopBits(), c.stopBits);
        EXPECT_EQ(serial.GetLastError(), 0u);
    }
}

TEST_F(SerialLine, ConfigureRefusesWhatTheLineCannotDoAndKeepsTheSettings)
{
    ASSERT_EQ(serial.Configure(57600, 8, NOPARITY, TWOSTOPBITS), 0u);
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
        EXPECT_EQ(serial.Configure(c.baud, c.dataBits, c.parity, c.stopBits),
                  ERROR_INVALID_PARAMETER);
        EXPECT_EQ(serial.GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(serial.GetBaudRate(), 57600);
        EXPECT_EQ(serial.GetDataBits(), 8);
        EXPECT_EQ(serial.GetParity(), NOPARITY);
        EXPECT_EQ(serial.GetStopBits(), TWOSTOPBITS);
    }
}

TEST_F(SerialLine, HandshakingIsReadBackAndLeavesTheLineFormatAlone)
{
    ASSERT_EQ(serial.Configure(9600, 8, NOPARITY, TWOSTOPBITS), 0u);
    for (int mode : {2, 1, 0, 1, 2, 0}) {
        ASSERT_EQ(serial.SetHandshaking(mode), 0u);
        EXPECT_EQ(serial.GetHandshaking(), mode);
    }
    EXPECT_EQ(serial.GetBaudRate(), 9600);
    EXPECT_EQ(serial.GetDataBits(), 8);
    EXPECT_EQ(serial.GetStopBits(), TWOSTOPBITS);
}

TEST_F(SerialLine, EventCharacterAndMask)
{
    ASSERT_EQ(serial.SetEventMask(EV_RXCHAR), 0u);
    ASSERT_EQ(serial.SetEventChar('\n', false), 0u);
    EXPECT_EQ(serial.GetEventChar(), '\n');
    EXPECT_EQ(serial.GetEventMask(), EV_RXCHAR);

    ASSERT_EQ(serial.SetEventChar('~', true), 0u);
    EXPECT_EQ(serial.GetEventChar(), '~');
    EXPECT_EQ(serial.GetEventMask(), EV_RXCHAR | EV_RXFLAG);
}

// A port whose SetEventMask can be made to fail.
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
    ASSERT_EQ(serial.Open(peer.path().c_str()), 0u);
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
    EXPECT_EQ(serial.Purge(), 0u);  // nothing pending

    // Bytes already in the receive queue, and bytes purged the moment the
    // peer has sent them, before the driver has handed them on: both go.
    // The second kind is caught only some of the time by a purge that looks
    // before it flushes, hence the rounds.
    struct Case
    {
        const char* what;
        std::chrono::milliseconds settle;
        int rounds;
    };
    const Case cases[] = {
        {"queued", 50ms, 1},
        {"just sent", 0ms, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(round);
            peer->Send({1, 2, 3, 4, std::uint8_t(round)});
            std::this_thread::sleep_for(c.settle);
            EXPECT_EQ(serial.Purge(), 0u);

            std::uint8_t buffer[5] = {};
            DWORD got = 99;
            EXPECT_EQ(serial.Read(buffer, 5, &got), 0u);
            ASSERT_EQ(got, 0u);
        }
    }

    // What arrives after the purge is read normally.
    peer->Send({5, 6});
    std::uint8_t buffer[2] = {};
    DWORD got = 0;
    EXPECT_EQ(serial.Read(buffer, 2, &got), 0u);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(buffer[1], 6);
}

TEST_F(SerialLine, SendBreakHoldsForAbout100Ms)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(serial.SendBreak(), 0u);
    const auto elapsed = MsSince(start);
    EXPECT_GE(elapsed, 95);
    EXPECT_LT(elapsed, 2000);
    EXPECT_EQ(serial.GetLastError(), 0u);
}

TEST_F(SerialLine, PtyHasNoLineErrors)
{
    EXPECT_EQ(serial.GetLineErrors(), 0u);
    EXPECT_EQ(serial.GetLastError(), 0u);
}
