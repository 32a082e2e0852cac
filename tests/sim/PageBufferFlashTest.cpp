// Page-buffer parts (1f:23:00, 1f:26:00) through the board: status byte,
// both buffers, buffer-to-page program with and without built-in erase, page
// and block erase, what a busy chip takes,
// continuous read, both address layouts and the one-time switch to
// power-of-two pages that takes effect at the next power cycle.
#include <cstdio>

#include <gtest/gtest.h>

#include "SimRig.h"

using namespace vetra::sim;
using namespace vetra::simtest;

namespace {

// One part under test: its geometry in both page layouts, from which the tests compute addresses
// and expected bytes. The first part has 1024 pages of 256 bytes in the binary layout and 264 in
// the native one.
struct BufferPart
{
    const char* id;
    std::uint32_t pages;
    std::uint32_t binaryPage;
    std::uint32_t nativePage;
    // Width of the byte offset in a native-layout address, so page n starts at n << offsetBits. An
    // offset up to 263 needs 9 bits and one up to 527 needs 10, which leaves unused addresses
    // between pages.
    int offsetBits;
    std::uint8_t densityBits;  // status bits 5..2 in place
};

// Fixture run once for each part. Its helpers hold no state: they send single commands through the
// host they are given, and the tests build their own rigs, so buffers, cells and page layout don't
// carry over from one test to another.
class PageBuffer : public ::testing::TestWithParam<BufferPart>
{
protected:
    // Native pages hold 264 or 528 bytes, the others 256 or 512. The choice fixes how the chip
    // reads an address, so a test must form its addresses to match.
    static Options PartOptions(bool native)
    {
        Options o = ChipOptions(GetParam().id);
        o.nativePages = native;
        return o;
    }
    // The step of 13 is odd, so 256 bytes in a row are all different and a shift of less than 256
    // shows up. The pattern repeats after 256 bytes.
    static Bytes Pattern(std::size_t n, int seed)
    {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i)
            b[i] = std::uint8_t(i * 13 + seed);
        return b;
    }

    static std::uint8_t Status(SimClient& host) { return host.Command({0xD7}, 1)[0]; }
    // Polls until status bit 7 says ready and returns how many reads still found the chip busy.
    // Zero means it was ready at once, so tests that expect a busy chip check for more than zero.
    // The 51st busy read throws, so a chip that stays busy can't hang the test.
    static int BusyReads(SimClient& host)
    {
        int n = 0;
        while (!(Status(host) & 0x80))
            if (++n > 50)
                throw std::runtime_error("never ready");
        return n;
    }
    // Fills buffer 1 from the given offset and leaves the cells alone; ProgramPage then moves the
    // whole buffer into a page.
    static void BufferWrite(SimClient& host, std::uint32_t offset, const Bytes& data)
    {
        host.Command(SimClient::Cat(SimClient::Cat({0x84}, SimClient::Addr(offset)), data));
    }
    // Opcode 83 erases the page and writes buffer 1 to it. The chip is busy afterwards, so call
    // BusyReads before Read, which a busy chip would ignore.
    static void ProgramPage(SimClient& host, std::uint32_t address)
    {
        host.Command(SimClient::Cat({0x83}, SimClient::Addr(address)));
    }
    static Bytes Read(SimClient& host, std::uint32_t address, std::size_t n)
    {
        return host.Command(SimClient::Cat({0x03}, SimClient::Addr(address)), n);
    }
};

TEST_P(PageBuffer, StatusShowsDensityAndPageLayout)
{
    const BufferPart& p = GetParam();
    for (bool native : {false, true}) {
        SimRig rig(PartOptions(native));
        // For the first part this is 0x80 | 0x14 | 1 = 0x95 with binary pages and 0x94 with native
        // ones: bit 0 tells the layout.
        EXPECT_EQ(Status(*rig.host), std::uint8_t(0x80 | p.densityBits | (native ? 0 : 1))) << native;
        // Capacity counts binary pages in both layouts, so the extra bytes of native pages are not
        // in it: 1024 * 256 = 262144 for the first part.
        EXPECT_EQ(rig.sim.Capacity(), p.pages * p.binaryPage);
        std::array<std::uint8_t, 3> id{};
        ParseChipId(p.id, id);
        EXPECT_EQ(rig.host->Command({0x9F}, 3), Bytes(id.begin(), id.end()));
    }
}

