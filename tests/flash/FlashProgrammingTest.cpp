// Programming and verification against the simulated board: whole images on
// each listed part, what the chip executed, and the edge cases of image size
// and comparison. (The board commands of each flash operation are pinned in
// FlashAccessTest.)
#include "FlashTestSupport.h"

namespace vetra::test {
namespace {

std::size_t PagesOf(std::size_t size, std::size_t page) { return (size + page - 1) / page; }

// What VerifyFlash did on the board: one read of size bytes from address 0,
// the FPGA still held, chip select and pins 3 and 0 left as outputs.
void ExpectReadBack(BoardAndConfig& bc, std::size_t size)
{
    const auto reads = ExecutedOps(bc.board->Trace(), "03");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].address, 0u);
    EXPECT_EQ(reads[0].length, long(size));
    EXPECT_TRUE(bc.board->Pin(4).output);
    EXPECT_FALSE(bc.board->Pin(4).level);
    for (int pin : {2, 3, 0})
        EXPECT_TRUE(bc.board->Pin(pin).output) << "pin " << pin;
}

// Where the image goes, per part.
struct PartCase
{
    const char* name;
    ChipId chip;
    std::int32_t type;
    std::uint32_t page;
};

std::vector<PartCase> Parts()
{
    return {
        {"Serial128K", kChip128K, 1, 256},
        {"Buffer256K", kChipBuf256K, 2, 256},
        {"Buffer2M", kChipBuf2M, 2, 512},
        {"Serial2M", kChip2M, 3, 256},
    };
}

const PartCase& Part(const ChipId& chip)
{
    static const std::vector<PartCase> kParts = Parts();
    for (const auto& part : kParts)
        if (part.chip == chip)
            return part;
    throw std::logic_error("no such part");
}

// The erase commands a run must execute for an image of this size.
std::vector<std::uint32_t> ExpectedErase(const PartCase& part, std::size_t imageSize)
{
    switch (part.type) {
    case 1: return {0x000000, 0x010000};
    case 2: return part.page == 256 ? Steps(0, 2048, 30) : Steps(0, 4096, 15);
    default: return Steps(0, 0x10000, imageSize / 0x10000 + 1);
    }
}

struct ImageCase
{
    ChipId chip;
    const char* image;  // test data file, or nullptr for a pattern of patternSize bytes
    std::size_t patternSize;
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << ChipName(c.chip) << (c.image ? std::string(" ") + c.image : " pattern"); }

class ProgramAndVerify : public ::testing::TestWithParam<ImageCase>
{
};

TEST_P(ProgramAndVerify, FlashHoldsTheImageAndTheChipDidWhatThePartNeeds)
{
    const ImageCase& c = GetParam();
    const PartCase& part = Part(c.chip);
    const auto image = c.image ? ReadTestFile(c.image) : PatternImage(c.patternSize, 3);
    ASSERT_FALSE(image.empty());

    BoardAndConfig bc(ChipOptions(c.chip));
    bc.SetImage(image);
    ASSERT_EQ(bc.config.ConfigureBoard(1), 0u) << DescribeTail(bc.board->Trace());
    EXPECT_EQ(bc.FlashPrefix(image.size()), image);
    EXPECT_EQ(bc.config.m_flashId, PackFlashId(c.chip.data()));
    EXPECT_EQ(bc.config.m_flashType, part.type);

    // The run holds the FPGA, opens the SPI master and identifies the chip
    // first, and releases the flash lines in their order last.
    const auto trace = bc.board->Trace();
    const auto commands = Commands(trace);
    EXPECT_EQ(Head(commands, kRunStart), kRunStart);
    EXPECT_EQ(Tail(commands, kRunEnd), kRunEnd);

    // Erase first, then every page of the image once, whole, in order.
    const std::string eraseOp = part.type == 2 ? "50" : "d8";
    const std::string writeOp = part.type == 2 ? "83" : "02";
    const auto erased = ExecutedOps(trace, eraseOp);
    EXPECT_EQ(Addresses(erased), ExpectedErase(part, image.size()));
    const auto written = ExecutedOps(trace, writeOp);
    EXPECT_EQ(Addresses(written), Steps(0, part.page, PagesOf(image.size(), part.page)));
    const auto both = ExecutedOps(trace, eraseOp + " " + writeOp);
    EXPECT_TRUE(std::all_of(both.begin(), both.begin() + std::ptrdiff_t(erased.size()),
                            [&](const Executed& e) { return e.op == eraseOp; }));
    for (const auto& page : ExecutedOps(trace, "02 84"))
        ASSERT_EQ(page.length, long(part.page)) << "page data at " << page.address;
    for (const auto& entry : trace)
        for (const auto& event : entry.events)
            ASSERT_TRUE(event.rfind("ignored-busy", 0) != 0 && event.rfind("no-wel", 0) != 0)
                << event << " at request " << entry.index;

    bc.board->ClearTrace();
    EXPECT_EQ(bc.config.VerifyFlash(1), 0u);
    ExpectReadBack(bc, image.size());
}

