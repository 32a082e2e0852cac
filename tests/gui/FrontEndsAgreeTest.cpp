// The dialog and vetra-flash --compat run the same Program run: for each way
// a run can end, both write the same log lines (vetra-flash's --dialog-log
// wording), and a clean run sends the
// dialog's requests after vetra-flash's own check of the chip. vetra-flash's
// own lines (the image and the flash it found, warnings) are left out of the
// comparison; its progress is off (-q).

#include "gui/DialogFixture.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "support/SimulatedBoard.h"

namespace vetra::test {
namespace {

// How a case makes the run end where it should, for each front end: the
// simulated board's options, and whether the image is there at all.
struct AgreeCase
{
    const char* name;
    std::function<sim::Options(std::uint64_t cleanRunRequests)> board;
    bool cliRequestsDiffer;  // the fault is counted from the end of a clean run
    bool withImage;
    bool portExists;
};

sim::Options Fault(sim::FaultKind kind, std::uint64_t request)
{
    sim::Options options;
    options.faults.push_back({kind, request});
    return options;
}

const AgreeCase kCases[] = {
    {"Success", [](std::uint64_t) { return sim::Options{}; }, false, true, true},
    {"NoDevice", [](std::uint64_t) { return sim::Options{}; }, false, true, false},
    {"HoldDirection", [](std::uint64_t) { return Fault(sim::FaultKind::ErrFlag, 1); }, false, true,
     true},
    {"HoldLevel", [](std::uint64_t) { return Fault(sim::FaultKind::ErrFlag, 2); }, false, true, true},
    {"SpiOpen", [](std::uint64_t) { return Fault(sim::FaultKind::ErrFlag, 3); }, false, true, true},
    {"LoadFile", [](std::uint64_t) { return sim::Options{}; }, false, false, true},
    {"ConfigureBoard",
     [](std::uint64_t) {
         sim::Options options;
         options.chipId = {0xC2, 0x20, 0x16};
         return options;
     },
     false, true, true},
    {"Verify",
     [](std::uint64_t) {
         sim::Options options;
         options.flips.push_back(100);
         return options;
     },
     false, true, true},
    {"PowerCycleRequest",
     [](std::uint64_t) {
         sim::Options options;
         options.chipId = {0x1F, 0x26, 0x00};
         options.nativePages = true;
         return options;
     },
     false, true, true},
    {"RebootDirection",
     [](std::uint64_t requests) { return Fault(sim::FaultKind::ErrFlag, requests - 1); }, true,
     true, true},
    {"RebootLevel", [](std::uint64_t requests) { return Fault(sim::FaultKind::ErrFlag, requests); },
     true, true, true},
};

class FrontEndsAgreeTest : public DialogTest
{
protected:
    // vetra-flash program on the board's port (options before the command,
    // --dialog-log among them for the dialog's wording); its output lines
    // that the dialog would also log.
    static std::vector<std::string> CliRunLines(const std::string& port, const std::string& image,
                                                std::uint64_t* requests, SimulatedBoard& board,
                                                const std::string& options = "--compat --dialog-log")
    {
        const std::string command = std::string(VETRA_FLASH_PATH) + " " + options + " -q -p '" + port +
                                    "' program '" + image + "' 2>/dev/null";
        std::FILE* pipe = popen(command.c_str(), "r");
        EXPECT_NE(pipe, nullptr);
        std::vector<std::string> lines;
        std::string line;
        for (int c; pipe && (c = std::fgetc(pipe)) != EOF;) {
            if (c != '\n') {
                line += static_cast<char>(c);
                continue;
            }
            if (line.rfind("Image: ", 0) != 0 && line.rfind("Flash: ", 0) != 0 &&
                line.rfind("Warning: ", 0) != 0)
                lines.push_back(line);
            line.clear();
        }
        if (pipe)
            pclose(pipe);
        if (requests)
            *requests = board->RequestsServed();
        return lines;
    }

    // The first bytes of a request, as hex.
    static std::string Hex(const std::vector<std::uint8_t>& request)
    {
        std::string text;
        char byte[4];
        for (std::size_t i = 0; i < std::min<std::size_t>(request.size(), 12); ++i) {
            std::snprintf(byte, sizeof byte, "%02x ", request[i]);
            text += byte;
        }
        return text;
    }