TEST_P(PageBuffer, BufferToPageProgramReplacesAnUnerasedPage)
{
    const BufferPart& p = GetParam();
    SimRig rig(PartOptions(false));
    SimClient& host = *rig.host;
    // Programming alone can only clear bits, so from all zeros the pattern can appear only if the
    // command erases first.
    rig.sim.SetFlash(Bytes(rig.sim.Capacity(), 0x00));  // nothing erased
    const Bytes data = Pattern(p.binaryPage, 1);
    BufferWrite(host, 0, data);
    ProgramPage(host, 3 * p.binaryPage);
    EXPECT_GT(BusyReads(host), 0) << "a buffer-to-page program keeps the chip busy";
    const Bytes flash = rig.sim.Flash();
    EXPECT_EQ(Bytes(flash.begin() + 3 * p.binaryPage, flash.begin() + 4 * p.binaryPage), data);
    EXPECT_EQ(flash[3 * p.binaryPage - 1], 0x00);
    EXPECT_EQ(flash[4 * p.binaryPage], 0x00);

    // The buffer wraps inside itself, and keeps its content for the next program.
    BufferWrite(host, p.binaryPage - 2, {0xA1, 0xA2, 0xA3, 0xA4});
    ProgramPage(host, 5 * p.binaryPage);
    BusyReads(host);
    // Only four bytes were sent, so the rest must still be the first pattern. With 256-byte pages
    // the write starts at 254: A1 and A2 land at 254 and 255, A3 and A4 at 0 and 1.
    Bytes expect = data;
    expect[p.binaryPage - 2] = 0xA1;
    expect[p.binaryPage - 1] = 0xA2;
    expect[0] = 0xA3;
    expect[1] = 0xA4;
    EXPECT_EQ(Read(host, 5 * p.binaryPage, p.binaryPage), expect);
}

TEST_P(PageBuffer, BlockEraseClearsTheEightPagesHoldingTheAddress)
{
    const BufferPart& p = GetParam();
    SimRig rig(PartOptions(false));
    SimClient& host = *rig.host;
    rig.sim.SetFlash(Bytes(rig.sim.Capacity(), 0x00));
    host.Command(SimClient::Cat({0x50}, SimClient::Addr(13 * p.binaryPage + 7)));  // page 13: block 8..15
    rig.sim.ClearTrace();
    // Page 0 lies outside the erased block and holds 00, so FF here can't be its content.
    EXPECT_EQ(Read(host, 0, 2), (Bytes{0xFF, 0xFF})) << "a busy chip ignores the read";
    EXPECT_TRUE(rig.SawEvent("ignored-busy 03"));
    EXPECT_GT(BusyReads(host), 0) << "a block erase keeps the chip busy";
    const Bytes flash = rig.sim.Flash();
    // The pages on both sides of each block edge: 7 and 16 must stay as they were.
    for (std::uint32_t page : {7u, 8u, 15u, 16u}) {
        const bool erased = page >= 8 && page <= 15;
        const Bytes expect(p.binaryPage, erased ? 0xFF : 0x00);
        EXPECT_EQ(Bytes(flash.begin() + page * p.binaryPage, flash.begin() + (page + 1) * p.binaryPage), expect)
            << page;
    }
    // An erase with a byte too many does nothing.
    host.Command(SimClient::Cat(SimClient::Cat({0x50}, SimClient::Addr(0)), {0x00}));
    // Ready on the first status read, so no erase began.
    EXPECT_EQ(Status(host) & 0x80, 0x80);
    EXPECT_EQ(Read(host, 0, 1), (Bytes{0x00}));
}

TEST_P(PageBuffer, ReadRunsAcrossPagesAndWrapsAtTheEnd)
{
    const BufferPart& p = GetParam();
    SimRig rig(PartOptions(false));
    const Bytes content = Pattern(rig.sim.Capacity(), 5);
    rig.sim.SetFlash(content);
    // With 256-byte pages this reads 253 to 258, three bytes from each of two pages.
    EXPECT_EQ(Read(*rig.host, p.binaryPage - 3, 6), Bytes(content.begin() + p.binaryPage - 3,
                                                         content.begin() + p.binaryPage + 3));
    const Bytes wrap = Read(*rig.host, rig.sim.Capacity() - 2, 4);
    EXPECT_EQ(wrap, (Bytes{content[content.size() - 2], content.back(), content[0], content[1]}));
}

TEST_P(PageBuffer, NativeLayoutAddressesPageAndOffsetAndHasTheExtraBytes)
{
    const BufferPart& p = GetParam();
    SimRig rig(PartOptions(true));
    SimClient& host = *rig.host;
    const Bytes data = Pattern(p.nativePage, 9);
    BufferWrite(host, 0, data);
    // Page 5 is at 5 << 9 = 0xA00 on the first part and 5 << 10 = 0x1400 on the second.
    const std::uint32_t page5 = 5u << p.offsetBits;
    ProgramPage(host, page5);
    BusyReads(host);
    // The host view shows the first binaryPage bytes of the 264/528-byte page.
    const Bytes flash = rig.sim.Flash();
    EXPECT_EQ(Bytes(flash.begin() + 5 * p.binaryPage, flash.begin() + 6 * p.binaryPage),
              Bytes(data.begin(), data.begin() + p.binaryPage));
    // Reading from offset nativePage-4 gives the page's extra bytes, then page 6.
    const Bytes tail = Read(host, page5 | (p.nativePage - 4), 6);
    // On the first part the read starts at offset 260, so four bytes finish the page and the fifth
    // is the first of page 6, which was never programmed.
    EXPECT_EQ(Bytes(tail.begin(), tail.begin() + 4), Bytes(data.end() - 4, data.end()));
    EXPECT_EQ(tail[4], 0xFF);
    // A byte address is no page address in this layout: 5 * binaryPage is page 2 or 2.5 pages in.
    EXPECT_NE(Read(host, 5 * p.binaryPage, 4), Bytes(data.begin(), data.begin() + 4));
}

