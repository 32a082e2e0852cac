// Serial NOR parts (20:40:11, 20:20:15) through the board: bits only clear,
// erase, page and array wrap, the write-enable latch, busy and what a busy
// chip ignores.
#include <gtest/gtest.h>

#include "SimRig.h"

using namespace vetra::sim;
using namespace vetra::simtest;

namespace {

struct NorPart
{
    const char* id;
    std::uint32_t capacity;
};

class SerialNor : public ::testing::TestWithParam<NorPart>
{
protected:
    SerialNor() : rig(chipOptions(GetParam().id)), host(*rig.host), sim(rig.sim) {}

    std::uint8_t status() { return host.command({0x05}, 1)[0]; }
    int busyReads()
    {
        int n = 0;
        while (status() & 0x01)
            if (++n > 50)
                throw std::runtime_error("never ready");
        return n;
    }
    void writeEnable() { host.command({0x06}); }
    void program(std::uint32_t a, const Bytes& data)
    {
        writeEnable();
        host.command(SimClient::cat(SimClient::cat({0x02}, SimClient::addr(a)), data));
    }
    void erase(std::uint32_t a)
    {
        writeEnable();
        host.command(SimClient::cat({0xD8}, SimClient::addr(a)));
    }
    Bytes read(std::uint32_t a, std::size_t n) { return host.command(SimClient::cat({0x03}, SimClient::addr(a)), n); }