INSTANTIATE_TEST_SUITE_P(
    Parts, ProgramAndVerify,
    ::testing::Values(ImageCase{kChip2M, "knightrider.bit", 0}, ImageCase{kChipBuf2M, "knightrider.bit", 0},
                      ImageCase{kChip128K, nullptr, 100 * 1024}, ImageCase{kChipBuf256K, nullptr, 100 * 1024}),
    [](const auto& info) { return std::string(Part(info.param.chip).name); });

TEST(ProgramEdgeCases, EmptyImageStillErasesAndWritesNothing)
{
    for (const auto& part : Parts()) {
        SCOPED_TRACE(part.name);
        BoardAndConfig bc(ChipOptions(part.chip));
        bc.SetImage({});
        ASSERT_EQ(bc.config.ConfigureBoard(1), 0u) << DescribeTail(bc.board->Trace());
        const auto trace = bc.board->Trace();
        EXPECT_EQ(Addresses(ExecutedOps(trace, "d8 50")), ExpectedErase(part, 0));
        EXPECT_TRUE(ExecutedOps(trace, "02 84 83").empty());

        bc.board->ClearTrace();
        EXPECT_EQ(bc.config.VerifyFlash(1), 0u);
        ExpectReadBack(bc, 0);
    }
}

// An image of 300 bytes after a longer one was loaded: whole pages go out, the
// bytes past the image come from the buffer, and only 300 bytes are compared
// (a bad flash byte past the image does not matter).
TEST(ProgramEdgeCases, LastPageCarriesTheBufferButOnlyTheImageIsCompared)
{
    for (const ChipId& chip : {kChip128K, kChipBuf2M}) {
        const PartCase& part = Part(chip);
        SCOPED_TRACE(part.name);
        sim::Options options = ChipOptions(chip);
        options.flips = {400};
        BoardAndConfig bc(options);
        const auto earlier = PatternImage(4096, 9);
        bc.SetImage(earlier);
        bc.config.m_imageSize = 300;

        ASSERT_EQ(bc.config.ConfigureBoard(1), 0u) << DescribeTail(bc.board->Trace());
        const std::size_t written = 512;  // two 256-byte pages or one of 512
        EXPECT_EQ(Addresses(ExecutedOps(bc.board->Trace(), "02 83")), Steps(0, part.page, written / part.page));
        EXPECT_EQ(bc.FlashPrefix(written), std::vector<std::uint8_t>(earlier.begin(), earlier.begin() + written));

        bc.board->ClearTrace();
        EXPECT_EQ(bc.config.VerifyFlash(1), 0u);
        ExpectReadBack(bc, 300);
    }
}

// 65,536 bytes end exactly on a sector boundary; the sector after it is
// erased as well, with a progress step for each sector.
TEST(ProgramEdgeCases, ImageEndingOnASectorBoundaryErasesOneSectorMore)
{
    BoardAndConfig bc(ChipOptions(kChip2M));
    bc.SetImage(PatternImage(65536, 4));
    ASSERT_EQ(bc.config.ConfigureBoard(1), 0u) << DescribeTail(bc.board->Trace());
    EXPECT_EQ(Addresses(ExecutedOps(bc.board->Trace(), "d8")), (std::vector<std::uint32_t>{0x000000, 0x010000}));
    const std::vector<std::string> erasePhase{"log Erasing flash sectors", "range 131071", "progress 0", "yield",
                                              "progress 65536", "yield", "log Programming flash", "range 65536"};
    ASSERT_GE(bc.config.calls.size(), erasePhase.size());
    EXPECT_EQ(std::vector<std::string>(bc.config.calls.begin(), bc.config.calls.begin() + erasePhase.size()),
              erasePhase);
    EXPECT_EQ(bc.config.VerifyFlash(1), 0u);
}

