// The serial class on network ports: the port names, and the real ser2net in
// front of a pty peer, in both of its modes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "Serial/NetPortName.h"
#include "Serial/Serial.h"
#include "support/Eventually.h"
#include "support/PtyPeer.h"
#include "support/Ser2netProcess.h"
#include "support/TempDir.h"

namespace vetra::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Mode = Ser2netProcess::Mode;
using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down, so a lower bound checked with it holds only once that many
// full milliseconds have passed. The steady clock keeps a change of the system time out of the
// measurement.
std::int64_t MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(NetPortName, ParsesHostsAndPortsOfBothSchemes)
{
    // The protocol, host and port are compared only where ok is true; a refused row fills them
    // with placeholders.
    struct Case
    {
        const char* name;
        bool ok;
        NetProtocol protocol;
        const char* host;
        std::uint16_t port;
    };
    // The accepted rows fix that the scheme ignores case, that the brackets of an IPv6 address are
    // stripped from the host while its zone (%eth0) stays, and that one trailing slash is allowed.
    // The port limits are tried from both sides: 65535 passes, 65536 and 0 do not.
    const Case cases[] = {
        {"rfc2217://lab-host:2000", true, NetProtocol::Rfc2217, "lab-host", 2000},
        {"RFC2217://10.0.0.7:4001", true, NetProtocol::Rfc2217, "10.0.0.7", 4001},
        {"socket://127.0.0.1:65535", true, NetProtocol::Raw, "127.0.0.1", 65535},
        {"socket://[::1]:2000", true, NetProtocol::Raw, "::1", 2000},
        {"rfc2217://[fe80::1%eth0]:2000/", true, NetProtocol::Rfc2217, "fe80::1%eth0", 2000},
        {"rfc2217://host", false, {}, "", 0},
        {"rfc2217://:2000", false, {}, "", 0},
        {"rfc2217://host:0", false, {}, "", 0},
        {"rfc2217://host:65536", false, {}, "", 0},
        {"rfc2217://host:20x0", false, {}, "", 0},
        {"socket://::1:2000", false, {}, "", 0},  // an IPv6 address needs its brackets
        {"socket://[::1]2000", false, {}, "", 0},
        {"telnet://host:2000", false, {}, "", 0},
        {"/dev/ttyACM0", false, {}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto parsed = ParseNetPortName(c.name, error);
        // The assertion ends the test on a mismatch, so parsed is dereferenced below only when it
        // holds a value.
        ASSERT_EQ(parsed.has_value(), c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error, "");
            continue;
        }
        EXPECT_EQ(parsed->protocol, c.protocol);
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
    }
    EXPECT_TRUE(IsNetPortName("rfc2217://host"));  // meant as one, though malformed
    EXPECT_FALSE(IsNetPortName("COM3"));
}

// A pty peer reached by a symlink in the test's folder, served by ser2net.
class NetPort : public ::testing::TestWithParam<Mode>
{
protected:
    // The order matters: the link needs the peer's path, and the server is given the link. Call it
    // once per test and before Open(), since creating the same link again would throw.
    void Serve(PtyPeer::Mode mode)
    {
        peer_ = std::make_unique<PtyPeer>(mode);
        link_ = std::filesystem::path(dir_.Path()) / "board";
        std::filesystem::create_symlink(peer_->Path(), link_);
        server_ = std::make_unique<Ser2netProcess>(link_.string(), GetParam());
    }
    // A failed ASSERT here returns from this helper only; the calling test carries on with its
    // next statement.
    void Open()
    {
        ASSERT_EQ(serial_.Open(server_->Url().c_str()), 0u);
        ASSERT_EQ(serial_.Configure(19200, 8, NOPARITY, ONESTOPBIT), 0u);
        ASSERT_EQ(serial_.SetHandshaking(CSerial::EHandshakeOff), 0u);
        ASSERT_TRUE(serial_.IsNetworkPort());
    }

    // Members are destroyed in reverse order: the serial port first, then the server, then the
    // peer it serves, and last the folder that holds the link.
    TempDir dir_;
    std::filesystem::path link_;
    std::unique_ptr<PtyPeer> peer_;
    std::unique_ptr<Ser2netProcess> server_;
    CSerial serial_;
};

