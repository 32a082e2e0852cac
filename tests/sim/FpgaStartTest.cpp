// The FPGA's start from a flash that holds a MultiBoot header, an update
// image and a golden one: which image starts, for update and golden images
// whole, missing, cut short, with their sync word out of reach or read with
// an opcode the flash does not take, on a serial and a page-buffer part.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "bitstream/MultiBootHeader.h"
#include "support/TestParts.h"
#include "SimRig.h"

using namespace vetra::sim;
using namespace vetra::simtest;
namespace bs = vetra::bitstream;

namespace {

Bytes Bitstream()
{
    std::ifstream in(std::string(VETRA_TESTDATA_DIR) + "/knightrider.bit", std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {file.begin() + vetra::test::kKnightriderHeaderBytes, file.end()};
}

// The last boot event of the trace.
std::string LastBootEvent(const BoardSim& sim)
{
    std::string last;
    for (const TraceEntry& entry : sim.Trace())
        for (const std::string& event : entry.events)
            if (event.rfind("boot ", 0) == 0)
                last = event;
    return last;
}

constexpr std::uint32_t kUpdateAt = 0x010000;
constexpr std::uint32_t kGoldenAt = 0x180000;

enum class Slot
{
    Whole,
    Erased,
    CutShort,       // its first half written, the rest erased
    SyncTooLate,    // 66 bytes of padding in front of its bitstream
    EndErased,      // everything before its DESYNC write
};

void Place(Bytes& flash, std::uint32_t at, Slot slot, const Bytes& image)
{
    Bytes data = image;
    switch (slot) {
    case Slot::Whole:
        break;
    case Slot::Erased:
        data.clear();
        break;
    case Slot::CutShort:
        data.resize(image.size() / 2);
        break;
    case Slot::SyncTooLate:
        data.insert(data.begin(), 66 - 16, 0xFF);  // the bitstream brings 16 dummy bytes of its own
        break;
    case Slot::EndErased: {
        const std::uint8_t desync[] = {0x30, 0xA1, 0x00, 0x0D};
        data.erase(std::find_end(data.begin(), data.end(), std::begin(desync), std::end(desync)), data.end());
        break;
    }
    }
    std::copy(data.begin(), data.end(), flash.begin() + at);
}

} // namespace

TEST(FpgaStart, FromTheUpdateImageOrTheGoldenOneAfterFallback)
{
    struct Case
    {
        const char* what;
        Slot update, golden;
        std::uint8_t opcode;  // in GENERAL2 and 4
        FpgaBoot boot;
    };
    const Case cases[] = {
        {"both whole", Slot::Whole, Slot::Whole, 0x03, FpgaBoot::Update},
        {"both whole, fast read", Slot::Whole, Slot::Whole, 0x0B, FpgaBoot::Update},
        {"update whole, golden erased", Slot::Whole, Slot::Erased, 0x03, FpgaBoot::Update},
        {"update erased", Slot::Erased, Slot::Whole, 0x03, FpgaBoot::GoldenAfterFallback},
        {"update cut short", Slot::CutShort, Slot::Whole, 0x03, FpgaBoot::GoldenAfterFallback},
        {"update without its end", Slot::EndErased, Slot::Whole, 0x0B, FpgaBoot::GoldenAfterFallback},
        {"update's sync word too late", Slot::SyncTooLate, Slot::Whole, 0x03, FpgaBoot::GoldenAfterFallback},
        {"update erased, golden cut short", Slot::Erased, Slot::CutShort, 0x03, FpgaBoot::Failed},
        {"both cut short", Slot::CutShort, Slot::EndErased, 0x03, FpgaBoot::Failed},
        {"update and golden erased", Slot::Erased, Slot::Erased, 0x03, FpgaBoot::Failed},
    };
    const Bytes image = Bitstream();
    for (const char* chip : {"20:20:15", "1f:26:00"}) {
        SimRig rig(ChipOptions(chip));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(chip) + ": " + c.what);
            Bytes flash(rig.sim.Capacity(), 0xFF);
            const Bytes header = bs::BuildMultiBootHeader(kUpdateAt, kGoldenAt, c.opcode);
            std::copy(header.begin(), header.end(), flash.begin());
            Place(flash, kUpdateAt, c.update, image);
            Place(flash, kGoldenAt, c.golden, image);
            rig.sim.SetFlash(flash);
            rig.sim.ClearTrace();
            rig.host->Direction(4, 0);
            rig.host->Level(4, 0);
            rig.host->Level(4, 1);
            EXPECT_EQ(rig.sim.LastBoot(), c.boot);
            EXPECT_EQ(LastBootEvent(rig.sim), BootReport(c.boot));
            EXPECT_EQ(rig.sim.LastBootOk(), c.boot != FpgaBoot::Failed);
        }
    }
}

TEST(FpgaStart, HeaderRegistersDecideWhereItGoes)
{
    const Bytes image = Bitstream();
    SimRig rig(ChipOptions("20:20:15"));
    const auto boot = [&](const Bytes& header) {
        Bytes flash(rig.sim.Capacity(), 0xFF);
        std::copy(header.begin(), header.end(), flash.begin());
        Place(flash, kUpdateAt, Slot::Whole, image);
        rig.sim.SetFlash(flash);
        rig.host->Direction(4, 0);
        rig.host->Level(4, 0);
        rig.host->Level(4, 1);
        return rig.sim.LastBoot();
    };
    // The header's own address decides: an update address one unit off finds erased flash, and
    // the fallback to the same image's address succeeds.
    EXPECT_EQ(boot(bs::BuildMultiBootHeader(kUpdateAt, 0x020000)), FpgaBoot::Update);
    EXPECT_EQ(boot(bs::BuildMultiBootHeader(0x020000, kUpdateAt)), FpgaBoot::GoldenAfterFallback);
    // A read opcode the flash does not take reads nothing there.
    Bytes quad = bs::BuildMultiBootHeader(kUpdateAt, kUpdateAt);
    quad[14] = 0x6B;  // GENERAL2's opcode byte
    EXPECT_EQ(boot(quad), FpgaBoot::GoldenAfterFallback);
    // A header without GENERAL3/4 falls back to address 0, where IPROG is now ignored and
    // nothing follows the header.
    Bytes noGolden = bs::BuildMultiBootHeader(0x020000, 0);
    noGolden.erase(noGolden.begin() + 16, noGolden.begin() + 24);
    EXPECT_EQ(boot(noGolden), FpgaBoot::Failed);
    // The same bitstream at 0 without a header: a plain start, as before.
    EXPECT_EQ(boot(Bytes(image.begin(), image.begin() + 64)), FpgaBoot::Plain);
}
