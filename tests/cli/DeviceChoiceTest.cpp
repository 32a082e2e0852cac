// vetra-flash without -p: the board is the only USB serial device; with none
// or several it stops, lists them and probes none. The device search looks
// in the folder named by VETRA_DEVICES, here links to simulated boards.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/BoardSimProcess.h"
#include "ToolFixture.h"

using namespace vetra::test;

namespace {

struct ChoiceCase
{
    const char* what;
    std::vector<std::string> devices;  // links in the device folder, each to its own board
    int exitCode;
    std::string out;  // expected in stdout
    std::string err;  // expected in stderr
};

} // namespace

TEST(FlashToolDeviceChoice, OnlyTheOnlyUsbSerialDeviceIsUsed)
{
    TempDir dev;
    const ChoiceCase cases[] = {
        {"none", {}, 2, "",
         "no USB serial device found; name the board's port with -p (COM<n> or a device path)"},
        {"one", {"ttyACM3"}, 0,
         "Using " + (dev / "ttyACM3") + " (the only USB serial device)\nIdentification: 20 20 15\n",
         ""},
        {"several", {"ttyUSB0", "ttyACM1"}, 2, "",
         "several USB serial devices; choose the board with -p:\n  " + (dev / "ttyACM1") + "\n  " +
             (dev / "ttyUSB0") + "\n"},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<BoardSimProcess>> boards;
        for (const std::string& name : c.devices) {
            boards.push_back(std::make_unique<BoardSimProcess>("20:20:15"));
            std::filesystem::create_symlink(boards.back()->Device(), dev / name);
        }
        // A name outside the two series is no candidate, even with a board behind it.
        BoardSimProcess serialPort("20:20:15");
        std::filesystem::create_symlink(serialPort.Device(), dev / "ttyS0");

        ProcessOptions options;
        options.setEnv = {{"VETRA_DEVICES", dev.Path()}};
        options.unsetEnv = {"VETRA_PORTS"};
        const ProcessResult run = RunTool({"detect"}, options);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;

        // Only a chosen device is ever opened: the others' boards saw no request.
        serialPort.Stop();
        EXPECT_NE(serialPort.Output().find("stopped: 0 requests served"), std::string::npos)
            << serialPort.Output();
        for (const auto& board : boards) {
            board->Stop();
            const bool used = c.exitCode == 0;
            EXPECT_EQ(board->Output().find("stopped: 0 requests served") == std::string::npos, used)
                << board->Output();
        }
        for (const auto& entry : std::filesystem::directory_iterator(dev.Path()))
            std::filesystem::remove(entry.path());
    }
}