TEST_P(PageBuffer, PowerOfTwoSwitchTakesEffectAfterPowerCycle)
{
    const BufferPart& p = GetParam();
    SimRig rig(PartOptions(true));
    SimClient& host = *rig.host;
    Bytes content(rig.sim.Capacity(), 0xFF);
    content[p.binaryPage] = 0x11;  // host view: page 1, offset 0
    rig.sim.SetFlash(content);

    // The last byte alone tells this from the real switch below; the next test shows that it
    // changes nothing.
    host.Command({0x3D, 0x2A, 0x80, 0xA7});  // not the switch
    host.Command({0x3D, 0x2A, 0x80, 0xA6});
    BusyReads(host);
    EXPECT_EQ(Status(host) & 0x01, 0) << "still the factory layout until power returns";
    EXPECT_EQ(Read(host, 1u << p.offsetBits, 1), (Bytes{0x11}));

    rig.sim.PowerCycle();
    // The power cycle also closes the SPI port, so the host has to begin again before its next
    // command.
    EXPECT_FALSE(rig.sim.SpiOpen());
    host.Begin();
    EXPECT_EQ(Status(host) & 0x01, 1);
    // The same cell as before under a new address: page 1 was at 1 << offsetBits and is now at
    // binaryPage.
    EXPECT_EQ(Read(host, p.binaryPage, 1), (Bytes{0x11}));
    EXPECT_EQ(rig.sim.Flash(), content) << "a power cycle keeps the cells";
}

TEST_P(PageBuffer, PowerCycleWithoutTheSwitchKeepsTheFactoryLayout)
{
    SimRig rig(PartOptions(true));
    rig.host->Command({0x3D, 0x2A, 0x80, 0xA7});
    rig.sim.PowerCycle();
    rig.host->Begin();
    EXPECT_EQ(Status(*rig.host) & 0x01, 0);
}

// Program without erase (88 / 89) only clears bits, each from its own buffer;
// with erase (83 / 86) the page becomes the buffer; page erase (81) clears
// one page. The page starts as `before`, each buffer holds its own pattern.
struct PageCommandCase
{
    const char* what;
    std::uint8_t op;
    std::uint8_t before;     // every byte of the page before the command
    int buffer;              // 1 or 2: whose pattern the page is built from; 0: none
    bool andWithPage;        // page AND buffer (no erase) rather than the buffer itself
};

TEST_P(PageBuffer, PageCommandsTakeTheirBufferAndKeepTheirBitRules)
{
    const BufferPart& p = GetParam();
    const PageCommandCase cases[] = {
        {"83 buffer 1 with erase", 0x83, 0x00, 1, false},
        {"86 buffer 2 with erase", 0x86, 0x00, 2, false},
        {"88 buffer 1 onto erased", 0x88, 0xFF, 1, true},
        {"89 buffer 2 onto erased", 0x89, 0xFF, 2, true},
        {"88 cannot set bits", 0x88, 0x0F, 1, true},
        {"89 cannot set bits", 0x89, 0xF0, 2, true},
        {"81 page erase", 0x81, 0x00, 0, false},
    };
    for (const PageCommandCase& c : cases) {
        SimRig rig(PartOptions(false));
        SimClient& host = *rig.host;
        const std::uint32_t page = 6 * p.binaryPage;
        rig.sim.SetFlash(Bytes(rig.sim.Capacity(), c.before));
        // The seeds differ by 76, so the two patterns differ at every index and a page built from
        // the wrong buffer can't pass.
        const Bytes one = Pattern(p.binaryPage, 1), two = Pattern(p.binaryPage, 77);
        host.Command(SimClient::Cat(SimClient::Cat({0x84}, SimClient::Addr(0)), one));
        host.Command(SimClient::Cat(SimClient::Cat({0x87}, SimClient::Addr(0)), two));
        host.Command(SimClient::Cat({c.op}, SimClient::Addr(page)));
        EXPECT_GT(BusyReads(host), 0) << c.what;
        Bytes expect(p.binaryPage, 0xFF);
        if (c.buffer != 0) {
            expect = c.buffer == 1 ? one : two;
            // Without erase, a bit that is 0 in the page stays 0. With 0x0F before, the third
            // pattern byte 0x1B becomes 0x0B.
            if (c.andWithPage)
                for (std::uint8_t& b : expect)
                    b &= c.before;
        }
        EXPECT_EQ(Read(host, page, p.binaryPage), expect) << c.what;
        const Bytes flash = rig.sim.Flash();
        EXPECT_EQ(flash[page - 1], c.before) << c.what << ": the page before is untouched";
        EXPECT_EQ(flash[page + p.binaryPage], c.before) << c.what << ": the page after is untouched";
    }
}

