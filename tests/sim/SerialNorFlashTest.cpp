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
    SerialNor() : rig_(ChipOptions(GetParam().id)), host_(*rig_.host), sim_(rig_.sim) {}

    std::uint8_t Status() { return host_.Command({0x05}, 1)[0]; }
    int BusyReads()
    {
        int n = 0;
        while (Status() & 0x01)
            if (++n > 50)
                throw std::runtime_error("never ready");
        return n;
    }
    void WriteEnable() { host_.Command({0x06}); }
    void Program(std::uint32_t a, const Bytes& data)
    {
        WriteEnable();
        host_.Command(SimClient::Cat(SimClient::Cat({0x02}, SimClient::Addr(a)), data));
    }
    void Erase(std::uint32_t a)
    {
        WriteEnable();
        host_.Command(SimClient::Cat({0xD8}, SimClient::Addr(a)));
    }
    Bytes Read(std::uint32_t a, std::size_t n) { return host_.Command(SimClient::Cat({0x03}, SimClient::Addr(a)), n); }

    SimRig rig_;
    SimClient& host_;
    BoardSim& sim_;
};

TEST_P(SerialNor, IdentifiesAndHasItsCapacity)
{
    std::array<std::uint8_t, 3> id{};
    ParseChipId(GetParam().id, id);
    EXPECT_EQ(host_.Command({0x9F}, 3), Bytes(id.begin(), id.end()));
    EXPECT_EQ(sim_.Capacity(), GetParam().capacity);
    EXPECT_EQ(sim_.Flash(), Bytes(GetParam().capacity, 0xFF));
}

TEST_P(SerialNor, ProgramOnlyClearsBitsAndEraseSetsTheSector)
{
    Program(0x10020, {0xF0, 0xFF, 0x0F} );
    EXPECT_GT(BusyReads(), 0) << "a page program keeps the chip busy";
    Program(0x10020, {0x3C, 0x00, 0xFF});
    BusyReads();
    EXPECT_EQ(Read(0x10020, 3), (Bytes{0x30, 0x00, 0x0F}));

    Bytes other(16, 0x00);
    Program(0x0FFF0, other);  // last bytes of the sector before
    BusyReads();
    Erase(0x1FFFF);  // any address inside the sector
    EXPECT_GT(BusyReads(), 0) << "a sector erase keeps the chip busy";
    const Bytes flash = sim_.Flash();
    EXPECT_EQ(Bytes(flash.begin() + 0x10000, flash.begin() + 0x20000), Bytes(0x10000, 0xFF));
    EXPECT_EQ(Bytes(flash.begin() + 0x0FFF0, flash.begin() + 0x10000), other);
}

TEST_P(SerialNor, ProgramWrapsInsideThePageAndKeepsTheLast256Bytes)
{
    Bytes data(32);
    for (int i = 0; i < 32; ++i)
        data[i] = std::uint8_t(i);
    Program(0x3F0, data);  // 16 bytes to the page end, 16 wrap to 0x300
    BusyReads();
    Bytes flash = sim_.Flash();
    EXPECT_EQ(Bytes(flash.begin() + 0x3F0, flash.begin() + 0x400), Bytes(data.begin(), data.begin() + 16));
    EXPECT_EQ(Bytes(flash.begin() + 0x300, flash.begin() + 0x310), Bytes(data.begin() + 16, data.end()));
    EXPECT_EQ(flash[0x400], 0xFF) << "nothing spills into the next page";

    Bytes big(300);
    for (int i = 0; i < 300; ++i)
        big[i] = std::uint8_t(i * 7 + 1);
    Program(0x500, big);
    BusyReads();
    flash = sim_.Flash();
    for (int i = 44; i < 300; ++i)  // byte i lands at offset i mod 256; bytes 0..43 were overwritten
        ASSERT_EQ(flash[0x500 + (i % 256)], big[i]) << i;
}

