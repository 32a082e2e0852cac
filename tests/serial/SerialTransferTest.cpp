// Reads, writes and event waits: the two read time-out modes, class-managed
// time-outs on an overlapped port, and a line that goes dead.

#include "SerialTestSupport.h"

#include <cstring>
#include <functional>
#include <thread>

using namespace vetra::test;
using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

class SerialTransfer : public SerialOnPty
{
};

TEST_F(SerialTransfer, BoundedReadOfASilentPeerReturnsEmptyAfterItsBound)
{
    OpenOn(PtyPeer::Mode::Silent);
    std::uint8_t buffer[5];
    std::memset(buffer, 0xA5, sizeof buffer);
    DWORD got = 99;
    const auto start = Clock::now();
    EXPECT_EQ(serial_.Read(buffer, 5, &got), 0u);
    const auto elapsed = MsSince(start);  // 10 ms + 5 x 10 ms
    EXPECT_GE(elapsed, 59);
    EXPECT_LT(elapsed, 1000);
    EXPECT_EQ(got, 0u);
    for (std::uint8_t b : buffer)
        EXPECT_EQ(b, 0xA5);
}

TEST_F(SerialTransfer, BoundedReadDeliversAShortReply)
{
    OpenOn(PtyPeer::Mode::Silent);
    peer_->Send({0x7E, 0x00, 0x42});
    std::uint8_t buffer[5] = {};
    DWORD got = 0;
    EXPECT_EQ(serial_.Read(buffer, 5, &got), 0u);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(buffer[2], 0x42);
    EXPECT_EQ(buffer[3], 0);
}

TEST_F(SerialTransfer, BoundedReadReturnsOnceEverythingIsIn)
{
    OpenOn(PtyPeer::Mode::Echo);
    Bytes out(200);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(i * 7);
    DWORD written = 0;
    ASSERT_EQ(serial_.Write(out.data(), DWORD(out.size()), &written), 0u);
    EXPECT_EQ(written, out.size());

    // The bound for 200 bytes is about two seconds; the echo is there long before.
    Bytes in(out.size());
    DWORD got = 0;
    const auto start = Clock::now();
    EXPECT_EQ(serial_.Read(in.data(), DWORD(in.size()), &got), 0u);
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(got, out.size());
    EXPECT_EQ(in, out);
}

TEST_F(SerialTransfer, BlockingReadWaitsForEveryByte)
{
    OpenOn(PtyPeer::Mode::Silent);
    ASSERT_EQ(serial_.SetReadTimeoutMode(CSerial::EReadTimeoutBlocking), 0u);
    peer_->Send({1, 2});
    std::thread late([&] {
        std::this_thread::sleep_for(200ms);  // well past any bounded-read limit
        peer_->Send({3, 4, 5});
    });
    std::uint8_t buffer[5] = {};
    DWORD got = 0;
    EXPECT_EQ(serial_.Read(buffer, 5, &got), 0u);
    late.join();
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(buffer[4], 5);

    // Back to bounded reads.
    ASSERT_EQ(serial_.SetReadTimeoutMode(CSerial::EReadTimeoutBounded), 0u);
    EXPECT_EQ(serial_.Read(buffer, 5, &got), 0u);
    EXPECT_EQ(got, 0u);
}

TEST_F(SerialTransfer, WriteTextSendsTheTextWithoutTerminator)
{
    OpenOn(PtyPeer::Mode::Silent);
    DWORD written = 0;
    EXPECT_EQ(serial_.Write("abc", &written), 0u);
    EXPECT_EQ(written, 3u);
    ASSERT_TRUE(peer_->WaitReceived(3));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(peer_->Received(), (Bytes{'a', 'b', 'c'}));
}

