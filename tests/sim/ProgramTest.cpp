// The program vetra-boardsim: serves a host behind --link until SIGTERM,
// power cycles on SIGUSR1, writes --flash-out and a summary line, refuses bad
// options.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <csignal>

#include "SimClient.h"
#include "support/BoardSimProcess.h"
#include "support/TempDir.h"

using namespace vetra::simtest;
using namespace std::chrono_literals;

namespace {

using vetra::test::BoardSimProcess;
using vetra::test::TempDir;

// vetra-boardsim with exactly these arguments.
BoardSimProcess Program(std::vector<std::string> args)
{
    return BoardSimProcess(BoardSimProcess::AsGiven{std::move(args)});
}

TEST(Program, ServesBehindTheLinkUntilSigtermAndWritesTheFlash)
{
    TempDir dir;
    const std::string link = dir / "ports/COM3";
    {
        // The inner scope closes the stream, so both bytes are on disk before the simulator is
        // started and reads them.
        std::ofstream in(dir / "in.bin", std::ios::binary);
        in << "\x12\x34";
    }
    auto sim = Program({"--chip", "20:20:15", "--link", link, "--flash-in", dir / "in.bin", "--flash-out",
                        dir / "out.bin", "--trace", dir / "trace.txt"});
    // Waiting for the ready line comes first, because the link can only be resolved and opened
    // once the program has made it.
    const std::string ready = sim.Line();
    ASSERT_EQ(ready, "ready " + std::filesystem::read_symlink(link).string()) << "the device behind the link";
    EXPECT_TRUE(std::filesystem::is_character_file(link));

    // Each host closes at the end of its pass, so the second pass shows that the same link and
    // flash contents serve a later connection.
    for (int connection = 0; connection < 2; ++connection) {
        SimClient host(link);
        host.Begin();
        EXPECT_EQ(host.Command({0x03, 0x00, 0x00, 0x00}, 2), (Bytes{0x12, 0x34}));
    }
    {
        SimClient host(link);
        host.Begin();
        host.Command({0x06});
        // Programs 00 at address 1. Programming only clears bits, so 34 becomes 34 & 00 = 00,
        // while the 12 at address 0 stays. The write enable before it has to be a command of its
        // own.
        host.Command({0x02, 0x00, 0x00, 0x01, 0x00});
        host.Level(4, 1);  // reboot the FPGA (no image: fails, but counts)
    }
    sim.Signal(SIGTERM);
    // The 40 counts the requests of all three connections, so a change in how many packets
    // SimClient sends per command changes it here and in the trace check below.
    EXPECT_EQ(sim.Line(), "stopped: 40 requests served, 1 boots, last boot fail");
    EXPECT_EQ(sim.Wait(), 0);

    // The output files are read only after Wait has returned, when the program has finished
    // writing them.
    std::ifstream out(dir / "out.bin", std::ios::binary);
    const Bytes flash{std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>()};
    ASSERT_EQ(flash.size(), 2u * 1024 * 1024);
    EXPECT_EQ(flash[0], 0x12);
    EXPECT_EQ(flash[1], 0x00);
    // The input image held two bytes, so the rest of the 2 MiB array reads as erased.
    EXPECT_EQ(flash[2], 0xFF);
    std::ifstream trace(dir / "trace.txt");
    int lines = 0;
    for (std::string l; std::getline(trace, l);)
        ++lines;
    EXPECT_EQ(lines, 40);
    // is_symlink looks at the link itself, so a dangling link left behind would be noticed too.
    EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link goes with the simulator";
}

TEST(Program, SigusrOnePowerCyclesAndAppliesThePageSizeSwitch)
{
    TempDir dir;
    const std::string link = dir / "COM1";
    auto sim = Program({"--chip", "1f:23:00", "--native-pages", "--link", link});
    ASSERT_EQ(sim.Line().rfind("ready ", 0), 0u);
    SimClient host(link);
    host.Begin();
    EXPECT_EQ(host.Command({0xD7}, 1), (Bytes{0x94}));
    // This sequence selects the binary page size. Bit 0 of the D7 status shows it: 94 before, 95
    // once the power cycle has applied it.
    host.Command({0x3D, 0x2A, 0x80, 0xA6});
    sim.Signal(SIGUSR1);
    // Once the power cycle is through, SPI is closed again.
    bool cycled = false;
    // The signal is handled asynchronously, so the test polls with a one-byte SPI write. It gets
    // error flag 0 while SPI is open and a nonzero flag once the cycle has closed it. The size
    // check keeps a short reply from being indexed.
    for (int i = 0; i < 200 && !cycled; ++i) {
        const Bytes r = host.Exchange(Request(0x07, 1, 0xFF), 5);
        cycled = r.size() == 5 && r[3] != 0;
        if (!cycled)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(cycled);
    // The power cycle closed SPI, so the host must set up the bus again before the status can be
    // read.
    host.Begin();
    EXPECT_EQ(host.Command({0xD7}, 1), (Bytes{0x95}));
    sim.Signal(SIGINT);
    const std::string summary = sim.Line();
    EXPECT_EQ(summary.rfind("stopped: ", 0), 0u) << summary;
    // The number of polls varies from run to run, so only the text around the request count is
    // compared.
    EXPECT_NE(summary.find(" requests served, 0 boots"), std::string::npos) << summary;
    EXPECT_EQ(sim.Wait(), 0);
}

TEST(Program, HangupFaultAnnouncesTheNewDevice)
{
    TempDir dir;
    const std::string link = dir / "COM2";
    auto sim = Program({"--link", link, "--fault", "hangup@1"});
    const std::string first = sim.Line();
    {
        SimClient host(link);
        // Send is used without expecting an answer: request 1 triggers the hangup, and its reply
        // does not arrive.
        host.Send(Request(0x08, 1, 4, 0));
        EXPECT_TRUE(host.Receive(5, 300ms).empty());
    }
    const std::string second = sim.Line();
    ASSERT_EQ(second, "ready " + std::filesystem::read_symlink(link).string()) << "the new device behind the link";
    EXPECT_NE(second, first);
    SimClient host(link);
    host.Direction(4, 0);
    sim.Signal(SIGTERM);
    // The request that caused the hangup counts as served, and the direction request on the new
    // device is the second. With no boots, the summary ends without a last boot result.
    EXPECT_EQ(sim.Line(), "stopped: 2 requests served, 0 boots");
    EXPECT_EQ(sim.Wait(), 0);
}

// The timing options reach the board: with real timing the replies wait for
// the latency; two requests sent together are both answered, unless the board
// takes no requests in flight; then only the first is. A board that takes a
// burst answers both; --burst-us 0 is a burst of one request.
TEST(Program, TimingOptionsSetLatencyAndPipelining)
{
    const struct
    {
        std::vector<std::string> args;
        // A status reply is 5 bytes, so 10 means both requests were answered and 5 means only the
        // first was.
        std::size_t replyBytes;
        std::chrono::milliseconds atLeast;
    } cases[] = {
        {{"--timing", "real", "--delay-us", "50000", "--service-us", "100"}, 10, 50ms},
        {{"--timing", "real", "--delay-us", "50000", "--no-pipelining"}, 5, 50ms},
        {{"--timing", "real", "--delay-us", "50000", "--burst-us", "20000"}, 10, 50ms},
        {{"--timing", "real", "--delay-us", "50000", "--burst-us", "0"}, 5, 50ms},
        {{"--timing", "fast", "--no-pipelining"}, 10, 0ms},
    };
    const Bytes two = SimClient::Cat(Request(0x08, 1, 3, 0), Request(0x08, 1, 5, 0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        BoardSimProcess sim("20:20:15", "", c.args);
        SimClient host(sim.Device());
        const auto start = std::chrono::steady_clock::now();
        // A single write puts the second request on the line while the reply to the first is still
        // due.
        ASSERT_EQ(::write(host.Fd(), two.data(), two.size()), static_cast<ssize_t>(two.size()));
        EXPECT_EQ(host.Receive(c.replyBytes, 10s).size(), c.replyBytes);
        // The extra 250 ms is well beyond the 50 ms latency, so a second reply that was merely
        // late would still show up.
        if (c.replyBytes < 10) {
            EXPECT_TRUE(host.Receive(1, 250ms).empty()) << "the second request was lost";
        }
        EXPECT_GE(std::chrono::steady_clock::now() - start, c.atLeast);
    }
}

TEST(Program, RefusesBadOptions)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--chip", "20:20"}, {"--fault", "loud@3"}, {"--fault", "silent@0"}, {"--flip", "12z"},
        {"--timing", "slow"}, {"--service-us", "-1"}, {"--burst-us", "-1"}, {"--partial-ms", "-1"},
        {"--flash-in", "/nonexistent/in.bin"}, {"--bogus"},
    };
    for (const auto& args : cases) {
        auto sim = Program(args);
        // A refused option must not lead to a ready line.
        EXPECT_EQ(sim.Line(1000ms), "") << args[0];
        const int status = sim.Wait();
        EXPECT_GT(status, 0) << args[0];
        EXPECT_LT(status, 128) << args[0] << " must exit, not crash";
    }
}

} // namespace