// While busy the chip takes its status read and a write to a buffer the
// running operation does not use; everything else is ignored.
struct BusyCase
{
    const char* what;
    Bytes start;            // the command that makes the chip busy (page 2, block 0)
    std::uint8_t whileBusy; // opcode sent while busy
    bool taken;
};

TEST_P(PageBuffer, WhileBusyOnlyStatusAndAFreeBufferAreTaken)
{
    const BufferPart& p = GetParam();
    const Bytes page2 = SimClient::Addr(2 * p.binaryPage);
    // Every starting command addresses page 2; for the programs the buffers' content doesn't
    // matter, as only the busy state is tested.
    const auto with = [&](std::uint8_t op) { return SimClient::Cat({op}, page2); };
    const BusyCase cases[] = {
        {"buffer 2 written while buffer 1 programs", with(0x88), 0x87, true},
        {"buffer 1 written while buffer 1 programs", with(0x88), 0x84, false},
        {"buffer 1 written while buffer 2 programs", with(0x89), 0x84, true},
        {"buffer 2 written while buffer 2 programs", with(0x89), 0x87, false},
        {"buffer 2 written while buffer 1 programs with erase", with(0x83), 0x87, true},
        {"buffer 1 written while a block erases", with(0x50), 0x84, true},
        {"buffer 2 written while a page erases", with(0x81), 0x87, true},
        {"read while a program runs", with(0x88), 0x03, false},
        {"program while a program runs", with(0x88), 0x89, false},
        {"page erase while a block erases", with(0x50), 0x81, false},
        {"block erase while a page erases", with(0x81), 0x50, false},
    };
    for (const BusyCase& c : cases) {
        SimRig rig(PartOptions(false));
        SimClient& host = *rig.host;
        host.Command(c.start);
        // Drops the starting command's entries, so an ignored-busy event can come only from the
        // command sent next.
        rig.sim.ClearTrace();
        host.Command(SimClient::Cat(SimClient::Cat({c.whileBusy}, SimClient::Addr(0)), {0x5A}));
        char ignored[24];
        std::snprintf(ignored, sizeof ignored, "ignored-busy %02x", c.whileBusy);
        // Checks both ways: a refused command must leave the event and an accepted one must not.
        EXPECT_EQ(rig.SawEvent(ignored), !c.taken) << c.what;
        // Shows that the command really met a busy chip. Otherwise a buffer write might have been
        // taken simply because the operation was over.
        EXPECT_GT(BusyReads(host), 0) << c.what << ": the chip was still busy";
    }
}

// Test names go by position: the first part is Mbit2 and any other Mbit16. A third part would need
// a name of its own, since GoogleTest wants them unique.
INSTANTIATE_TEST_SUITE_P(Parts, PageBuffer,
                         ::testing::Values(BufferPart{"1f:23:00", 1024, 256, 264, 9, 0x14},
                                           BufferPart{"1f:26:00", 4096, 512, 528, 10, 0x2C}),
                         [](const auto& info) { return info.index == 0 ? std::string("Mbit2") : "Mbit16"; });

// Chips known by their id alone: both status opcodes and the read give FF, and the capacity is 0,
// so there are no cells to load or compare.
TEST(OtherChips, AnswerTheirIdentificationAndNothingElse)
{
    for (const char* id : {"ff:ff:ff", "c2:20:17"}) {
        SimRig rig(ChipOptions(id));
        SimClient& host = *rig.host;
        std::array<std::uint8_t, 3> bytes{};
        ParseChipId(id, bytes);
        EXPECT_EQ(host.Command({0x9F}, 3), Bytes(bytes.begin(), bytes.end())) << id;
        EXPECT_EQ(host.Command({0x05}, 1), (Bytes{0xFF})) << id;
        EXPECT_EQ(host.Command({0xD7}, 1), (Bytes{0xFF})) << id;
        EXPECT_EQ(host.Command({0x03, 0, 0, 0}, 2), (Bytes{0xFF, 0xFF})) << id;
        EXPECT_EQ(rig.sim.Capacity(), 0u);
    }
}

} // namespace