TEST_P(NetPort, EveryByteValueCrossesBothWaysUnchanged)
{
    // Flash data is mostly 0xFF: runs of it, and every other value, must
    // arrive as sent (in telnet mode each 0xFF goes as two on the wire).
    Serve(PtyPeer::Mode::Echo);
    Open();
    Bytes sent;
    for (int round = 0; round < 2; ++round)
        for (int value = 0; value < 256; ++value)
            sent.push_back(static_cast<std::uint8_t>(value));
    sent.insert(sent.end(), 300, 0xFF);
    // Sequences with a meaning in telnet: CR NUL, CR LF, and 0xFF followed by the codes that end
    // and begin a subnegotiation. With these the block is 2 * 256 + 300 + 8 = 820 bytes.
    sent.insert(sent.end(), {0x0D, 0x00, 0x0D, 0x0A, 0xFF, 0xF0, 0xFF, 0xFA});
    DWORD written = 0;
    ASSERT_EQ(serial_.Write(sent.data(), static_cast<DWORD>(sent.size()), &written), 0u);
    EXPECT_EQ(written, sent.size());
    ASSERT_TRUE(peer_->WaitReceived(sent.size()));
    EXPECT_EQ(peer_->Received(), sent);

    // A Read may deliver only part of the block, so the pieces are gathered until all 820 bytes
    // are in or 5 seconds are over. The buffer starts as zeros and the sent data ends in 0xFA, so
    // a missing tail cannot compare equal.
    Bytes echoed(sent.size());
    DWORD got = 0;
    std::size_t total = 0;
    const auto start = Clock::now();
    while (total < echoed.size() && MsSince(start) < 5000) {
        ASSERT_EQ(serial_.Read(echoed.data() + total, static_cast<DWORD>(echoed.size() - total), &got), 0u);
        total += got;
    }
    EXPECT_EQ(echoed, sent);
}

TEST_P(NetPort, ASilentPeerEndsABoundedReadWithinItsAllowance)
{
    Serve(PtyPeer::Mode::Silent);
    Open();
    serial_.SetReplyAllowance(200);
    EXPECT_EQ(serial_.GetReplyAllowance(), 200u);
    std::uint8_t reply[5];
    // A value Read could not return for 5 bytes, so the zero checked below must have been written
    // by the call.
    DWORD got = 99;
    const auto start = Clock::now();
    // Silence is no error: the status is 0 and only the count tells that nothing came.
    EXPECT_EQ(serial_.Read(reply, sizeof reply, &got), 0u);
    const auto took = MsSince(start);
    EXPECT_EQ(got, 0u);
    // For 5 bytes that is 10 + 5 * 10 + 200 = 260 ms; the bound leaves 10 ms of slack.
    EXPECT_GE(took, 250);   // 10 ms + 10 ms a byte, plus the allowance
    EXPECT_LT(took, 2000);
}

TEST_P(NetPort, ADroppedConnectionFailsReadsAsADeviceGone)
{
    Serve(PtyPeer::Mode::Silent);
    Open();
    server_->Stop(true);
    std::uint8_t reply[5];
    DWORD got = 0;
    const auto start = Clock::now();
    // Unlike silence, which gives status 0 and no bytes, a lost connection must show up as an
    // error status.
    EXPECT_EQ(serial_.Read(reply, sizeof reply, &got), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_LT(MsSince(start), 2000);
    const std::uint8_t request[70] = {0x7E};
    EXPECT_EQ(serial_.Write(request, sizeof request), ERROR_DEVICE_NOT_CONNECTED);
}

TEST_P(NetPort, ASpeakerOfTheOtherProtocolIsRefusedAtOpen)
{
    Serve(PtyPeer::Mode::Silent);
    // The same server, asked for with the other scheme.
    const std::string other = GetParam() == Mode::Rfc2217
                                  ? "socket://127.0.0.1:" + std::to_string(server_->Port())
                                  : "rfc2217://127.0.0.1:" + std::to_string(server_->Port());
    const auto start = Clock::now();
    // The mismatch has to be noticed while opening, in both directions, before any caller could
    // exchange data.
    EXPECT_EQ(serial_.Open(other.c_str()), ERROR_BAD_NET_RESP);
    EXPECT_LT(MsSince(start), 4000);
    EXPECT_FALSE(serial_.IsOpen());
}

// Runs each TEST_P above once per mode; the lambda supplies the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Modes, NetPort, ::testing::Values(Mode::Rfc2217, Mode::Raw),
                         [](const auto& info) { return info.param == Mode::Rfc2217 ? "Rfc2217" : "Raw"; });

