// The board around the flash: FPGA boot detection, injected faults, flipped
// bytes, power cycles, the trace and the flash content files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <poll.h>

#include "support/SimulatedBoard.h"
#include "support/TempDir.h"
#include "SimRig.h"

using namespace vetra::sim;
using namespace vetra::simtest;
using namespace std::chrono_literals;

namespace {

using vetra::test::SimulatedBoard;
using vetra::test::TempDir;

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void RebootFpga(SimClient& host)
{
    host.Direction(4, 0);
    host.Level(4, 0);
    host.Level(4, 1);
}

// A flash command stays in progress across requests for as long as chip
// select stays low, as on the real parts: opcode, address and data may share
// one SPIWrite; the status byte repeats, updated live, over separate one-byte
// reads; a 0x03 read continues across 32-byte reads and page boundaries.
TEST(Selection, CommandContinuesAcrossRequestsWhileSelected)
{
    const struct
    {
        const char* id;
        std::uint8_t statusOp;
        bool serial;
        std::uint32_t page;
    } parts[] = {{"20:40:11", 0x05, true, 256},
                 {"20:20:15", 0x05, true, 256},
                 {"1f:23:00", 0xD7, false, 256},
                 {"1f:26:00", 0xD7, false, 512}};
    for (const auto& part : parts) {
        SCOPED_TRACE(part.id);
        SimRig rig(ChipOptions(part.id));
        SimClient& host = *rig.host;
        Bytes data(part.page);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = std::uint8_t(i * 7 + 3);

        // Page 1: opcode, address and the first data bytes in one write.
        if (part.serial)
            host.Command({0x06});
        host.Deselect();
        host.Select();
        host.Write(SimClient::Cat(SimClient::Cat({std::uint8_t(part.serial ? 0x02 : 0x84)},
                                                 SimClient::Addr(part.serial ? part.page : 0)),
                                  data));
        host.Deselect();
        if (!part.serial)
            host.Command(SimClient::Cat({0x83}, SimClient::Addr(part.page)));

        // One status opcode, then one-byte reads: busy, then ready for good.
        host.Select();
        host.Write({part.statusOp});
        std::string states;
        for (int i = 0; i < 6; ++i) {
            const std::uint8_t status = host.Read(1)[0];
            const bool ready = part.serial ? (status & 0x01) == 0 : (status & 0x80) != 0;
            states += ready ? 'R' : 'B';
        }
        host.Deselect();
        EXPECT_EQ(states, "BBRRRR");

        // Across the end of page 0 into page 1, in 32-byte reads.
        host.Select();
        host.Write(SimClient::Cat({0x03}, SimClient::Addr(part.page - 40)));
        const Bytes got = host.Read(100);
        host.Deselect();
        Bytes expected(100, 0xFF);
        std::copy(data.begin(), data.begin() + 60, expected.begin() + 40);
        EXPECT_EQ(got, expected);
    }
}

TEST(Fpga, BootsWhenTheSyncWordStartsWithinTheFirst64Bytes)
{
    const Bytes sync{0xAA, 0x99, 0x55, 0x66};
    struct Case { const char* what; int offset; bool ok; };
    const Case cases[] = {{"at 0", 0, true}, {"at 63", 63, true}, {"at 64", 64, false}, {"absent", -1, false}};
    SimRig rig(ChipOptions("20:20:15"));
    int boots = 0;
    for (const Case& c : cases) {
        Bytes content(256, 0xFF);
        if (c.offset >= 0)
            std::copy(sync.begin(), sync.end(), content.begin() + c.offset);
        rig.sim.SetFlash(content);
        RebootFpga(*rig.host);
        EXPECT_EQ(rig.sim.Boots(), ++boots) << c.what;
        EXPECT_EQ(rig.sim.LastBootOk(), c.ok) << c.what;
    }
    EXPECT_TRUE(rig.SawEvent("boot ok"));
    EXPECT_TRUE(rig.SawEvent("boot fail"));

    // Only a rise starts it: driving the line high again does nothing; releasing a low line does.
    rig.host->Level(4, 1);
    EXPECT_EQ(rig.sim.Boots(), boots);
    rig.host->Level(4, 0);
    rig.host->Direction(4, 1);
    EXPECT_EQ(rig.sim.Boots(), boots + 1);
}

TEST(Fpga, FailsWithoutAnswerFromTheFlash)
{
    Bytes content(64, 0xFF);
    content[0] = 0xAA, content[1] = 0x99, content[2] = 0x55, content[3] = 0x66;

    SimRig noChip(ChipOptions("ff:ff:ff"));
    RebootFpga(*noChip.host);
    EXPECT_EQ(noChip.sim.Boots(), 1);
    EXPECT_FALSE(noChip.sim.LastBootOk());

    SimRig busy(ChipOptions("20:20:15"));
    busy.sim.SetFlash(content);
    busy.host->Command({0x06});
    busy.host->Command({0x02, 0x01, 0x00, 0x00, 0x00});  // the chip is busy programming
    RebootFpga(*busy.host);
    EXPECT_FALSE(busy.sim.LastBootOk());

    Options o = ChipOptions("20:20:15");
    o.flips = {2};
    SimRig flipped(o);
    flipped.sim.SetFlash(content);
    RebootFpga(*flipped.host);
    EXPECT_FALSE(flipped.sim.LastBootOk()) << "the FPGA reads the flipped byte too";
}

TEST(Faults, SpoilOnlyTheReplyOfTheirRequest)
{
    Options o = ChipOptions("20:20:15");
    o.faults = {{FaultKind::Silent, 2}, {FaultKind::ErrFlag, 3}, {FaultKind::ErrFlag, 4},
                {FaultKind::BadMark, 5}, {FaultKind::Short, 6}};
    SimulatedBoard board(o);
    BoardSim& sim = board.Sim();
    SimClient host(board.ComPath());
    struct Case { const char* what; Bytes req; std::size_t replySize; Bytes reply; };
    const Case cases[] = {
        {"1 normal", Request(0x08, 1, 4, 0), 5, {0x7E, 0x00, 0x08, 0x00, 0x00}},
        {"2 silent", Request(0x09, 1, 4, 0), 5, {}},
        {"3 errflag, status", Request(0x00, 1, 2), 5, {0x7E, 0x00, 0x00, 0x01, 0x00}},
        {"4 errflag, data", Request(0x02, 1, 2), 8, {0x7E, 0x00, 0x02, 0x02, 0x00, 0x00, 0xFF, 0xFF}},
        {"5 badmark", Request(0x08, 1, 2, 0), 5, {0x7F, 0x00, 0x08, 0x00, 0x00}},
        {"6 short", Request(0x02, 1, 4), 10, {0x7E, 0x01, 0x02}},
        {"7 normal", Request(0x09, 1, 2, 0), 5, {0x7E, 0x00, 0x09, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        host.Send(c.req);
        EXPECT_EQ(host.Receive(c.reply.size(), 10s), c.reply) << c.what;
        // Where less than a whole reply comes, wait long enough for more to show.
        if (c.reply.size() < c.replySize) {
            EXPECT_TRUE(host.Receive(1, 300ms).empty()) << c.what;
        }
    }
    // The faulty requests were carried out all the same.
    EXPECT_TRUE(sim.Pin(4).output);
    EXPECT_FALSE(sim.Pin(4).level);
    EXPECT_TRUE(sim.SpiOpen());
    EXPECT_FALSE(sim.Pin(2).level);
    const auto trace = sim.Trace();
    ASSERT_EQ(trace.size(), 7u);
    EXPECT_TRUE(trace[1].reply.empty());
    EXPECT_EQ(trace[1].events.back(), "fault silent");
    EXPECT_EQ(trace[5].events.back(), "fault short");
    EXPECT_EQ(trace[5].reply, (Bytes{0x7E, 0x01, 0x02}));
}

TEST(Faults, HangupClosesThePtyAndServesOnAFreshOneBehindTheLink)
{
    Options o = ChipOptions("20:20:15");
    o.faults = {{FaultKind::Hangup, 2}};
    std::mutex mu;
    std::string announced;
    o.onNewDevice = [&](const std::string& device) {
        std::lock_guard<std::mutex> g(mu);
        announced = device;
    };
    vetra::test::SimulatedBoard board(o);
    const std::string first = std::filesystem::read_symlink(board.ComPath());
    {
        SimClient host(board.ComPath());
        host.Direction(4, 0);
        host.Send(Request(0x09, 1, 4, 0));
        // The host's side hangs up: poll reports it and nothing more arrives.
        pollfd p{host.Fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 2000), 1);
        EXPECT_TRUE(p.revents & (POLLHUP | POLLERR));
        std::uint8_t b;
        EXPECT_LE(::read(host.Fd(), &b, 1), 0);
    }
    // The link points at the new device by the time the host sees the hang-up.
    const std::string second = std::filesystem::read_symlink(board.ComPath());
    EXPECT_NE(second, first);
    auto announcedNow = [&] {
        std::lock_guard<std::mutex> g(mu);
        return announced;
    };
    for (int i = 0; i < 200 && announcedNow().empty(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(announcedNow(), second);
    SimClient again(board.ComPath());
    again.Level(3, 0);
    EXPECT_EQ(board->RequestsServed(), 3u);
    EXPECT_TRUE(board->Pin(4).output) << "board state outlives the link";
    EXPECT_TRUE(board->Pin(4).level) << "the hung-up request was not carried out";
    const auto trace = board->Trace();
    EXPECT_TRUE(trace[1].reply.empty());
    EXPECT_EQ(trace[1].events, (std::vector<std::string>{"fault hangup"}));
}

TEST(Flips, InvertAReadButNotTheCell)
{
    Options o = ChipOptions("1f:26:00");
    o.flips = {0x1001};
    SimRig rig(o);
    Bytes content(0x1004, 0x00);
    content[0x1001] = 0x5A;
    rig.sim.SetFlash(content);
    EXPECT_EQ(rig.host->Command({0x03, 0x00, 0x10, 0x00}, 3), (Bytes{0x00, 0xA5, 0x00}));
    EXPECT_EQ(rig.sim.Flash()[0x1001], 0x5A);
}

// A flip-once byte misreads on its first read only, on either part kind.
TEST(Flips, OnceInvertsTheFirstReadOnly)
{
    for (const char* id : {"20:20:15", "1f:26:00"}) {
        SCOPED_TRACE(id);
        Options o = ChipOptions(id);
        o.flipsOnce = {0x1001};
        SimRig rig(o);
        Bytes content(0x1004, 0x00);
        content[0x1001] = 0x5A;
        rig.sim.SetFlash(content);
        EXPECT_EQ(rig.sim.OnceFlipsRead(), 0u);
        EXPECT_EQ(rig.host->Command({0x03, 0x00, 0x10, 0x00}, 3), (Bytes{0x00, 0xA5, 0x00}));
        EXPECT_EQ(rig.host->Command({0x03, 0x00, 0x10, 0x00}, 3), (Bytes{0x00, 0x5A, 0x00}));
        EXPECT_EQ(rig.sim.OnceFlipsRead(), 1u);
        EXPECT_EQ(rig.sim.Flash()[0x1001], 0x5A);
    }
}

TEST(PowerCycle, RequestedAsynchronouslyResetsLinesAndSpi)
{
    SimRig rig(ChipOptions("20:20:15"));
    rig.host->Select();
    rig.sim.RequestPowerCycle();
    // Carried out by the serving thread before the next request.
    const Bytes r = rig.host->Exchange(Request(0x07, 1, 0x9F), 5);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_NE(r[3], 0x00) << "SPI is closed after a power cycle";
    EXPECT_FALSE(rig.sim.Pin(2).output);
    EXPECT_EQ(rig.sim.Trace().back().events, (std::vector<std::string>{"power-cycle"}));
}

TEST(Trace, WritesOneLinePerRequestAndKeepsTheLatestInMemory)
{
    TempDir dir;
    Options o = ChipOptions("20:20:15");
    o.traceFile = dir / "trace.txt";
    o.traceLimit = 3;
    {
        SimRig rig(o);
        SimClient& host = *rig.host;  // 3 requests so far
        EXPECT_EQ(host.Command({0x9F}, 3), (Bytes{0x20, 0x20, 0x15}));  // 8 more
        const auto trace = rig.sim.Trace();
        ASSERT_EQ(trace.size(), 3u);
        EXPECT_EQ(trace.front().index, 9u);
        EXPECT_EQ(trace.back().events, (std::vector<std::string>{"deselect", "exec 9f addr=000000 len=3"}));
        rig.sim.ClearTrace();
        EXPECT_TRUE(rig.sim.Trace().empty());
        rig.sim.Stop();
    }
    std::ifstream in(dir / "trace.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "1 7e080104" + std::string(132, '0') + " 7e00080000");
    EXPECT_EQ(lines[6], "7 7e090102" + std::string(132, '0') + " 7e00090000 select");
    EXPECT_EQ(lines[8], "9 7e020103" + std::string(132, '0') + " 7e0102030000202015");
}

TEST(FlashFiles, LoadedAtStartAndWrittenOnStop)
{
    TempDir dir;
    const Bytes image{0x01, 0x02, 0x03, 0x04, 0x05};
    std::ofstream(dir / "in.bin", std::ios::binary).write(reinterpret_cast<const char*>(image.data()), 5);
    Options o = ChipOptions("1f:23:00");
    o.flashIn = dir / "in.bin";
    o.flashOut = dir / "out.bin";
    {
        BoardSim sim(o);
        Bytes expect(256 * 1024, 0xFF);
        std::copy(image.begin(), image.end(), expect.begin());
        EXPECT_EQ(sim.Flash(), expect);
        sim.Start();
        expect[10] = 0x00;
        sim.SetFlash(expect);
        sim.Stop();
        sim.Stop();
        EXPECT_EQ(ReadFile(dir / "out.bin"), expect);
    }

    std::ofstream(dir / "big.bin", std::ios::binary) << std::string(256 * 1024 + 1, 'x');
    Options big = ChipOptions("1f:23:00");
    big.flashIn = dir / "big.bin";
    EXPECT_THROW(BoardSim{big}, std::runtime_error);
    Options missing = ChipOptions("20:20:15");
    missing.flashIn = dir / "none.bin";
    EXPECT_THROW(BoardSim{missing}, std::runtime_error);
    Options flip = ChipOptions("20:40:11");
    flip.flips = {128 * 1024};
    EXPECT_THROW(BoardSim{flip}, std::runtime_error);
}

} // namespace
