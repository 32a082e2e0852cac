// The Program button against the simulated board: a whole run, the failure
// lines of each step, the files it writes and those it refuses before any
// erase, the COM number taken from the list, and two runs in a row.

#include "gui/DialogFixture.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include "image/BitFile.h"
#include "support/SimulatedBoard.h"

namespace vetra::test {
namespace {

using ProgramTest = DialogTest;

const std::string kKnightRider = std::string(VETRA_TESTDATA_DIR) + "/knightrider.bit";

constexpr int kBoardCom = 3;  // where SimulatedBoard puts the board by default

// The bitstream of a .bit file (field e), as the flash must hold it.
std::vector<std::uint8_t> Bitstream(const std::vector<std::uint8_t>& file)
{
    BitHeader header;
    std::string error;
    EXPECT_TRUE(ParseBitHeader(file.data(), file.size(), header, error)) << error;
    return std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(header.dataOffset),
                                     file.begin() + static_cast<std::ptrdiff_t>(header.dataOffset + header.dataLength));
}

TEST_F(ProgramTest, KnightRiderOnSerialFlash)
{
    SimulatedBoard board;  // 20 20 15: serial flash, erased by sector
    const int descriptorsBefore = DescriptorsOpenOn(board.ComPath());
    const std::vector<std::uint8_t> file = ReadFileBytes(kKnightRider);
    ASSERT_EQ(file.size(), 340700u);
    // The .bit file's bitstream is what goes to the flash, not the file.
    const std::vector<std::uint8_t> image = Bitstream(file);
    ASSERT_EQ(image.size(), 340604u);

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

    // Flash: the bitstream from address 0; the rest of its last 256-byte
    // page zero (the header's bytes left behind are not written);
    // everything after that still erased.
    const std::vector<std::uint8_t> flash = board->Flash();
    ASSERT_GE(flash.size(), 2u * 1024 * 1024);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    const std::size_t pageEnd = (image.size() + 255) / 256 * 256;
    EXPECT_TRUE(std::all_of(flash.begin() + image.size(), flash.begin() + pageEnd,
                            [](std::uint8_t b) { return b == 0x00; }));
    EXPECT_TRUE(std::all_of(flash.begin() + pageEnd, flash.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));

    // The read-back's progress ends at the image size: the gauge shows it full.
    EXPECT_EQ(gauge_->GetRange(), 340604);
    EXPECT_EQ(gauge_->GetValue(), 340604);

    EXPECT_EQ(board->Boots(), 1);  // the reboot line rose once
    EXPECT_TRUE(board->LastBootOk()) << "the FPGA did not find its sync word";
    EXPECT_TRUE(board->Pin(4).output);
    EXPECT_TRUE(board->Pin(4).level);
    EXPECT_EQ(DescriptorsOpenOn(board.ComPath()), descriptorsBefore) << "port left open";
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
    const int descriptorsBefore = DescriptorsOpenOn(board.ComPath());
    TempDir files;
    ChooseFile(files.Write("image.bin", StartableImage(1000, 1)));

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
    EXPECT_EQ(DescriptorsOpenOn(board.ComPath()), descriptorsBefore) << "port left open";
    EXPECT_EQ(board->Boots(), 0);
    switch (c.rebootLine) {
    case RebootLine::NotReached:
        EXPECT_EQ(board->RequestsServed(), 0u);
        break;
    case RebootLine::HeldLow:
        EXPECT_TRUE(board->Pin(4).output);
        EXPECT_FALSE(board->Pin(4).level);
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
    ChooseFile(files.Write("image.bin", StartableImage(1000, 2)));
    SelectPort(kBoardCom);

    // A clean run gives the number of requests; its last two drive the reboot line high.
    std::uint64_t requests = 0;
    {
        SimulatedBoard board;
        ASSERT_EQ(ProgramAndGetLines().back(), "Done...");
        requests = board->RequestsServed();
    }

    for (std::uint64_t failing : {requests - 1, requests}) {
        SCOPED_TRACE(failing == requests ? "level high refused" : "direction refused");
        SimulatedBoard board(WithFault(sim::FaultKind::ErrFlag, failing));
        const int descriptorsBefore = DescriptorsOpenOn(board.ComPath());
        EXPECT_EQ(ProgramAndGetLines(),
                  (std::vector<std::string>{kStarted, "Erasing flash sectors", "Programming flash",
                                            "Verifying configuration...",
                                            "Configuration succcessful...", "Rebooting FPGA...",
                                            kFailed}));
        EXPECT_EQ(board->RequestsServed(), failing);
        EXPECT_EQ(DescriptorsOpenOn(board.ComPath()), descriptorsBefore) << "port left open";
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
        EXPECT_EQ(board->RequestsServed(), 3u);
        EXPECT_TRUE(board->SpiOpen());
        EXPECT_FALSE(board->Pin(4).level);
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
    const std::vector<std::uint8_t> image = StartableImage(5000, 3);
    ChooseFile(files.Write("top.bin", image));
    SelectPort(kBoardCom);

    const std::vector<std::string> firstRun{
        kStarted,
        "Please power cycle the board and try reconfiguring",
        "Verifying configuration...",
        "Configuration faild...",
    };
    EXPECT_EQ(ProgramAndGetLines(), firstRun);
    EXPECT_EQ(board->Boots(), 0);

    board->PowerCycle();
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

    const std::vector<std::uint8_t> flash = board->Flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_EQ(board->Boots(), 1);
}

TEST_F(ProgramTest, ImageLargerThanThePartIsRefusedBeforeAnyErase)
{
    // The LX9 bitstream (340,604 bytes) on a 128 KiB and a 256 KiB part:
    // written, its later pages would wrap around onto the earlier ones. The
    // run stops once the chip is identified, with a line naming both sizes;
    // the old configuration stays in the flash and the FPGA stays held.
    struct Part
    {
        const char* name;
        std::array<std::uint8_t, 3> id;
        const char* line;
    };
    const Part parts[] = {
        {"1 Mbit serial flash", {0x20, 0x40, 0x11},
         "The image is 340604 bytes but the flash on the board holds only 131072 bytes, so nothing was erased"},
        {"2 Mbit page-buffer flash", {0x1F, 0x23, 0x00},
         "The image is 340604 bytes but the flash on the board holds only 262144 bytes, so nothing was erased"},
    };
    TempDir files;
    const std::vector<std::uint8_t> old = StartableImage(100000, 9);
    const std::string oldPath = files.Write("old.bin", old);
    ChooseFile(kKnightRider);
    SelectPort(kBoardCom);
    for (const Part& part : parts) {
        SCOPED_TRACE(part.name);
        sim::Options options = WithChip(part.id);
        options.flashIn = oldPath;
        SimulatedBoard board(options);
        const std::vector<std::uint8_t> before = board->Flash();
        const int descriptorsBefore = DescriptorsOpenOn(board.ComPath());
        EXPECT_EQ(ProgramAndGetLines(),
                  (std::vector<std::string>{kStarted, part.line, "ConfigureBoard faild...", kFailed}));

        EXPECT_TRUE(board->Flash() == before) << "the flash was changed";
        EXPECT_TRUE(std::equal(old.begin(), old.end(), board->Flash().begin()));
        EXPECT_EQ(board->Boots(), 0);
        EXPECT_TRUE(board->Pin(4).output);
        EXPECT_FALSE(board->Pin(4).level);
        EXPECT_EQ(DescriptorsOpenOn(board.ComPath()), descriptorsBefore) << "port left open";
    }
}

// A .bit file around a bitstream.
std::vector<std::uint8_t> BitFileAround(const std::vector<std::uint8_t>& bitstream)
{
    std::vector<std::uint8_t> file = {0x00, 0x09, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x00, 0x00, 0x01};
    const auto field = [&](char key, const std::string& text) {
        file.push_back(static_cast<std::uint8_t>(key));
        file.push_back(0);
        file.push_back(static_cast<std::uint8_t>(text.size() + 1));
        file.insert(file.end(), text.begin(), text.end());
        file.push_back(0);
    };
    field('a', "top.ncd");
    field('b', "6slx9tqg144");
    field('c', "2026/12/31");
    field('d', "12:00:00");
    file.push_back('e');
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<std::uint8_t>(bitstream.size() >> shift));
    file.insert(file.end(), bitstream.begin(), bitstream.end());
    return file;
}

// An image with its sync word `at` bytes in (none at all for -1).
std::vector<std::uint8_t> SyncAt(long at)
{
    std::vector<std::uint8_t> image(5000, 0xFF);
    if (at >= 0) {
        const std::uint8_t sync[] = {0xAA, 0x99, 0x55, 0x66};
        std::copy(std::begin(sync), std::end(sync), image.begin() + at);
    }
    return image;
}

struct ImageCase
{
    const char* name;
    const char* file;
    std::vector<std::uint8_t> bytes;
    const char* refusal;  // nullptr: written, and the FPGA starts from it
    std::vector<std::uint8_t> written;  // without a refusal: what the flash then starts with
};

void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

class ProgramImageTest : public DialogTest, public ::testing::WithParamInterface<ImageCase>
{
};

const ImageCase kImageCases[] = {
    {"RawSyncWordAtTheEndOfTheReach", "top.bin", SyncAt(63), nullptr, SyncAt(63)},
    {"BitFileSyncWordNearTheStart", "top.bit", BitFileAround(SyncAt(16)), nullptr, SyncAt(16)},
    // Known by its content: the name does not matter.
    {"BitFileUnderAnotherName", "top.bin", BitFileAround(SyncAt(16)), nullptr, SyncAt(16)},
    {"RawSyncWordPastTheReach", "top.bin", SyncAt(64),
     "The FPGA cannot start from this file because its sync word is 64 bytes in, past the first 64 bytes "
     "where the FPGA looks for it, so nothing was erased", {}},
    {"RawWithoutSyncWord", "top.bin", SyncAt(-1),
     "The FPGA cannot start from this file because it has no sync word in its first 4096 bytes, so nothing "
     "was erased", {}},
    {"BitFileSyncWordPastTheReach", "top.bit", BitFileAround(SyncAt(112)),
     "The FPGA cannot start from the bitstream in this .bit file because its sync word is 112 bytes in, past "
     "the first 64 bytes where the FPGA looks for it, so nothing was erased", {}},
    {"BitFileCutShort", "top.bit",
     [] {
         std::vector<std::uint8_t> file = BitFileAround(SyncAt(16));
         file.resize(file.size() - 100);
         return file;
     }(),
     "The file starts like a .bit file but its header is damaged (field 'e' announces 5000 bytes of bitstream "
     "but only 4900 follow (truncated file?)), so nothing was erased", {}},
    {"EmptyFile", "top.bin", {},
     "The FPGA cannot start from this file because it has no sync word in its first 4096 bytes, so nothing "
     "was erased", {}},
};

TEST_P(ProgramImageTest, WritesWhatTheFpgaStartsFromAndRefusesTheRestBeforeAnyErase)
{
    const ImageCase& c = GetParam();
    TempDir files;
    const std::vector<std::uint8_t> old = StartableImage(70000, 8);
    sim::Options options;
    options.flashIn = files.Write("old.bin", old);
    SimulatedBoard board(options);
    const std::vector<std::uint8_t> before = board->Flash();
    ChooseFile(files.Write(c.file, c.bytes));
    SelectPort(kBoardCom);
    const std::vector<std::string> lines = ProgramAndGetLines();

    if (!c.refusal) {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "Done...");
        EXPECT_EQ(board->Boots(), 1);
        EXPECT_TRUE(board->LastBootOk());
        EXPECT_TRUE(std::equal(c.written.begin(), c.written.end(), board->Flash().begin()));
        return;
    }
    EXPECT_EQ(lines, (std::vector<std::string>{kStarted, c.refusal, kFailed}));
    // Held, SPI enabled, file loaded: nothing more was sent.
    EXPECT_EQ(board->RequestsServed(), 3u);
    EXPECT_TRUE(board->Flash() == before) << "the flash was changed";
    EXPECT_EQ(board->Boots(), 0);
    EXPECT_FALSE(board->Pin(4).level);
}

INSTANTIATE_TEST_SUITE_P(Files, ProgramImageTest, ::testing::ValuesIn(kImageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, BoardUnpluggedDuringARunThenASecondRun)
{
    // The link drops while pages are written and comes back as a new device
    // behind the same COM number: the run fails and closes the port; the next
    // click programs the board from the start.
    std::promise<void> replugged;
    sim::Options options = WithFault(sim::FaultKind::Hangup, 400);
    options.onNewDevice = [&](const std::string&) { replugged.set_value(); };
    SimulatedBoard board(options);
    const std::string firstDevice = std::filesystem::canonical(board.ComPath());
    const std::vector<std::uint8_t> image = Bitstream(ReadFileBytes(kKnightRider));
    ChooseFile(kKnightRider);
    SelectPort(kBoardCom);

    EXPECT_EQ(ProgramAndGetLines(),
              (std::vector<std::string>{kStarted, "Erasing flash sectors", "Programming flash",
                                        "ConfigureBoard faild...", kFailed}));
    ASSERT_EQ(replugged.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(DescriptorsOpenOn(firstDevice), 0) << "the dropped port was left open";
    EXPECT_EQ(board->Boots(), 0);

    const int descriptorsBefore = DescriptorsOpenOn(board.ComPath());
    EXPECT_EQ(ProgramAndGetLines(),
              (std::vector<std::string>{kStarted, "Erasing flash sectors", "Programming flash",
                                        "Verifying configuration...",
                                        "Configuration succcessful...", "Rebooting FPGA...",
                                        "Done..."}));
    const std::vector<std::uint8_t> flash = board->Flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_EQ(board->Boots(), 1);
    EXPECT_EQ(DescriptorsOpenOn(board.ComPath()), descriptorsBefore) << "port left open";
}

} // namespace
} // namespace vetra::test