// The speed set on the pty itself, as a termios constant such as B9600, not as a plain number.
speed_t SpeedOf(const PtyPeer& peer)
{
    const termios tio = peer.Line();
    return ::cfgetospeed(&tio);
}

TEST(NetPortTelnet, LineSettingsReachTheServersDeviceOnlyWhenTheyChange)
{
    TempDir dir;
    PtyPeer peer(PtyPeer::Mode::Silent);
    const auto link = std::filesystem::path(dir.Path()) / "board";
    std::filesystem::create_symlink(peer.Path(), link);
    Ser2netProcess server(link.string(), Mode::Rfc2217);
    CSerial serial;
    ASSERT_EQ(serial.Open(server.Url().c_str()), 0u);
    ASSERT_EQ(serial.Configure(9600, 8, NOPARITY, ONESTOPBIT), 0u);
    // The setting travels through the server, so it may reach the pty only after Configure has
    // returned; hence the polling.
    EXPECT_TRUE(Eventually([&] { return SpeedOf(peer) == B9600; },
                           std::chrono::seconds(3)));
    EXPECT_EQ(serial.GetBaudRate(), 9600);
    ASSERT_EQ(serial.Configure(19200, 8, NOPARITY, ONESTOPBIT), 0u);
    EXPECT_TRUE(Eventually([&] { return SpeedOf(peer) == B19200; },
                           std::chrono::seconds(3)));
    // Nothing of the settings or of a purge reaches the line as data.
    EXPECT_EQ(serial.Purge(), 0u);
    // Stray bytes would need time to arrive; without the pause the check could pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(peer.Received().empty());
}

// A listener whose queue of connections is full: further connects get no
// answer, as from a host that drops them.
class Unanswered
{
public:
    // Binding to port 0 lets the system pick a free one, and getsockname writes it back into addr,
    // which the connects below then use. Nothing ever accepts, so the fillers keep the queue
    // occupied.
    Unanswered()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        for (int i = 0; i < 2; ++i) {
            // Non-blocking, because a connect that gets no answer would otherwise hold up the
            // constructor.
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fillers_.push_back(c);
        }
        // Gives the fillers' handshakes time to finish, so that the queue is full before a test
        // connects.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~Unanswered()
    {
        for (const int c : fillers_)
            ::close(c);
        ::close(fd_);
    }
    std::uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};

TEST(NetPortOpen, FailuresOfTheConnectionAreToldApartAndBounded)
{
    // Must outlive the loop: its destructor closes the listener, and a connect would then no
    // longer go unanswered.
    Unanswered unanswered;
    struct Case
    {
        std::string name;
        DWORD status;
        std::int64_t withinMs;
    };
    // In turn: ports without a listener, over IPv4 and IPv6; a name under .invalid, a domain
    // reserved never to resolve; a host that does not answer; and a name without a port, whose
    // short limit leaves no room for waiting on a connection.
    const Case cases[] = {
        {"rfc2217://127.0.0.1:" + std::to_string(Ser2netProcess::FreePort()), ERROR_CONNECTION_REFUSED, 500},
        {"socket://[::1]:" + std::to_string(Ser2netProcess::FreePort()), ERROR_CONNECTION_REFUSED, 500},
        {"socket://no-such-host.invalid:2000", ERROR_BAD_NETPATH, 5000},
        {"rfc2217://127.0.0.1:" + std::to_string(unanswered.Port()), ERROR_SEM_TIMEOUT, 4500},
        {"rfc2217://127.0.0.1", ERROR_INVALID_NAME, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSerial serial;
        const auto start = Clock::now();
        EXPECT_EQ(serial.Open(c.name.c_str()), c.status);
        EXPECT_LT(MsSince(start), c.withinMs);
        EXPECT_FALSE(serial.IsOpen());
    }
}

} // namespace
} // namespace vetra::test
