// The Program button against the simulated board: a whole run, the failure
// lines of each step, the COM number taken from the list, and two runs in a
// row.

#include "gui/DialogFixture.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include "support/SimulatedBoard.h"

namespace vetra::test {
namespace {

using ProgramTest = DialogTest;

const std::string kKnightRider = std::string(VETRA_TESTDATA_DIR) + "/knightrider.bit";

constexpr int kBoardCom = 3;  // where SimulatedBoard puts the board by default

TEST_F(ProgramTest, KnightRiderOnSerialFlash)
{
    SimulatedBoard board;  // 20 20 15: serial flash, erased by sector
    const int descriptorsBefore = DescriptorsOpenOn(board.comPath());
    const std::vector<std::uint8_t> image = ReadFileBytes(kKnightRider);
    ASSERT_EQ(image.size(), 340700u);

    ChooseFile(kKnightRider);
    SelectPort(kBoardCom);
    const std::vector<std::string> lines = ProgramAndGetLines();

    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Configuration download started...",
                         "Erasing flash sectors",
                         "Programming flash",
                         "Verifying configuration...",
                         "Configuration succcessful...",
                         "Rebooting FPGA...",
                         "Done...",
                     }));
    EXPECT_EQ(LinesAfterStartup().front(), "File selected \"knightrider.bit\"");

    // Flash: the image from address 0; the rest of its last 256-byte page
    // from the (zero-filled) image buffer; everything after that still erased.
    const std::vector<std::uint8_t> flash = board->flash();
    ASSERT_GE(flash.size(), 2u * 1024 * 1024);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    const std::size_t pageEnd = (image.size() + 255) / 256 * 256;
    EXPECT_TRUE(std::all_of(flash.begin() + image.size(), flash.begin() + pageEnd,
                            [](std::uint8_t b) { return b == 0x00; }));
    EXPECT_TRUE(std::all_of(flash.begin() + pageEnd, flash.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));

    // The read-back's progress ends just past the image size: the gauge shows it full.
    EXPECT_EQ(gauge_->GetRange(), 340700);
    EXPECT_EQ(gauge_->GetValue(), 340700);

    EXPECT_EQ(board->boots(), 1);  // the reboot line rose once
    EXPECT_TRUE(board->pin(4).output);
    EXPECT_TRUE(board->pin(4).level);
    EXPECT_EQ(DescriptorsOpenOn(board.comPath()), descriptorsBefore) << "port left open";
}

// One row per way a run can stop before the FPGA reboot.
enum class PortChoice { None, Board, NoDevice, NotANumber };
enum class RebootLine { NotReached, Unchecked, HeldLow };

