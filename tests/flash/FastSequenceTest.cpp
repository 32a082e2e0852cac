// The fast command sequence (FlashSequence::Fast): the same flash content as
// the default sequence for every part and image size, one request at a time
// and with requests in flight, the commands it sends,
// flash that held something before, and a page-buffer chip in its factory
// page layout. Its faults and stuck waits are in FlashFailureTest.cpp.
#include <optional>

#include "FlashTestSupport.h"
#include "board/RequestWindow.h"
#include "flash/FlashVerify.h"
#include "support/TestParts.h"

namespace vetra::test {
namespace {

constexpr std::size_t kWholeBuffer = 2 * 1024 * 1024;

std::vector<std::uint8_t> Lx9Bitstream()
{
    // knightrider.bit without its 96-byte header: the raw bitstream.
    const auto file = ReadTestFile("knightrider.bit");
    return std::vector<std::uint8_t>(file.end() - kKnightriderBitstreamBytes, file.end());
}

struct ContentCase
{
    ChipId chip;
    std::size_t size;  // bytes of a pattern image, unless lx9
    bool lx9;          // the LX9 bitstream of the test data
};

void PrintTo(const ContentCase& c, std::ostream* os)
{
    *os << ChipName(c.chip) << " " << (c.lx9 ? std::string("LX9") : std::to_string(c.size));
}

std::vector<ContentCase> ContentCases()
{
    std::vector<ContentCase> cases;
    for (const ChipId& chip : {kChip128K, kChipBuf256K, kChipBuf2M, kChip2M}) {
        const std::uint32_t capacity = TestPartOf(chip).capacity;
        for (std::size_t size : {0, 1, 255, 256, 257, 0x10000, 0x10001})
            cases.push_back({chip, size, false});
        if (capacity >= kKnightriderBitstreamBytes)
            cases.push_back({chip, 0, true});
        if (capacity >= kWholeBuffer)
            cases.push_back({chip, kWholeBuffer, false});
    }
    return cases;
}

// Programs and verifies with the sequence; returns the whole flash.
std::vector<std::uint8_t> ProgramWith(FlashSequence sequence, const ChipId& chip,
                                      const std::vector<std::uint8_t>& image, int requestsInFlight = 1)
{
    BoardAndConfig bc(ChipOptions(chip));
    bc.config.m_link.sequence = sequence;
    bc.config.m_link.requests.inFlight = requestsInFlight;
    bc.SetImage(image);
    // The buffer past the image is what the last page carries: not zero here.
    std::fill(bc.config.m_imageBuffer + image.size(),
              bc.config.m_imageBuffer + std::min<std::size_t>(image.size() + 4096, kImageBufferSize),
              std::uint8_t{0xA5});
    EXPECT_EQ(bc.config.ConfigureBoard(1), 0u) << DescribeTail(bc.board->Trace());
    EXPECT_EQ(bc.config.VerifyFlash(1), 0u) << DescribeTail(bc.board->Trace());
    for (const auto& entry : bc.board->Trace())
        for (const auto& event : entry.events)
            EXPECT_TRUE(event.rfind("ignored-busy", 0) != 0 && event.rfind("no-wel", 0) != 0 &&
                        event.rfind("bad-length", 0) != 0 && event.rfind("unknown", 0) != 0)
                << event << " at request " << entry.index;
    return bc.board->Flash();
}

class FastContent : public ::testing::TestWithParam<ContentCase>
{
};

TEST_P(FastContent, FlashEndsAsWithTheDefaultSequence)
{
    const ContentCase& c = GetParam();
    const auto image = c.lx9 ? Lx9Bitstream() : PatternImage(c.size, 5);
    // An image as large as the part leaves the image in the whole flash with
    // the default sequence (ProgramEdgeCases): no need to run it again.
    const auto standard = image.size() == TestPartOf(c.chip).capacity
                              ? image
                              : ProgramWith(FlashSequence::Default, c.chip, image);
    for (int requestsInFlight : {1, 8}) {
        SCOPED_TRACE("requests in flight: " + std::to_string(requestsInFlight));
        const auto fast = ProgramWith(FlashSequence::Fast, c.chip, image, requestsInFlight);
        ASSERT_EQ(fast.size(), standard.size());
        const std::int64_t at = FirstDifference(fast.data(), standard.data(), std::uint32_t(fast.size()));
        EXPECT_EQ(at, -1) << "first difference at " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, FastContent, ::testing::ValuesIn(ContentCases()), [](const auto& info) {
    const ContentCase& c = info.param;
    return ChipName(c.chip) + "_" + (c.lx9 ? std::string("LX9") : std::to_string(c.size));
});

// The commands of a fast run on an erased flash, per part: its start (the
// lines taken for reading, then the first look at the first unit), page 1
// right behind a run of status reads, and the read-back.
struct ShapeCase
{
    ChipId chip;
    std::string beforeRead;  // after the identification, before the lines are taken
    std::string secondPage;  // page 1 behind the status reads that cover page 0's program
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << ChipName(c.chip); }

const std::string kFastRunStart = "D4=0 V4=0 OPEN D2=0 V2=1 V2=0 W:9F R3 V2=1";
const std::string kFastTakeLines = "D4=0 V4=0 D2=0 D3=0 D0=0 V2=1";
const std::string kFastFirstLook = "V2=0 W4 R32 R32 R32 R32 R32 R32 R32 R32 V2=1";
const std::string kFastWriteEnable = "V2=0 W:06 V2=1";
const std::string kFastSerialPage = kFastWriteEnable + " V2=0 W64 W64 W64 W64 W4 V2=1";

std::vector<ShapeCase> ShapeCases()
{
    return {
        {kChip128K, "", "R1 V2=1 " + kFastSerialPage},
        {kChip2M, "", "R1 V2=1 " + kFastSerialPage},
        // The layout check first; page 1 goes into the second buffer while
        // page 0 programs, then is programmed without the built-in erase.
        {kChipBuf256K, "V2=0 W:D7 R1 V2=1 ", "V2=0 W64 W64 W64 W64 W4 V2=1 V2=0 W:D7 R1"},
        {kChipBuf2M, "V2=0 W:D7 R1 V2=1 ", "V2=0 W64 W64 W64 W64 W64 W64 W64 W64 W4 V2=1 V2=0 W:D7 R1"},
    };
}

class FastCommands : public ::testing::TestWithParam<ShapeCase>
{
};

TEST_P(FastCommands, ChipSelectSetOnceHeaderWithDataWaitWhileSelected)
{
    const ShapeCase& c = GetParam();
    BoardAndConfig bc(ChipOptions(c.chip));
    bc.config.m_link.sequence = FlashSequence::Fast;
    const auto image = PatternImage(70000, 6);  // two sectors, several pages
    bc.SetImage(image);
    ASSERT_EQ(bc.config.ConfigureBoard(1), 0u) << DescribeTail(bc.board->Trace());
    const auto trace = bc.board->Trace();
    const auto commands = Commands(trace);
    const std::string start = kFastRunStart + " " + c.beforeRead + kFastTakeLines + " " + kFastFirstLook;
    EXPECT_EQ(Head(commands, start), start);
    EXPECT_NE(Find(commands, c.secondPage), std::string::npos) << "page 1 behind the status reads";
    EXPECT_EQ(Tail(commands, kRunEnd), kRunEnd);
    EXPECT_EQ(CountOf(commands, "D2=0"), 2u) << "chip select's direction set by the bus, then with the lines";
    EXPECT_TRUE(ExecutedOps(trace, "d8 50").empty()) << "an erased flash is not erased";

    // The opcode and address ride in the first write of each command.
    const auto written = ExecutedOps(trace, "02 88 89");
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written[1].address, TestPartOf(c.chip).pageSize);
    for (const auto& toBuffer : ExecutedOps(trace, "84 87"))
        EXPECT_EQ(toBuffer.address, 0u) << "buffer offset";

    bc.board->ClearTrace();
    ASSERT_EQ(bc.config.VerifyFlash(1), 0u);
    // One read command per 64 KiB.
    std::string readBack = "D4=0 V4=0 D2=0 D3=0 D0=0 V2=1";
    for (std::size_t done = 0; done < image.size(); done += 32) {
        if (done % 0x10000 == 0)
            readBack += std::string(done ? " V2=1" : "") + " V2=0 W4";
        readBack += " R" + std::to_string(std::min<std::size_t>(32, image.size() - done));
    }
    EXPECT_EQ(Join(Commands(bc.board->Trace())), readBack + " V2=1");
}

INSTANTIATE_TEST_SUITE_P(Parts, FastCommands, ::testing::ValuesIn(ShapeCases()),
                         [](const auto& info) { return ChipName(info.param.chip); });

// The callbacks of a fast run, per part, as a front end sees them: the
// part's phase lines, a range per phase (the erase pass in the units the
// default sequence counts), the line on what was skipped, progress and a
// yield as each batch of pages is confirmed (repeats shown once), the read-back's progress;
// the erase pass and the read-back show progress also on the part whose row
// has no erase line and no read-back progress in the default sequence.
TEST(FastProgress, PhasesAsTheFrontEndsShowThem)
{
    // The three pages are one batch: counted once the board confirmed them all.
    const std::vector<std::string> pages256 = {"range 600", "progress 0", "progress 600", "yield"};
    std::vector<std::string> readBack = {"range 600"};
    for (int piece = 1; piece <= 19; ++piece) {
        readBack.push_back("progress " + std::to_string(32 * piece));
        readBack.push_back("yield");
    }
    const auto cat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::string sector = "log the sector was erased already";
    const std::string block = "log the block was erased already";
    const struct
    {
        ChipId chip;
        std::vector<std::string> program;
        std::vector<std::string> verify;
    } cases[] = {
        {kChip128K, cat({"range 768", "progress 0", "progress 768", "yield", sector}, pages256), readBack},
        {kChip2M,
         cat({"log Erasing flash sectors", "range 768", "progress 0", "progress 768", "yield", sector,
              "log Programming flash"},
             pages256),
         readBack},
        {kChipBuf256K,
         cat({"log Erasing onboard flash...", "range 1", "progress 0", "progress 1", "yield", block,
              "log Programming onboard flash..."},
             pages256),
         readBack},
        {kChipBuf2M,
         {"log Erasing onboard flash...", "range 1", "progress 0", "progress 1", "yield", block,
          "log Programming onboard flash...", "range 600", "progress 0", "progress 600", "yield"},
         readBack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ChipName(c.chip));
        BoardAndConfig bc(ChipOptions(c.chip));
        bc.config.m_link.sequence = FlashSequence::Fast;
        bc.SetImage(PatternImage(600, 4));
        ASSERT_EQ(bc.config.ConfigureBoard(1), 0u);
        EXPECT_EQ(CollapsePolls(bc.config.calls), c.program);
        bc.config.Clear();
        ASSERT_EQ(bc.config.VerifyFlash(1), 0u);
        EXPECT_EQ(bc.config.calls, c.verify);
    }
}

// Flash that held something: what the image covers is replaced (erased as
// far as it needs), what lies beyond the last erased sector or block
// keeps its bytes.
TEST(FastOverOldContent, ImageReplacesWhatItCoversTheRestIsKept)
{
    for (const ChipId& chip : {kChip128K, kChipBuf256K, kChipBuf2M, kChip2M}) {
        SCOPED_TRACE(ChipName(chip));
        const TestPart& part = TestPartOf(chip);
        BoardAndConfig bc(ChipOptions(chip));
        const auto old = PatternImage(part.capacity, 9);
        bc.board->SetFlash(old);
        bc.config.m_link.sequence = FlashSequence::Fast;
        const auto image = PatternImage(70000, 7);
        bc.SetImage(image);
        ASSERT_EQ(bc.config.ConfigureBoard(1), 0u) << DescribeTail(bc.board->Trace());
        EXPECT_EQ(bc.config.VerifyFlash(1), 0u);
        const std::size_t unit = part.eraseUnit;
        const std::size_t touched = (image.size() + unit - 1) / unit * unit;
        const auto flash = bc.board->Flash();
        EXPECT_TRUE(std::equal(flash.begin() + std::ptrdiff_t(touched), flash.end(),
                               old.begin() + std::ptrdiff_t(touched)))
            << "beyond " << touched;
    }
}

// What the flash holds before decides what the fast sequence sends: units
// holding the image are neither erased nor written (nor read back), units
// erased where they differ are not erased, only differing pages are written;
// the line says what was skipped, and the flash ends equal to the image. A
// unit that starts erased is taken for erased without reading the rest; where
// it was not, the read-back finds it out and the unit is erased and written
// again.
TEST(FastStartingContent, ErasesAndWritesOnlyWhatDiffers)
{
    constexpr std::size_t kImage = 70000, kDone = 40000;  // kDone: bytes a cut-short run had written
    constexpr std::size_t kErasedStart = 1024;
    enum class Before { Erased, Same, Old, HalfDone, OneBitSet, ErasedAtStart };
    const struct
    {
        const char* what;
        Before before;
    } cases[] = {{"erased", Before::Erased},
                 {"the image already there", Before::Same},
                 {"old content", Before::Old},
                 {"a run cut short", Before::HalfDone},
                 {"the image with one bit to set", Before::OneBitSet},
                 {"each unit erased only at its start", Before::ErasedAtStart}};
    for (const ChipId& chip : {kChip2M, kChipBuf2M}) {
        const TestPart& part = TestPartOf(chip);
        const std::size_t unit = part.eraseUnit, page = part.pageSize;
        const std::size_t units = (kImage + unit - 1) / unit, pages = (kImage + page - 1) / page;
        for (const auto& c : cases) {
            SCOPED_TRACE(ChipName(chip) + ", " + c.what);
            const auto image = PatternImage(kImage, 3);
            std::vector<std::uint8_t> flash(part.capacity, 0xFF);
            std::size_t held = 0, unerased = units, erases = 0, written = pages;
            std::size_t rewritten = 0;  // units the read-back found wrongly taken for erased
            switch (c.before) {
            case Before::Erased:
                break;
            case Before::Same:
                std::copy(image.begin(), image.end(), flash.begin());
                held = units, unerased = 0, written = 0;
                break;
            case Before::Old:
                std::fill(flash.begin(), flash.end(), 0x00);
                unerased = 0, erases = units;
                break;
            case Before::HalfDone:
                std::copy(image.begin(), image.begin() + kDone, flash.begin());
                held = kDone / unit, unerased = units - held, written = pages - kDone / page;
                break;
            case Before::OneBitSet:
                std::copy(image.begin(), image.end(), flash.begin());
                ASSERT_NE(image[100], 0);
                flash[100] = std::uint8_t(image[100] & (image[100] - 1));  // its lowest 1 bit cleared
                held = units - 1, unerased = 0, erases = 1, written = unit / page;
                break;
            case Before::ErasedAtStart:
                std::fill(flash.begin(), flash.end(), 0x00);
                // Rewritten: the units with image bytes past their erased start.
                for (std::size_t at = 0; at < flash.size(); at += unit) {
                    std::fill_n(flash.begin() + std::ptrdiff_t(at), kErasedStart, std::uint8_t{0xFF});
                    rewritten += at < kImage && kImage - at > kErasedStart;
                }
                break;
            }
            BoardAndConfig bc(ChipOptions(chip));
            bc.board->SetFlash(flash);
            bc.config.m_link.sequence = FlashSequence::Fast;
            bc.SetImage(image);
            ASSERT_EQ(bc.config.ConfigureBoard(1), 0u) << DescribeTail(bc.board->Trace());
            const std::string unitName = part.eraseUnitName;
            // The line on what was skipped, none when every unit was erased and written.
            const std::string of = " of " + std::to_string(units) + " " + part.eraseUnitName + "s";
            const std::string all = (units == 2 ? "both" : "all " + std::to_string(units)) + " " + part.eraseUnitName + "s";
            std::string line;
            if (held == units)
                line = all + " already held the image; nothing written";
            else if (unerased == units)
                line = all + " were erased already";
            else if (held > 0 && unerased > 0)
                line = std::to_string(held) + of + " already held the image, " + std::to_string(unerased) +
                       (unerased == 1 ? " was" : " were") + " erased already";
            else if (held > 0)
                line = std::to_string(held) + of + " already held the image";
            else if (unerased > 0)
                line = std::to_string(unerased) + of + (unerased == 1 ? " was" : " were") + " erased already";
            const auto skipLine = std::find_if(bc.config.calls.begin(), bc.config.calls.end(), [](const std::string& call) {
                return call.rfind("log ", 0) == 0 && call.find(" already") != std::string::npos;
            });
            if (line.empty())
                EXPECT_EQ(skipLine, bc.config.calls.end()) << *skipLine;
            else
                EXPECT_TRUE(skipLine != bc.config.calls.end() && *skipLine == "log " + line) << line;
            EXPECT_EQ(ExecutedOps(bc.board->Trace(), "d8 50").size(), erases);
            EXPECT_EQ(ExecutedOps(bc.board->Trace(), "02 83 88 89").size(), written);
            bc.board->ClearTrace();
            ASSERT_EQ(bc.config.VerifyFlash(1), 0u);
            const auto reads = ExecutedOps(bc.board->Trace(), "03");
            EXPECT_EQ(reads.empty(), held == units) << "the read-back skips only what was found there";
            EXPECT_EQ(ExecutedOps(bc.board->Trace(), "d8 50").size(), rewritten);
            const auto wrongGuess = std::count_if(bc.config.calls.begin(), bc.config.calls.end(), [&](const std::string& call) {
                return call.rfind("log the " + unitName + " at 0x", 0) == 0 &&
                       call.find(" was not erased past its first bytes: writing it again") != std::string::npos;
            });
            EXPECT_EQ(std::size_t(wrongGuess), rewritten);
            const auto after = bc.board->Flash();
            EXPECT_TRUE(std::equal(image.begin(), image.end(), after.begin()));
        }
    }
}

// Pages whose program command may have come while the chip was still busy
// with the one before (the run of status reads before it ended busy) are
// written again: on a page-buffer part read back first and written without an
// erase where each byte is right or erased, with the built-in erase where a
// stale buffer was programmed; on a serial part (where the command was
// ignored) sent once more the batched way. A board that works through the
// status reads faster than the chip programs makes such pages common, in
// every batch of an image of many batches (the batches go out back to back).
TEST(FastLatePages, WrittenAgainAndTheFlashEndsRight)
{
    struct Case
    {
        ChipId chip;
        std::size_t pageSize;
        const char* programOps;
    };
    const Case cases[] = {
        {kChipBuf2M, 512, "88 89 83 86"},
        {kChip2M, 256, "02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.programOps);
        sim::Options options = ChipOptions(c.chip);
        options.timing = sim::Timing::Real;
        options.exchangeDelay = std::chrono::microseconds(0);
        options.serviceTime = std::chrono::microseconds(20);
        BoardAndConfig bc(options);
        bc.config.m_link.sequence = FlashSequence::Fast;
        bc.config.m_link.requests.inFlight = 8;
        const auto image = PatternImage(100000, 4);
        bc.SetImage(image);
        ASSERT_EQ(bc.config.ConfigureBoard(1), 0u) << DescribeTail(bc.board->Trace());
        // How many pages came late depends on the machine's pace; the flash
        // must end right whatever it was.
        const std::size_t pages = (image.size() + c.pageSize - 1) / c.pageSize;
        const std::size_t programs = ExecutedOps(bc.board->Trace(), c.programOps).size();
        EXPECT_GE(programs, pages);
        ::testing::Test::RecordProperty("pages_written_again", int(programs - pages));
        ASSERT_EQ(bc.config.VerifyFlash(1), 0u);
        EXPECT_EQ(bc.FlashPrefix(image.size()), image);
    }
}

// A page-buffer chip in its factory layout: switched, the user asked to
// power cycle, nothing erased or written; after the power cycle the run
// succeeds. A layout check that fails asks for a power cycle too.
TEST(FastFactoryPageLayout, PowerCycleRequestAsWithTheDefaultSequence)
{
    const std::string powerCycle = "log Please power cycle the board and try reconfiguring";
    {
        sim::Options options = ChipOptions(kChipBuf2M);
        options.nativePages = true;
        BoardAndConfig bc(options);
        bc.config.m_link.sequence = FlashSequence::Fast;
        const auto image = PatternImage(5000, 8);
        bc.SetImage(image);
        const auto before = bc.board->Flash();
        EXPECT_EQ(bc.config.ConfigureBoard(1), 0u);
        EXPECT_EQ(bc.config.calls, std::vector<std::string>{powerCycle});
        EXPECT_TRUE(bc.config.m_lastRun.powerCycleNeeded);
        EXPECT_EQ(ExecutedOps(bc.board->Trace(), "3d").size(), 1u) << "page size switched";
        EXPECT_TRUE(ExecutedOps(bc.board->Trace(), "50 84 83").empty());
        EXPECT_EQ(bc.board->Flash(), before);
        EXPECT_EQ(Tail(Commands(bc.board->Trace()), kRunEnd), kRunEnd) << "lines released";

        bc.board->PowerCycle();
        bc.config.Clear();
        EXPECT_EQ(bc.config.ConfigureBoard(1), 0u);
        EXPECT_EQ(CountOf(bc.config.calls, powerCycle), 0u);
        EXPECT_FALSE(bc.config.m_lastRun.powerCycleNeeded);
        EXPECT_EQ(bc.config.VerifyFlash(1), 0u);
        EXPECT_EQ(bc.FlashPrefix(image.size()), image);
    }
    {
        const std::string upToStatusByte = kFastRunStart + " V2=0 W:D7 R1";
        sim::Options options = ChipOptions(kChipBuf256K);
        options.faults.push_back({sim::FaultKind::ErrFlag, Words(upToStatusByte).size()});
        BoardAndConfig bc(options);
        bc.config.m_link.sequence = FlashSequence::Fast;
        bc.SetImage(PatternImage(700, 10));
        const auto before = bc.board->Flash();
        EXPECT_EQ(bc.config.ConfigureBoard(1), 0u);
        EXPECT_EQ(bc.config.calls, std::vector<std::string>{powerCycle});
        EXPECT_EQ(Join(Commands(bc.board->Trace())), upToStatusByte + " " + kRunEnd);
        EXPECT_EQ(bc.board->Flash(), before);
    }
}

} // namespace
} // namespace vetra::test

namespace vetra::test {
namespace {

// Requests in flight: the probe before the first flash command. A board that
// loses or spoils any of the probe's replies is told about once and used one
// request at a time; the run's outcome is the same either way. The probe's
// first request goes alone: when its reply fails, no other is sent.
TEST(RequestsInFlightProbe, BoardThatFailsItIsUsedOneRequestAtATime)
{
    const std::string start = "D4=0 V4=0 OPEN";  // the FPGA held, then the probe
    const std::string noWindow = std::string("log ") + kLineNoRequestsInFlight;
    const auto image = PatternImage(3000, 6);
    const struct
    {
        const char* name;
        std::optional<sim::Fault> fault;  // on one of the probe's requests (4 to 7)
        bool fallsBack;
        std::string probe;
    } cases[] = {
        {"clean", std::nullopt, false, "V4=0 V4=0 V4=0 V4=0"},
        {"first reply spoiled", sim::Fault{sim::FaultKind::BadMark, 4}, true, "V4=0"},
        {"a reply refused", sim::Fault{sim::FaultKind::ErrFlag, 5}, true, "V4=0 V4=0 V4=0 V4=0"},
        {"a reply missing", sim::Fault{sim::FaultKind::Silent, 6}, true, "V4=0 V4=0 V4=0 V4=0"},
        {"the last reply missing", sim::Fault{sim::FaultKind::Silent, 7}, true, "V4=0 V4=0 V4=0 V4=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const ChipId& chip : {kChip2M, kChipBuf256K}) {
            SCOPED_TRACE(ChipName(chip));
            sim::Options options = ChipOptions(chip);
            if (c.fault)
                options.faults.push_back(*c.fault);
            BoardAndConfig bc(options);
            bc.config.m_link.sequence = FlashSequence::Fast;
            bc.config.m_link.requests.inFlight = 8;
            bc.SetImage(image);
            ASSERT_EQ(bc.config.ConfigureBoard(1), 0u) << DescribeTail(bc.board->Trace());
            ASSERT_EQ(bc.config.VerifyFlash(1), 0u) << DescribeTail(bc.board->Trace());
            EXPECT_EQ(bc.FlashPrefix(image.size()), image);

            const std::string commands = Join(Commands(bc.board->Trace()));
            EXPECT_EQ(commands.rfind(start + " " + c.probe + " ", 0), 0u) << commands.substr(0, 80);
            EXPECT_EQ(commands.find(start + " V4=0", start.size()), std::string::npos)
                << "asked once per configurator, not again for the read-back";
            EXPECT_EQ(CountOf(bc.config.calls, noWindow), c.fallsBack ? 1u : 0u);
            EXPECT_EQ(bc.config.m_link.requests.inFlight, c.fallsBack ? 1 : 8);
            EXPECT_TRUE(bc.config.m_link.requests.probed);
        }
    }
}

} // namespace
} // namespace vetra::test