// The largest image fills a 2 MiB part to its last byte. (The page-buffer
// part: it needs half the exchanges of the serial one.)
TEST(ProgramEdgeCases, ImageAsLargeAsTheBufferFillsTheWholePart)
{
    sim::Options options = ChipOptions(kChipBuf2M);
    options.traceLimit = 1000;  // the end of the run is enough
    BoardAndConfig bc(options);
    const auto image = PatternImage(kImageBufferSize, 5);
    bc.SetImage(image);
    ASSERT_EQ(bc.config.ConfigureBoard(1), 0u) << DescribeTail(bc.board->Trace());
    const auto written = ExecutedOps(bc.board->Trace(), "83");
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back().address, kImageBufferSize - 512) << "last page";
    EXPECT_EQ(bc.board->Flash(), image);
    EXPECT_EQ(bc.config.VerifyFlash(1), 0u);
}

// An image size beyond the image buffer (m_imageSize is public) is taken as
// the buffer's size, by the run as by VerifyFlash: the writing phase's range
// shows the length used. The chip hangs on its first page program, which ends
// the run there with the timeout.
TEST(ProgramEdgeCases, ImageSizeBeyondTheBufferIsTakenAsTheBuffer)
{
    sim::Options options = ChipOptions(kChipBuf2M);
    options.stuckBusy = true;
    options.stuckBusyAfter = std::uint64_t(FindFlashChip(kChipBuf2M.data())->eraseBlockCount);
    BoardAndConfig bc(options);
    bc.SetImage(PatternImage(1024, 11));
    bc.config.m_imageSize = kImageBufferSize + 512;
    bc.config.m_link.waitLimits.bufferProgramMs = 0;

    EXPECT_EQ(bc.config.ConfigureBoard(1), kStatusTimeout);
    EXPECT_EQ(CountOf(bc.config.calls, "range " + std::to_string(kImageBufferSize)), 1u);
    EXPECT_EQ(CountOf(bc.config.calls, "range " + std::to_string(kImageBufferSize + 512)), 0u);
}

// The first differing byte decides, compared as unsigned bytes: image 0x80
// against flash 0x7F is 1, image 0x7F against 0x80 is -1.
TEST(VerifyResult, FirstDifferenceDecidesTheSign)
{
    struct Case
    {
        std::uint8_t at10, at20;  // image bytes at 10 and 20; the flash reads both inverted
        std::uint32_t result;
    } cases[] = {
        {0x80, 0x00, 1},
        {0x7F, 0xFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.at10));
        sim::Options options = ChipOptions(kChip2M);
        options.flips = {10, 20};
        BoardAndConfig bc(options);
        auto image = PatternImage(1000, 6);
        image[10] = c.at10;
        image[20] = c.at20;
        bc.SetImage(image);
        ASSERT_EQ(bc.config.ConfigureBoard(1), 0u) << DescribeTail(bc.board->Trace());
        EXPECT_EQ(bc.board->Flash()[10], c.at10) << "flash itself is right";
        EXPECT_EQ(bc.config.VerifyFlash(1), c.result);
    }
}

TEST(VerifyResult, UnknownFlashTypeIsRefusedWithoutTouchingTheBoard)
{
    BoardAndConfig bc(ChipOptions(kChip2M));
    bc.SetImage(PatternImage(100));
    bc.config.m_flashType = 4;
    EXPECT_EQ(bc.config.VerifyFlash(1), kStatusUnknownFlash);
    EXPECT_EQ(bc.board->RequestsServed(), 0u);
}

} // namespace
} // namespace vetra::test