TEST_P(SerialNor, ReadWrapsFromTheLastByteToTheFirst)
{
    Bytes content(GetParam().capacity, 0xFF);
    content.front() = 0x22;
    content.back() = 0x11;
    sim_.SetFlash(content);
    EXPECT_EQ(Read(GetParam().capacity - 1, 2), (Bytes{0x11, 0x22}));
    EXPECT_EQ(Read(GetParam().capacity, 1), (Bytes{0x22})) << "address bits above the array are ignored";
}

TEST_P(SerialNor, WriteEnableLatchRules)
{
    // Program and erase without WEL do nothing.
    host_.Command({0x02, 0x00, 0x00, 0x00, 0x00});
    sim_.SetFlash(Bytes(256, 0x00));
    host_.Command({0xD8, 0x00, 0x00, 0x00});
    EXPECT_EQ(Status(), 0x00);
    EXPECT_EQ(Read(0, 1), (Bytes{0x00}));
    EXPECT_TRUE(rig_.SawEvent("no-wel 02"));
    EXPECT_TRUE(rig_.SawEvent("no-wel d8"));

    // WEL is set by 06 alone, cleared by 04, and a byte after the opcode spoils 06.
    WriteEnable();
    EXPECT_EQ(Status(), 0x02);
    host_.Command({0x04});
    EXPECT_EQ(Status(), 0x00);
    host_.Command({0x06, 0x00});
    EXPECT_EQ(Status(), 0x00);
    EXPECT_TRUE(rig_.SawEvent("bad-length 06 len=1"));

    // An erase with a byte too many is not executed, and keeps WEL.
    WriteEnable();
    host_.Command({0xD8, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(Status(), 0x02);
    EXPECT_EQ(Read(0, 1), (Bytes{0x00}));

    // WEL stays set while the program runs and clears when it ends.
    Program(0x100, {0x00});
    EXPECT_EQ(Status(), 0x03);
    BusyReads();
    EXPECT_EQ(Status(), 0x00);
}

TEST_P(SerialNor, BulkEraseNeedsWelAndClearsTheWholeArray)
{
    sim_.SetFlash(Bytes(GetParam().capacity, 0x00));
    host_.Command({0xC7});
    EXPECT_TRUE(rig_.SawEvent("no-wel c7"));
    WriteEnable();
    host_.Command({0xC7});
    EXPECT_GT(BusyReads(), 0) << "a bulk erase keeps the chip busy";
    EXPECT_EQ(sim_.Flash(), Bytes(GetParam().capacity, 0xFF));
}

TEST_P(SerialNor, BusyChipIgnoresEverythingButStatus)
{
    Erase(0x10000);
    const int quietErase = BusyReads();  // nothing but status reads while busy
    sim_.SetFlash(Bytes(16, 0x5A));
    Erase(0);
    sim_.ClearTrace();
    EXPECT_EQ(Read(0, 2), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(host_.Command({0x9F}, 3), (Bytes{0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(rig_.SawEvent("ignored-busy 03"));
    EXPECT_TRUE(rig_.SawEvent("ignored-busy 9f"));
    EXPECT_EQ(BusyReads(), quietErase) << "ignored commands do not count as status reads";
    EXPECT_EQ(Read(0, 2), (Bytes{0xFF, 0xFF})) << "the erase was done";
    // The status byte repeats, updated live, while the chip stays selected.
    Program(0x10, {0x00});
    EXPECT_EQ(host_.Command({0x05}, 4), (Bytes{0x03, 0x03, 0x00, 0x00}));
}

// Block protection: write status 01 (with WEL, exactly one byte) sets BP2..BP0
// and SRWD; BP = n guards the top 64 KiB << (n - 1); a program or erase there
// and a bulk erase under any BP bit are not executed; the bits survive a
// power cycle and are cleared the same way.
TEST_P(SerialNor, BlockProtectBitsGuardTheTopOfTheArray)
{
    const std::uint32_t top = GetParam().capacity - 0x10000;  // the last sector
    sim_.SetFlash(Bytes(GetParam().capacity, 0x00));

    host_.Command({0x01, 0x04});  // no WEL
    EXPECT_EQ(Status(), 0x00);
    EXPECT_TRUE(rig_.SawEvent("no-wel 01"));
    WriteEnable();
    host_.Command({0x01, 0x04, 0x00});  // a byte too many
    EXPECT_EQ(Status(), 0x02);
    EXPECT_TRUE(rig_.SawEvent("bad-length 01 len=2"));

    WriteEnable();
    host_.Command({0x01, 0xFF});  // only SRWD and BP2..BP0 are writable
    EXPECT_EQ(BusyReads(), 2);
    EXPECT_EQ(Status(), 0x9C);
    WriteEnable();
    host_.Command({0x01, 0x04});  // BP = 1: the last sector
    BusyReads();
    EXPECT_EQ(Status(), 0x04);

    Erase(top);
    EXPECT_TRUE(rig_.SawEvent("protected d8"));
    EXPECT_EQ(Status(), 0x06) << "not executed: no busy time, WEL kept";
    Program(top + 0x100, {0xFF});
    EXPECT_TRUE(rig_.SawEvent("protected 02"));
    WriteEnable();
    host_.Command({0xC7});
    EXPECT_TRUE(rig_.SawEvent("protected c7"));
    Erase(top - 0x10000);  // the sector below is not guarded
    BusyReads();
    Bytes flash = sim_.Flash();
    EXPECT_EQ(Bytes(flash.begin() + top, flash.end()), Bytes(0x10000, 0x00));
    EXPECT_EQ(Bytes(flash.begin() + top - 0x10000, flash.begin() + top), Bytes(0x10000, 0xFF));

    sim_.PowerCycle();
    host_.Begin();
    EXPECT_EQ(Status(), 0x04) << "the status bits are non-volatile";
    WriteEnable();
    host_.Command({0x01, 0x00});
    BusyReads();
    EXPECT_EQ(Status(), 0x00);
    Erase(top);
    BusyReads();
    flash = sim_.Flash();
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
        Options o = ChipOptions("20:20:15");
        o.stuckBusy = true;
        o.stuckBusyAfter = after;
        SimRig rig(o);
        SimClient& host = *rig.host;
        for (std::uint64_t op = 0; op < after; ++op) {
            host.Command({0x06});
            host.Command({0x02, 0x00, std::uint8_t(op), 0x00, 0x00});
            int busyReads = 0;
            while (host.Command({0x05}, 1)[0] & 0x01)
                ASSERT_LT(++busyReads, 10) << "operation " << op << " should end";
        }
        host.Command({0x06});
        host.Command({0x02, 0x00, 0x00, 0x00, 0x00});
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(host.Command({0x05}, 1), (Bytes{0x03}));
        rig.sim.PowerCycle();
        host.Begin();
        EXPECT_EQ(host.Command({0x05}, 1), (Bytes{0x00}));
    }
}

TEST(SerialNorTiming, RealTimingBusyLastsTheEraseTimeAndRepliesWait)
{
    Options o = ChipOptions("20:20:15");
    o.timing = Timing::Real;
    o.exchangeDelay = std::chrono::milliseconds(2);
    SimRig rig(o);
    SimClient& host = *rig.host;
    host.Command({0x06});
    host.Command({0xD8, 0x00, 0x00, 0x00});
    const auto start = std::chrono::steady_clock::now();
    int polls = 0;
    while (host.Command({0x05}, 1)[0] & 0x01)
        ASSERT_LT(++polls, 5000);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Lower bounds only: a typical sector erase is 0.6 s; each poll is 8 exchanges of at least 2 ms.
    EXPECT_GE(elapsed, std::chrono::milliseconds(500));
    EXPECT_GE(elapsed, std::chrono::milliseconds(16) * polls);
    EXPECT_GT(polls, 1);
}

} // namespace