    SimRig rig;
    SimClient& host;
    BoardSim& sim;
};

TEST_P(SerialNor, IdentifiesAndHasItsCapacity)
{
    std::array<std::uint8_t, 3> id{};
    ParseChipId(GetParam().id, id);
    EXPECT_EQ(host.command({0x9F}, 3), Bytes(id.begin(), id.end()));
    EXPECT_EQ(sim.Capacity(), GetParam().capacity);
    EXPECT_EQ(sim.Flash(), Bytes(GetParam().capacity, 0xFF));
}

TEST_P(SerialNor, ProgramOnlyClearsBitsAndEraseSetsTheSector)
{
    program(0x10020, {0xF0, 0xFF, 0x0F} );
    EXPECT_GT(busyReads(), 0) << "a page program keeps the chip busy";
    program(0x10020, {0x3C, 0x00, 0xFF});
    busyReads();
    EXPECT_EQ(read(0x10020, 3), (Bytes{0x30, 0x00, 0x0F}));

    Bytes other(16, 0x00);
    program(0x0FFF0, other);  // last bytes of the sector before
    busyReads();
    erase(0x1FFFF);  // any address inside the sector
    EXPECT_GT(busyReads(), 0) << "a sector erase keeps the chip busy";
    const Bytes flash = sim.Flash();
    EXPECT_EQ(Bytes(flash.begin() + 0x10000, flash.begin() + 0x20000), Bytes(0x10000, 0xFF));
    EXPECT_EQ(Bytes(flash.begin() + 0x0FFF0, flash.begin() + 0x10000), other);
}

TEST_P(SerialNor, ProgramWrapsInsideThePageAndKeepsTheLast256Bytes)
{
    Bytes data(32);
    for (int i = 0; i < 32; ++i)
        data[i] = std::uint8_t(i);
    program(0x3F0, data);  // 16 bytes to the page end, 16 wrap to 0x300
    busyReads();
    Bytes flash = sim.Flash();
    EXPECT_EQ(Bytes(flash.begin() + 0x3F0, flash.begin() + 0x400), Bytes(data.begin(), data.begin() + 16));
    EXPECT_EQ(Bytes(flash.begin() + 0x300, flash.begin() + 0x310), Bytes(data.begin() + 16, data.end()));
    EXPECT_EQ(flash[0x400], 0xFF) << "nothing spills into the next page";

    Bytes big(300);
    for (int i = 0; i < 300; ++i)
        big[i] = std::uint8_t(i * 7 + 1);
    program(0x500, big);
    busyReads();
    flash = sim.Flash();
    for (int i = 44; i < 300; ++i)  // byte i lands at offset i mod 256; bytes 0..43 were overwritten
        ASSERT_EQ(flash[0x500 + (i % 256)], big[i]) << i;
}

TEST_P(SerialNor, ReadWrapsFromTheLastByteToTheFirst)
{
    Bytes content(GetParam().capacity, 0xFF);
    content.front() = 0x22;
    content.back() = 0x11;
    sim.SetFlash(content);
    EXPECT_EQ(read(GetParam().capacity - 1, 2), (Bytes{0x11, 0x22}));
    EXPECT_EQ(read(GetParam().capacity, 1), (Bytes{0x22})) << "address bits above the array are ignored";
}

TEST_P(SerialNor, WriteEnableLatchRules)
{
    // Program and erase without WEL do nothing.
    host.command({0x02, 0x00, 0x00, 0x00, 0x00});
    sim.SetFlash(Bytes(256, 0x00));
    host.command({0xD8, 0x00, 0x00, 0x00});
    EXPECT_EQ(status(), 0x00);
    EXPECT_EQ(read(0, 1), (Bytes{0x00}));
    EXPECT_TRUE(rig.sawEvent("no-wel 02"));
    EXPECT_TRUE(rig.sawEvent("no-wel d8"));

    // WEL is set by 06 alone, cleared by 04, and a byte after the opcode spoils 06.
    writeEnable();
    EXPECT_EQ(status(), 0x02);
    host.command({0x04});
    EXPECT_EQ(status(), 0x00);
    host.command({0x06, 0x00});
    EXPECT_EQ(status(), 0x00);
    EXPECT_TRUE(rig.sawEvent("bad-length 06 len=1"));

    // An erase with a byte too many is not executed, and keeps WEL.
    writeEnable();
    host.command({0xD8, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(status(), 0x02);
    EXPECT_EQ(read(0, 1), (Bytes{0x00}));

    // WEL stays set while the program runs and clears when it ends.
    program(0x100, {0x00});
    EXPECT_EQ(status(), 0x03);
    busyReads();
    EXPECT_EQ(status(), 0x00);
}

TEST_P(SerialNor, BulkEraseNeedsWelAndClearsTheWholeArray)
{
    sim.SetFlash(Bytes(GetParam().capacity, 0x00));
    host.command({0xC7});
    EXPECT_TRUE(rig.sawEvent("no-wel c7"));
    writeEnable();
    host.command({0xC7});
    EXPECT_GT(busyReads(), 0) << "a bulk erase keeps the chip busy";
    EXPECT_EQ(sim.Flash(), Bytes(GetParam().capacity, 0xFF));
}

TEST_P(SerialNor, BusyChipIgnoresEverythingButStatus)
{
    erase(0x10000);
    const int quietErase = busyReads();  // nothing but status reads while busy
    sim.SetFlash(Bytes(16, 0x5A));
    erase(0);
    sim.ClearTrace();
    EXPECT_EQ(read(0, 2), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(host.command({0x9F}, 3), (Bytes{0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(rig.sawEvent("ignored-busy 03"));
    EXPECT_TRUE(rig.sawEvent("ignored-busy 9f"));
    EXPECT_EQ(busyReads(), quietErase) << "ignored commands do not count as status reads";
    EXPECT_EQ(read(0, 2), (Bytes{0xFF, 0xFF})) << "the erase was done";
    // The status byte repeats, updated live, while the chip stays selected.
    program(0x10, {0x00});
    EXPECT_EQ(host.command({0x05}, 4), (Bytes{0x03, 0x03, 0x00, 0x00}));
}

// Block protection: write status 01 (with WEL, exactly one byte) sets BP2..BP0
// and SRWD; BP = n guards the top 64 KiB << (n - 1); a program or erase there
// and a bulk erase under any BP bit are not executed; the bits survive a
// power cycle and are cleared the same way.
TEST_P(SerialNor, BlockProtectBitsGuardTheTopOfTheArray)
{
    const std::uint32_t top = GetParam().capacity - 0x10000;  // the last sector
    sim.SetFlash(Bytes(GetParam().capacity, 0x00));

    host.command({0x01, 0x04});  // no WEL
    EXPECT_EQ(status(), 0x00);
    EXPECT_TRUE(rig.sawEvent("no-wel 01"));
    writeEnable();
    host.command({0x01, 0x04, 0x00});  // a byte too many
    EXPECT_EQ(status(), 0x02);
    EXPECT_TRUE(rig.sawEvent("bad-length 01 len=2"));

    writeEnable();
    host.command({0x01, 0xFF});  // only SRWD and BP2..BP0 are writable
    EXPECT_EQ(busyReads(), 2);
    EXPECT_EQ(status(), 0x9C);
    writeEnable();
    host.command({0x01, 0x04});  // BP = 1: the last sector
    busyReads();
    EXPECT_EQ(status(), 0x04);

    erase(top);
    EXPECT_TRUE(rig.sawEvent("protected d8"));
    EXPECT_EQ(status(), 0x06) << "not executed: no busy time, WEL kept";
    program(top + 0x100, {0xFF});
    EXPECT_TRUE(rig.sawEvent("protected 02"));
    writeEnable();
    host.command({0xC7});
    EXPECT_TRUE(rig.sawEvent("protected c7"));
    erase(top - 0x10000);  // the sector below is not guarded
    busyReads();
    Bytes flash = sim.Flash();
    EXPECT_EQ(Bytes(flash.begin() + top, flash.end()), Bytes(0x10000, 0x00));
    EXPECT_EQ(Bytes(flash.begin() + top - 0x10000, flash.begin() + top), Bytes(0x10000, 0xFF));

    sim.PowerCycle();
    host.begin();
    EXPECT_EQ(status(), 0x04) << "the status bits are non-volatile";
    writeEnable();
    host.command({0x01, 0x00});
    busyReads();
    EXPECT_EQ(status(), 0x00);
    erase(top);
    busyReads();
    flash = sim.Flash();
    EXPECT_EQ(Bytes(flash.begin() + top, flash.end()), Bytes(0x10000, 0xFF));
}

INSTANTIATE_TEST_SUITE_P(Parts, SerialNor,
                         ::testing::Values(NorPart{"20:40:11", 128 * 1024}, NorPart{"20:20:15", 2 * 1024 * 1024}),
                         [](const auto& info) { return info.index == 0 ? std::string("Mbit1") : "Mbit16"; });

// Stuck from the first operation, or only after some have ended normally.
TEST(SerialNorTiming, StuckBusyNeverBecomesReadyUntilPowerCycle)
{
    for (std::uint64_t after : {0, 2}) {
        SCOPED_TRACE(after);
        Options o = chipOptions("20:20:15");
        o.stuckBusy = true;
        o.stuckBusyAfter = after;
        SimRig rig(o);
        SimClient& host = *rig.host;
        for (std::uint64_t op = 0; op < after; ++op) {
            host.command({0x06});
            host.command({0x02, 0x00, std::uint8_t(op), 0x00, 0x00});
            int busyReads = 0;
            while (host.command({0x05}, 1)[0] & 0x01)
                ASSERT_LT(++busyReads, 10) << "operation " << op << " should end";
        }
        host.command({0x06});
        host.command({0x02, 0x00, 0x00, 0x00, 0x00});
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(host.command({0x05}, 1), (Bytes{0x03}));
        rig.sim.PowerCycle();
        host.begin();
        EXPECT_EQ(host.command({0x05}, 1), (Bytes{0x00}));
    }
}

TEST(SerialNorTiming, RealTimingBusyLastsTheEraseTimeAndRepliesWait)
{
    Options o = chipOptions("20:20:15");
    o.timing = Timing::Real;
    o.exchangeDelay = std::chrono::milliseconds(2);
    SimRig rig(o);
    SimClient& host = *rig.host;
    host.command({0x06});
    host.command({0xD8, 0x00, 0x00, 0x00});
    const auto start = std::chrono::steady_clock::now();
    int polls = 0;
    while (host.command({0x05}, 1)[0] & 0x01)
        ASSERT_LT(++polls, 5000);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Lower bounds only: a typical sector erase is 0.6 s; each poll is 8 exchanges of at least 2 ms.
    EXPECT_GE(elapsed, std::chrono::milliseconds(500));
    EXPECT_GE(elapsed, std::chrono::milliseconds(16) * polls);
    EXPECT_GT(polls, 1);
}

} // namespace
