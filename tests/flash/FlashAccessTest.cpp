// The flash primitives: the board commands each one issues, the page-size
// limits, the power-of-two page switch, the read-back and recovery after a
// failed command.
#include <functional>

#include "FlashTestSupport.h"

namespace vetra::test {
namespace {

// One primitive per case. The call runs on a board whose bus is already prepared and whose trace
// was cleared, so expected holds the call's own commands, in order and joined by single spaces.
struct FramingCase
{
    // Becomes the suffix of the generated test name, so it must be unique in the list and hold
    // letters, digits or underscores only, as googletest requires. A name with a space would be
    // rejected when the suite is instantiated.
    const char* name;
    ChipId chip;
    std::int32_t flashType;  // m_flashType during the call
    std::function<std::uint32_t(spartanConfig&)> call;
    std::string expected;     // the board commands after the bus was prepared
    std::string pollTail;     // if set: repeated at least once after expected
};

// googletest finds this by argument-dependent lookup and uses it to print the parameter. Without
// it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

std::vector<FramingCase> FramingCases()
{
    // Static, because the lambdas below name data and out without capturing them and run after
    // this function has returned. As plain locals they could not be used that way.
    static std::vector<std::uint8_t> data = PatternImage(512);
    static std::uint8_t out[128];
    // Lengths show how transfers are split: writes go out in pieces of up to 64 bytes, so 150
    // bytes give W64 W64 W22, and reads in pieces of up to 32, so 100 bytes give three R32 and an
    // R4. The address form differs too: type 1 sends 0x000100 as one write, W:000100, while type 3
    // sends 0x010000 as three single bytes. A read of length 0 still selects the chip and sends
    // opcode and address, with no R after them.
    return {
        {"ReadJedecId", kChip2M, 3, [](spartanConfig& c) { return c.ReadJedecId(1, out, 3); },
         kReselect + " B9F R3 " + kRelease, ""},
        {"WriteEnable", kChip2M, 3, [](spartanConfig& c) { return c.WriteEnable(1); }, kWriteEnable, ""},
        {"ReadStatusRegister", kChip2M, 3, [](spartanConfig& c) { return c.ReadStatusRegister(1, out); },
         kSerialStatusRead, ""},
        {"PageProgramType1", kChip128K, 1,
         [](spartanConfig& c) { return c.PageProgram(1, data.data(), 0x000100, 256); },
         kWriteEnable + " " + kReselect + " B02 W:000100 W64 W64 W64 W64 " + kRelease, ""},
        {"PageProgramType3", kChip2M, 3,
         [](spartanConfig& c) { return c.PageProgram(1, data.data(), 0x010000, 150); },
         kWriteEnable + " " + kReselect + " B02 W:01 W:00 W:00 W64 W64 W22 " + kRelease, ""},
        {"SectorEraseType1", kChip128K, 1, [](spartanConfig& c) { return c.SectorErase(1, 0x010000); },
         kWriteEnable + " " + kReselect + " BD8 W:010000 " + kRelease, ""},
        {"SectorEraseType3", kChip2M, 3, [](spartanConfig& c) { return c.SectorErase(1, 0x010000); },
         kWriteEnable + " " + kReselect + " BD8 B01 B00 B00 " + kRelease, ""},
        {"ReadBufferFlashStatus", kChipBuf2M, 2, [](spartanConfig& c) { return c.ReadBufferFlashStatus(1, out); },
         kBufferStatusRead, ""},
        {"EnsurePowerOfTwoPagesAlreadySet", kChipBuf2M, 2,
         [](spartanConfig& c) { return c.EnsurePowerOfTwoPages(1); }, kBufferStatusRead, ""},
        {"EraseFlashBlock", kChipBuf2M, 2, [](spartanConfig& c) { return c.EraseFlashBlock(1, 0x001000); },
         kReselect + " B50 B00 B10 B00 " + kRelease, kBufferStatusRead},
        {"WritePageBuffer", kChipBuf2M, 2,
         [](spartanConfig& c) { return c.WritePageBuffer(1, data.data(), 0, 512); },
         kReselect + " B84 W:000000 W64 W64 W64 W64 W64 W64 W64 W64 " + kRelease, ""},
        {"ProgramBufferToPage", kChipBuf2M, 2, [](spartanConfig& c) { return c.ProgramBufferToPage(1, 0x000200); },
         kReselect + " B83 B00 B02 B00 " + kRelease, ""},
        {"ReadFlash", kChip2M, 3, [](spartanConfig& c) { return c.ReadFlash(1, out, 0x000100, 100); },
         "D4=0 V4=0 D2=0 D3=0 D0=0 " + kReselect + " B03 W:000100 R32 R32 R32 R4 " + kRelease, ""},
        {"ReadFlashNoProgress", kChip2M, 3,
         [](spartanConfig& c) { return c.ReadFlashNoProgress(1, out, 0x010000, 33); },
         "D4=0 V4=0 D2=0 D3=0 D0=0 " + kReselect + " B03 W:010000 R32 R1 " + kRelease, ""},
        {"ReadFlashEmpty", kChip2M, 3, [](spartanConfig& c) { return c.ReadFlash(1, out, 0, 0); },
         "D4=0 V4=0 D2=0 D3=0 D0=0 " + kReselect + " B03 W:000000 " + kRelease, ""},
    };
}

class FlashCommandFraming : public ::testing::TestWithParam<FramingCase>
{
};

TEST_P(FlashCommandFraming, IssuesExactlyTheBoardCommandsOfThePrimitive)
{
    const FramingCase& c = GetParam();
    BoardAndConfig bc(ChipOptions(c.chip));
    bc.PrepareBus();
    bc.config.m_flashType = c.flashType;
    bc.config.m_flashId = PackFlashId(c.chip.data());
    bc.board->ClearTrace();

    EXPECT_EQ(c.call(bc.config), 0u);

    const auto commands = Commands(bc.board->Trace());
    const std::string all = Join(commands);
    if (c.pollTail.empty()) {
        EXPECT_EQ(all, c.expected);
    } else {
        // A wait: the command itself, then whole status reads until ready.
        ASSERT_EQ(all.substr(0, c.expected.size()), c.expected);
        std::string tail = all.substr(c.expected.size());
        std::size_t polls = 0;
        while (tail.rfind(" " + c.pollTail, 0) == 0) {
            tail.erase(0, c.pollTail.size() + 1);
            ++polls;
        }
        EXPECT_EQ(tail, "");
        EXPECT_GE(polls, 1u);
    }
    EXPECT_FALSE(bc.board->Pin(2).output && !bc.board->Pin(2).level) << "chip select left low";
}

INSTANTIATE_TEST_SUITE_P(Primitives, FlashCommandFraming, ::testing::ValuesIn(FramingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The port argument reaches the board. The board has GPIO on port 1 only, so
// on port 2 each operation's first command (a line change) is refused and the
// operation ends there with 31.
TEST(FlashPort, OperationsSendTheirPortArgument)
{
    static std::uint8_t out[8];
    static const std::vector<std::uint8_t> kData = PatternImage(256);
    const struct
    {
        const char* name;
        std::function<std::uint32_t(spartanConfig&)> call;
    } cases[] = {
        {"ReadJedecId", [](spartanConfig& c) { return c.ReadJedecId(2, out, 3); }},
        {"ReadFlash", [](spartanConfig& c) { return c.ReadFlash(2, out, 0, 8); }},
        {"PageProgram", [](spartanConfig& c) { return c.PageProgram(2, kData.data(), 0, 256); }},
        {"ReadBufferFlashStatus", [](spartanConfig& c) { return c.ReadBufferFlashStatus(2, out); }},
        {"EraseFlashBlock", [](spartanConfig& c) { return c.EraseFlashBlock(2, 0); }},
        {"ConfigureBoard", [](spartanConfig& c) { return c.ConfigureBoard(2); }},
        {"VerifyFlash", [](spartanConfig& c) { return c.VerifyFlash(2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoardAndConfig bc(ChipOptions(kChip2M));
        bc.PrepareBus();
        bc.board->ClearTrace();
        std::fill(std::begin(out), std::end(out), std::uint8_t{0xEE});
        EXPECT_EQ(c.call(bc.config), kStatusBadReply);
        const auto trace = bc.board->Trace();
        ASSERT_EQ(trace.size(), 1u) << "nothing after the refused command";
        EXPECT_EQ(trace[0].request[1], 0x08) << "a line direction";
        EXPECT_EQ(trace[0].request[2], 0x02) << "port";
        EXPECT_EQ(out[0], 0xEE) << "nothing stored";
    }
}

// The chip table and the simulated board describe the same parts.
TEST(FlashChipTable, ListsThePartsTheBoardMayCarry)
{
    for (const ChipId& id : {kChip128K, kChipBuf256K, kChipBuf2M, kChip2M}) {
        SCOPED_TRACE(ChipName(id));
        const FlashChip* chip = FindFlashChip(id.data());
        ASSERT_NE(chip, nullptr);
        EXPECT_EQ(FindFlashChipByPackedId(PackFlashId(id.data())), chip);
        sim::BoardSim board(ChipOptions(id));
        EXPECT_EQ(chip->capacity, board.Capacity());
    }
    const std::uint8_t noChip[3] = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(FindFlashChip(noChip), nullptr);
    EXPECT_EQ(FindFlashChipByPackedId(0x0100231F), nullptr) << "top byte must be 0";
}

TEST(FlashIdentification, CopiesAtMostCountBytesButAlwaysReadsThree)
{
    for (std::uint8_t count : {3, 2, 0}) {
        SCOPED_TRACE(int(count));
        BoardAndConfig bc(ChipOptions(kChipBuf256K));
        bc.PrepareBus();
        bc.board->ClearTrace();
        std::uint8_t id[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        ASSERT_EQ(bc.config.ReadJedecId(1, id, count), 0u);
        const std::uint8_t expected[4] = {
            count > 0 ? std::uint8_t(0x1F) : std::uint8_t(0xEE), count > 1 ? std::uint8_t(0x23) : std::uint8_t(0xEE),
            count > 2 ? std::uint8_t(0x00) : std::uint8_t(0xEE), 0xEE};
        EXPECT_EQ(std::vector<std::uint8_t>(id, id + 4), std::vector<std::uint8_t>(expected, expected + 4));
        EXPECT_NE(Join(Commands(bc.board->Trace())).find("B9F R3"), std::string::npos);
    }
}

TEST(FlashPageLimits, DataLongerThanAPageIsRefusedBeforeAnyCommand)
{
    static const std::vector<std::uint8_t> kData = PatternImage(600);
    struct Case
    {
        const char* name;
        ChipId chip;
        std::function<std::uint32_t(spartanConfig&)> call;
        std::uint32_t status;
    } cases[] = {
        {"PageProgram 257", kChip2M, [](spartanConfig& c) { return c.PageProgram(1, kData.data(), 0, 257); },
         kStatusPageOverflow},
        {"WritePageBuffer 300 on 256-byte pages", kChipBuf256K,
         [](spartanConfig& c) { return c.WritePageBuffer(1, kData.data(), 0, 300); }, kStatusPageOverflow},
        {"WritePageBuffer 513 on 512-byte pages", kChipBuf2M,
         [](spartanConfig& c) { return c.WritePageBuffer(1, kData.data(), 0, 513); }, kStatusPageOverflow},
        {"WritePageBuffer 300 on 512-byte pages", kChipBuf2M,
         [](spartanConfig& c) { return c.WritePageBuffer(1, kData.data(), 0, 300); }, kStatusOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardAndConfig bc(ChipOptions(c.chip));
        bc.PrepareBus();
        bc.config.m_flashType = FindFlashChip(c.chip.data())->flashType;
        bc.config.m_flashId = PackFlashId(c.chip.data());
        bc.board->ClearTrace();
        EXPECT_EQ(c.call(bc.config), c.status);
        const std::string commands = Join(Commands(bc.board->Trace()));
        if (c.status == kStatusOk)
            EXPECT_EQ(commands, kReselect + " B84 W:000000 W64 W64 W64 W64 W44 " + kRelease);
        else
            EXPECT_EQ(commands, "");
    }
}

TEST(FlashPowerOfTwoPages, FactoryChipIsSwitchedAndNeedsAPowerCycle)
{
    sim::Options options = ChipOptions(kChipBuf2M);
    options.nativePages = true;
    BoardAndConfig bc(options);
    bc.PrepareBus();
    bc.board->ClearTrace();

    EXPECT_EQ(bc.config.EnsurePowerOfTwoPages(1), kStatusUnknownFlash);
    EXPECT_EQ(Join(Commands(bc.board->Trace())),
              kBufferStatusRead + " " + kReselect + " B3D B2A B80 BA6 " + kRelease);

    // The switch takes effect only after a power cycle.
    EXPECT_EQ(bc.config.EnsurePowerOfTwoPages(1), kStatusUnknownFlash);

    bc.board->PowerCycle();
    bc.PrepareBus();
    bc.board->ClearTrace();
    EXPECT_EQ(bc.config.EnsurePowerOfTwoPages(1), 0u);
    EXPECT_EQ(Join(Commands(bc.board->Trace())), kBufferStatusRead);
}

TEST(FlashReadBack, ReadsTheFlashInPiecesWithProgressOnlyWhenAsked)
{
    BoardAndConfig bc(ChipOptions(kChip2M));
    const auto content = PatternImage(0x400, 7);
    bc.board->SetFlash(content);
    bc.PrepareBus();
    const std::vector<std::uint8_t> expected(content.begin() + 0x100, content.begin() + 0x100 + 100);

    std::vector<std::uint8_t> got(100);
    ASSERT_EQ(bc.config.ReadFlash(1, got.data(), 0x100, 100), 0u);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(bc.config.calls, (std::vector<std::string>{"range 100", "progress 32", "yield", "progress 64",
                                                         "yield", "progress 96", "yield", "progress 128",
                                                         "yield"}));

    bc.config.Clear();
    std::fill(got.begin(), got.end(), 0);
    ASSERT_EQ(bc.config.ReadFlashNoProgress(1, got.data(), 0x100, 100), 0u);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(bc.config.calls.empty());

    bc.config.Clear();
    ASSERT_EQ(bc.config.ReadFlash(1, got.data(), 0, 0), 0u);
    EXPECT_EQ(bc.config.calls, std::vector<std::string>{"range 0"});
}

TEST(FlashRecovery, NextPrimitiveWorksAfterOneFailedWithChipSelected)
{
    // Requests 1-3 prepare the bus; 4-7 reselect for the status read; 8 is its opcode.
    sim::Options options = ChipOptions(kChip2M);
    options.faults.push_back({sim::FaultKind::ErrFlag, 8});
    BoardAndConfig bc(options);
    bc.PrepareBus();

    std::uint8_t status = 0xEE;
    EXPECT_EQ(bc.config.ReadStatusRegister(1, &status), kStatusBadReply);
    EXPECT_EQ(status, 0xEE);
    EXPECT_EQ(bc.board->RequestsServed(), 8u) << "nothing sent after the failing command";
    EXPECT_TRUE(bc.board->Pin(2).output);
    EXPECT_FALSE(bc.board->Pin(2).level) << "chip select stays low after the failure";

    std::uint8_t id[3] = {};
    ASSERT_EQ(bc.config.ReadJedecId(1, id, 3), 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(id, id + 3), std::vector<std::uint8_t>(kChip2M.begin(), kChip2M.end()));
    EXPECT_TRUE(bc.board->Pin(2).level);
}

} // namespace
} // namespace vetra::test