struct FailureCase
{
    const char* name;
    sim::Options board;
    PortChoice port;
    std::vector<std::string> lines;  // what the click logs
    RebootLine rebootLine;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class ProgramFailureTest : public DialogTest, public ::testing::WithParamInterface<FailureCase>
{
};

sim::Options WithFault(sim::FaultKind kind, std::uint64_t request)
{
    sim::Options options;
    options.faults.push_back({kind, request});
    return options;
}

sim::Options WithChip(std::array<std::uint8_t, 3> id)
{
    sim::Options options;
    options.chipId = id;
    return options;
}

sim::Options WithFlip(std::uint32_t address)
{
    sim::Options options;
    options.flips.push_back(address);
    return options;
}

const char* const kStarted = "Configuration download started...";
const char* const kFailed = "Configuration failed...";

const FailureCase kFailureCases[] = {
    {"NoPortSelected", {}, PortChoice::None, {"Please select a port..."}, RebootLine::NotReached},
    {"EntryWithoutNumber", {}, PortChoice::NotANumber, {"Please select a port..."},
     RebootLine::NotReached},
    {"ComNumberWithoutDevice", {}, PortChoice::NoDevice,
     {kStarted, "Unable to open selected port..."}, RebootLine::NotReached},
    {"SilentBoard", WithFault(sim::FaultKind::Silent, 1), PortChoice::Board,
     {kStarted, "SPISetIODirection faild...", kFailed}, RebootLine::Unchecked},
    {"RebootLineLevelRefused", WithFault(sim::FaultKind::ErrFlag, 2), PortChoice::Board,
     {kStarted, "SPISetIOValue faild...", kFailed}, RebootLine::Unchecked},
    {"SpiOpenRefused", WithFault(sim::FaultKind::ErrFlag, 3), PortChoice::Board,
     {kStarted, "SPIOpen faild...", kFailed}, RebootLine::HeldLow},
    {"UnknownFlashChip", WithChip({0xC2, 0x20, 0x16}), PortChoice::Board,
     {kStarted, "ConfigureBoard faild...", kFailed}, RebootLine::HeldLow},
    {"ReadBackDiffers", WithFlip(100), PortChoice::Board,
     {kStarted, "Erasing flash sectors", "Programming flash", "Verifying configuration...",
      "Configuration faild..."},
     RebootLine::HeldLow},
};

TEST_P(ProgramFailureTest, LogsTheStepAndClosesThePort)
{
    const FailureCase& c = GetParam();
    SimulatedBoard board(c.board);
    const int descriptorsBefore = DescriptorsOpenOn(board.comPath());
    TempDir files;
    ChooseFile(files.Write("image.bin", Pattern(1000, 1)));

    switch (c.port) {
    case PortChoice::None:
        break;
    case PortChoice::Board:
        SelectPort(kBoardCom);
        break;
    case PortChoice::NoDevice:
        SelectPort(7);  // listed, but VETRA_PORTS holds no COM7
        break;
    case PortChoice::NotANumber:
        ports_->SetSelection(static_cast<int>(ports_->Append("PORTX")));
        break;
    }

    EXPECT_EQ(ProgramAndGetLines(), c.lines);
    EXPECT_EQ(DescriptorsOpenOn(board.comPath()), descriptorsBefore) << "port left open";
    EXPECT_EQ(board->boots(), 0);
    switch (c.rebootLine) {
    case RebootLine::NotReached:
        EXPECT_EQ(board->requestsServed(), 0u);
        break;
    case RebootLine::HeldLow:
        EXPECT_TRUE(board->pin(4).output);
        EXPECT_FALSE(board->pin(4).level);
        break;
    case RebootLine::Unchecked:
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, ProgramFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, RebootStepFailuresAfterASuccessfulVerify)
{
    TempDir files;
    ChooseFile(files.Write("image.bin", Pattern(1000, 2)));
    SelectPort(kBoardCom);

    // A clean run gives the number of requests; its last two drive the reboot line high.
    std::uint64_t requests = 0;
    {
        SimulatedBoard board;
        ASSERT_EQ(ProgramAndGetLines().back(), "Done...");
        requests = board->requestsServed();
    }

    for (std::uint64_t failing : {requests - 1, requests}) {
        SCOPED_TRACE(failing == requests ? "level high refused" : "direction refused");
        SimulatedBoard board(WithFault(sim::FaultKind::ErrFlag, failing));
        const int descriptorsBefore = DescriptorsOpenOn(board.comPath());
        EXPECT_EQ(ProgramAndGetLines(),
                  (std::vector<std::string>{kStarted, "Erasing flash sectors", "Programming flash",
                                            "Verifying configuration...",
                                            "Configuration succcessful...", "Rebooting FPGA...",
                                            kFailed}));
        EXPECT_EQ(board->requestsServed(), failing);
        EXPECT_EQ(DescriptorsOpenOn(board.comPath()), descriptorsBefore) << "port left open";
    }
}

TEST_F(ProgramTest, ListEntryGivesTheComNumber)
{
    // Without a chosen file the run reaches the board (three commands) and
    // stops at loading the file: the board answered on the COM number chosen.
    for (int com : {1, 100}) {
        SCOPED_TRACE(com);
        SimulatedBoard board({}, com);
        SelectPort(com);
        EXPECT_EQ(ProgramAndGetLines(),
                  (std::vector<std::string>{kStarted, "LoadFile faild...", kFailed}));
        EXPECT_EQ(board->requestsServed(), 3u);
        EXPECT_TRUE(board->spiOpen());
        EXPECT_FALSE(board->pin(4).level);
    }
}

TEST_F(ProgramTest, PowerCycleRequestThenSecondRun)
{
    // A page-buffer part still in its factory page size: the first run only
    // switches it and asks for a power cycle; after that a second run
    // programs it. Both runs stay in the log, one below the other.
    sim::Options options = WithChip({0x1F, 0x26, 0x00});
    options.nativePages = true;
    SimulatedBoard board(options);
    TempDir files;
    const std::vector<std::uint8_t> image = Pattern(5000, 3);
    ChooseFile(files.Write("top.bin", image));
    SelectPort(kBoardCom);

    const std::vector<std::string> firstRun{
        kStarted,
        "Please power cycle the board and try reconfiguring",
        "Verifying configuration...",
        "Configuration faild...",
    };
    EXPECT_EQ(ProgramAndGetLines(), firstRun);
    EXPECT_EQ(board->boots(), 0);

    board->powerCycle();
    const std::vector<std::string> secondRun{
        kStarted,
        "Erasing onboard flash...",
        "Programming onboard flash...",
        "Verifying configuration...",
        "Configuration succcessful...",
        "Rebooting FPGA...",
        "Done...",
    };
    EXPECT_EQ(ProgramAndGetLines(), secondRun);

    std::vector<std::string> expected{"File selected \"top.bin\""};
    expected.insert(expected.end(), firstRun.begin(), firstRun.end());
    expected.insert(expected.end(), secondRun.begin(), secondRun.end());
    EXPECT_EQ(LinesAfterStartup(), expected);

    const std::vector<std::uint8_t> flash = board->flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_EQ(board->boots(), 1);
}

// Events of a run that a chip would not carry out as the run meant them.
std::vector<std::string> RefusedCommands(const sim::BoardSim& board)
{
    std::vector<std::string> refused;
    for (const sim::TraceEntry& entry : board.trace())
        for (const std::string& event : entry.events)
            if (event.rfind("ignored-busy", 0) == 0 || event.rfind("no-wel", 0) == 0 ||
                event.rfind("bad-length", 0) == 0)
                refused.push_back(event);
    return refused;
}

TEST_F(ProgramTest, ImageLargerThanThePartWrapsAroundAndFailsVerification)
{
    // The dialog does not check the image against the part: the LX9 file
    // (340,700 bytes) goes to a 128 KiB and a 256 KiB part as to any other.
    // The chip takes page addresses modulo its size, so the later pages land
    // on the earlier ones: serial flash ANDs them into the erased cells, the
    // page-buffer part's buffer-to-page program replaces the page. The
    // read-back wraps the same way and differs from the file; the FPGA stays
    // held.
    struct Part
    {
        const char* name;
        std::array<std::uint8_t, 3> id;
        bool programReplacesPage;
        std::vector<std::string> lines;
    };
    const Part parts[] = {
        {"1 Mbit serial flash", {0x20, 0x40, 0x11}, false,
         {kStarted, "Verifying configuration...", "Configuration faild..."}},
        {"2 Mbit page-buffer flash", {0x1F, 0x23, 0x00}, true,
         {kStarted, "Erasing onboard flash...", "Programming onboard flash...",
          "Verifying configuration...", "Configuration faild..."}},
    };
    const std::vector<std::uint8_t> image = ReadFileBytes(kKnightRider);
    ChooseFile(kKnightRider);
    SelectPort(kBoardCom);
    for (const Part& part : parts) {
        SCOPED_TRACE(part.name);
        SimulatedBoard board(WithChip(part.id));
        const int descriptorsBefore = DescriptorsOpenOn(board.comPath());
        EXPECT_EQ(ProgramAndGetLines(), part.lines);

        // Whole 256-byte pages from the (zero-filled) image buffer, each at
        // its address modulo the part's size.
        const std::size_t capacity = board->capacity();
        ASSERT_LT(capacity, image.size());
        std::vector<std::uint8_t> pages = image;
        pages.resize((image.size() + 255) / 256 * 256, 0x00);
        std::vector<std::uint8_t> expected(capacity, 0xFF);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            std::uint8_t& cell = expected[i % capacity];
            cell = part.programReplacesPage ? pages[i] : static_cast<std::uint8_t>(cell & pages[i]);
        }
        EXPECT_TRUE(board->flash() == expected) << "flash holds more than the wrapped pages";
        EXPECT_EQ(RefusedCommands(board.sim()), std::vector<std::string>{});

        EXPECT_EQ(board->boots(), 0);
        EXPECT_TRUE(board->pin(4).output);
        EXPECT_FALSE(board->pin(4).level);
        EXPECT_EQ(DescriptorsOpenOn(board.comPath()), descriptorsBefore) << "port left open";
    }
}

TEST_F(ProgramTest, BoardUnpluggedDuringARunThenASecondRun)
{
    // The link drops while pages are written and comes back as a new device
    // behind the same COM number: the run fails and closes the port; the next
    // click programs the board from the start.
    std::promise<void> replugged;
    sim::Options options = WithFault(sim::FaultKind::Hangup, 400);
    options.onNewDevice = [&](const std::string&) { replugged.set_value(); };
    SimulatedBoard board(options);
    const std::string firstDevice = std::filesystem::canonical(board.comPath());
    const std::vector<std::uint8_t> image = ReadFileBytes(kKnightRider);
    ChooseFile(kKnightRider);
    SelectPort(kBoardCom);

    EXPECT_EQ(ProgramAndGetLines(),
              (std::vector<std::string>{kStarted, "Erasing flash sectors", "Programming flash",
                                        "ConfigureBoard faild...", kFailed}));
    ASSERT_EQ(replugged.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(DescriptorsOpenOn(firstDevice), 0) << "the dropped port was left open";
    EXPECT_EQ(board->boots(), 0);

    const int descriptorsBefore = DescriptorsOpenOn(board.comPath());
    EXPECT_EQ(ProgramAndGetLines(),
              (std::vector<std::string>{kStarted, "Erasing flash sectors", "Programming flash",
                                        "Verifying configuration...",
                                        "Configuration succcessful...", "Rebooting FPGA...",
                                        "Done..."}));
    const std::vector<std::uint8_t> flash = board->flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_EQ(board->boots(), 1);
    EXPECT_EQ(DescriptorsOpenOn(board.comPath()), descriptorsBefore) << "port left open";
}

} // namespace
} // namespace vetra::test