    // The requests the board received, in order.
    static std::vector<std::vector<std::uint8_t>> Requests(SimulatedBoard& board)
    {
        std::vector<std::vector<std::uint8_t>> requests;
        for (const sim::TraceEntry& entry : board->Trace())
            requests.push_back(entry.request);
        return requests;
    }
};

TEST_F(FrontEndsAgreeTest, SameLinesForEveryWayARunEnds)
{
    TempDir files;
    const std::string image = files.Write("image.bin", StartableImage(3000, 7));
    const std::string missing = files / "missing.bin";
    ChooseFile(image);  // the dialog keeps this choice; LoadFile cases clear it below

    // Requests of a clean run on each front end: the reboot faults count from there.
    std::uint64_t dialogRequests = 0;
    std::uint64_t cliRequests = 0;
    std::vector<std::vector<std::uint8_t>> dialogSent;
    std::vector<std::string> dialogClean;
    {
        SimulatedBoard board;
        SelectPort(board.Com());
        dialogClean = ProgramAndGetLines();
        ASSERT_EQ(dialogClean.back(), "Done...");
        dialogRequests = board->RequestsServed();
        dialogSent = Requests(board);
    }
    {
        SimulatedBoard board;
        ASSERT_EQ(CliRunLines(board.ComPath(), image, &cliRequests, board).back(), "Done...");
        // vetra-flash connects as the dialog does (FPGA held, SPI enabled:
        // 3 requests), then checks the chip on its own (identification,
        // protection bits); from there on it sends the dialog's requests,
        // each byte the same.
        const std::vector<std::vector<std::uint8_t>> cliSent = Requests(board);
        constexpr std::size_t kConnect = 3;
        ASSERT_EQ(dialogSent.size(), dialogRequests);
        ASSERT_GT(dialogSent.size(), kConnect);
        ASSERT_GT(cliSent.size(), dialogSent.size());
        const std::size_t check = cliSent.size() - dialogSent.size();
        EXPECT_LE(check, 30u);
        EXPECT_TRUE(std::equal(dialogSent.begin(), dialogSent.begin() + kConnect, cliSent.begin()))
            << "vetra-flash connects as the dialog does";
        const auto differ = std::mismatch(dialogSent.begin() + kConnect, dialogSent.end(),
                                          cliSent.begin() + kConnect + check);
        EXPECT_TRUE(differ.first == dialogSent.end())
            << "after its check of " << check << " requests, vetra-flash --compat sends the dialog's requests; "
            << "the dialog's request " << (differ.first - dialogSent.begin() + 1) << " differs:\n  dialog "
            << Hex(*differ.first) << "\n  tool   " << Hex(*differ.second);
    }
    {
        // By default (the fast sequence, requests in flight) vetra-flash
        // writes the same lines on this serial part, plus one on what it
        // found already right, in far fewer requests.
        SimulatedBoard board;
        std::uint64_t fastRequests = 0;
        std::vector<std::string> fastLines = CliRunLines(board.ComPath(), image, &fastRequests, board, "--dialog-log");
        const auto skipped = std::find_if(fastLines.begin(), fastLines.end(), [](const std::string& line) {
            return line.find(" erased already") != std::string::npos;
        });
        ASSERT_NE(skipped, fastLines.end());
        fastLines.erase(skipped);
        EXPECT_EQ(fastLines, dialogClean);
        EXPECT_LT(fastRequests * 3, cliRequests * 2)
            << "requests by default " << fastRequests << ", with --compat " << cliRequests;
    }

    for (const AgreeCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> dialogLines;
        {
            SimulatedBoard board(c.board(dialogRequests));
            if (!c.withImage) {
                std::remove(image.c_str());
            }
            SelectPort(c.portExists ? board.Com() : board.Com() + 1);
            dialogLines = ProgramAndGetLines();
        }
        std::vector<std::string> cliLines;
        {
            SimulatedBoard board(c.board(c.cliRequestsDiffer ? cliRequests : dialogRequests));
            const std::string port = c.portExists ? board.ComPath() : board.ComPath() + "9";
            cliLines = CliRunLines(port, c.withImage ? image : missing, nullptr, board);
        }
        if (!c.withImage)
            files.Write("image.bin", StartableImage(3000, 7));
        EXPECT_FALSE(dialogLines.empty());
        EXPECT_EQ(cliLines, dialogLines);
    }
}

} // namespace
} // namespace vetra::test