TEST_F(SerialTransfer, PortWithoutOverlappedRefusesTimeOutsAndStructures)
{
    OpenOn(PtyPeer::Mode::Silent);
    peer_->Send({9});
    std::uint8_t buffer[1] = {};
    OVERLAPPED ov{};
    DWORD count = 77;
    struct Case
    {
        const char* what;
        std::function<DWORD()> call;
    };
    const Case cases[] = {
        {"Write finite", [&] { return serial_.Write("x", &count, nullptr, 100); }},
        {"Write struct", [&] { return serial_.Write("x", &count, &ov, INFINITE); }},
        {"Read finite", [&] { return serial_.Read(buffer, 1, &count, nullptr, 100); }},
        {"Read struct", [&] { return serial_.Read(buffer, 1, &count, &ov); }},
        {"WaitEvent finite", [&] { return serial_.WaitEvent(nullptr, 100); }},
        {"WaitEvent struct", [&] { return serial_.WaitEvent(&ov); }},
    };
    for (const Case& c : cases) {
        count = 77;
        EXPECT_EQ(c.call(), ERROR_INVALID_FUNCTION) << c.what;
        EXPECT_EQ(serial_.GetLastError(), ERROR_INVALID_FUNCTION) << c.what;
        if (std::strncmp(c.what, "Wait", 4) != 0) {
            EXPECT_EQ(count, 0u) << c.what;
        }
    }
    // Nothing moved: the peer got nothing, the byte it sent is still there.
    EXPECT_TRUE(peer_->Received().empty());
    EXPECT_EQ(serial_.Read(buffer, 1, &count), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(buffer[0], 9);
}

TEST_F(SerialTransfer, WaitEventReportsReceivedCharacters)
{
    OpenOn(PtyPeer::Mode::Silent);
    peer_->Send({1});
    EXPECT_EQ(serial_.WaitEvent(), 0u);
    EXPECT_EQ(serial_.TakeEventFlags(), EV_RXCHAR);
    EXPECT_EQ(serial_.TakeEventFlags(), 0u);  // taken

    // Flags outside the watch mask are not reported.
    serial_.m_dwEvents = EV_RXCHAR | EV_RING;
    EXPECT_EQ(serial_.TakeEventFlags(), EV_RXCHAR);

    ASSERT_EQ(serial_.SetEventMask(EV_BREAK), 0u);
    EXPECT_EQ(serial_.WaitEvent(), ERROR_NOT_SUPPORTED);
}

TEST_F(SerialTransfer, OverlappedPortHonoursClassManagedTimeOuts)
{
    OpenOn(PtyPeer::Mode::Silent, true);
    ASSERT_NE(serial_.m_hevtOverlapped, nullptr);
    ASSERT_EQ(serial_.SetReadTimeoutMode(CSerial::EReadTimeoutBlocking), 0u);

    std::uint8_t buffer[4] = {};
    DWORD got = 99;
    auto start = Clock::now();
    EXPECT_EQ(serial_.Read(buffer, 4, &got, nullptr, 100), ERROR_TIMEOUT);
    EXPECT_GE(MsSince(start), 90);
    EXPECT_EQ(got, 0u);

    start = Clock::now();
    EXPECT_EQ(serial_.WaitEvent(nullptr, 100), ERROR_TIMEOUT);
    EXPECT_GE(MsSince(start), 90);

    // Bytes that arrive in time complete the read; what arrived before a
    // time-out is counted.
    peer_->Send({1, 2, 3, 4});
    EXPECT_EQ(serial_.WaitEvent(nullptr, 2000), 0u);
    EXPECT_EQ(serial_.TakeEventFlags(), EV_RXCHAR);
    EXPECT_EQ(serial_.Read(buffer, 4, &got, nullptr, 2000), 0u);
    EXPECT_EQ(got, 4u);
    peer_->Send({5, 6});
    EXPECT_EQ(serial_.Read(buffer, 4, &got, nullptr, 100), ERROR_TIMEOUT);
    EXPECT_EQ(got, 2u);

    // In bounded mode the read's own bound ends it first, as a success.
    ASSERT_EQ(serial_.SetReadTimeoutMode(CSerial::EReadTimeoutBounded), 0u);
    EXPECT_EQ(serial_.Read(buffer, 1, &got, nullptr, 5000), 0u);
    EXPECT_EQ(got, 0u);

    DWORD written = 0;
    EXPECT_EQ(serial_.Write("hello", &written, nullptr, 1000), 0u);
    EXPECT_EQ(written, 5u);
    EXPECT_TRUE(peer_->WaitReceived(5));
}

TEST_F(SerialTransfer, OverlappedPortRefusesCallerStructures)
{
    OpenOn(PtyPeer::Mode::Silent, true);
    OVERLAPPED ov{};
    std::uint8_t buffer[1];
    DWORD count = 0;
    EXPECT_EQ(serial_.Write("x", &count, &ov, 100), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(serial_.Read(buffer, 1, &count, &ov, 100), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(serial_.WaitEvent(&ov, 100), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(serial_.GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(peer_->Received().empty());
}

TEST_F(SerialTransfer, DeadLineIsReportedAsDeviceGone)
{
    OpenOn(PtyPeer::Mode::Silent);
    ASSERT_EQ(serial_.SetReadTimeoutMode(CSerial::EReadTimeoutBlocking), 0u);
    std::thread hangup([&] {
        std::this_thread::sleep_for(100ms);
        peer_->Hangup();
    });
    std::uint8_t buffer[5];
    DWORD got = 0;
    // A blocking read would wait for ever; the hang-up ends it.
    EXPECT_EQ(serial_.Read(buffer, 5, &got), ERROR_DEVICE_NOT_CONNECTED);
    hangup.join();

    EXPECT_EQ(serial_.Write("x"), ERROR_DEVICE_NOT_CONNECTED);
    ASSERT_EQ(serial_.SetReadTimeoutMode(CSerial::EReadTimeoutBounded), 0u);
    EXPECT_EQ(serial_.Read(buffer, 5, &got), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(serial_.IsOpen());
    EXPECT_EQ(serial_.Close(), 0u);
}
