// What the dialog does with events that arrive while a run yields: a second
// Program click, a close request, an Open File click. Each is queued before
// the click on Program, so it is handled inside the run's first YieldToUi
// (after the first flash sector has been erased).

#include "gui/DialogFixture.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/dialog.h>

#include "support/SimulatedBoard.h"

namespace vetra::test {
namespace {

using RunReentranceTest = DialogTest;

const std::vector<std::string> kRunUntilFirstYield{
    "Configuration download started...",
    "Erasing flash sectors",
};
const std::vector<std::string> kRunAfterFirstYield{
    "Programming flash",
    "Verifying configuration...",
    "Configuration succcessful...",
    "Rebooting FPGA...",
    "Done...",
};

std::vector<std::string> RunWith(const std::vector<std::string>& during)
{
    std::vector<std::string> lines = kRunUntilFirstYield;
    lines.insert(lines.end(), during.begin(), during.end());
    lines.insert(lines.end(), kRunAfterFirstYield.begin(), kRunAfterFirstYield.end());
    return lines;
}

// The library facts the dialog is built around: wxWidgets 3.2 dispatches
// events in a Yield nested inside another one, and a Yield also deletes
// windows whose Destroy() was called.
TEST(WxYield, NestsAndDeletesDestroyedWindows)
{
    auto* window = new wxDialog(nullptr, wxID_ANY, "yield");
    int depth = 0;
    int deepest = 0;
    window->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) {
        deepest = std::max(deepest, ++depth);
        if (depth < 3) {
            wxQueueEvent(window, new wxCommandEvent(wxEVT_BUTTON));
            wxTheApp->Yield(false);
        }
        --depth;
    });
    wxQueueEvent(window, new wxCommandEvent(wxEVT_BUTTON));
    wxTheApp->Yield(false);
    EXPECT_EQ(deepest, 3);

    wxWeakRef<wxDialog> alive(window);
    window->Destroy();
    wxTheApp->Yield(false);
    EXPECT_FALSE(alive) << "Yield no longer deletes destroyed windows";
}

TEST_F(RunReentranceTest, ProgramClickDuringARunIsRefused)
{
    SimulatedBoard board;
    TempDir files;
    const std::vector<std::uint8_t> image = StartableImage(1000, 4);
    ChooseFile(files.Write("image.bin", image));
    SelectPort(board.Com());

    dialog_->CallAfter([this] { Program(); });
    EXPECT_EQ(ProgramAndGetLines(), RunWith({"Configuration already in progress..."}));

    // One run only, and it was not disturbed.
    const std::vector<std::uint8_t> flash = board->Flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_EQ(board->Boots(), 1);
}

TEST_F(RunReentranceTest, CloseDuringARunWaitsForTheRunToEnd)
{
    SimulatedBoard board;
    const int descriptorsBefore = DescriptorsOpenOn(board.ComPath());
    TempDir files;
    ChooseFile(files.Write("image.bin", StartableImage(1000, 5)));
    SelectPort(board.Com());

    dialog_->CallAfter([this] { dialog_->Close(); });
    dialog_->CallAfter([this] { dialog_->Close(); });  // a second close changes nothing
    EXPECT_EQ(ProgramAndGetLines(), RunWith({}));

    // The run has returned with its port closed; the dialog goes at the next idle time.
    EXPECT_EQ(DescriptorsOpenOn(board.ComPath()), descriptorsBefore);
    EXPECT_EQ(board->Boots(), 1);
    ASSERT_TRUE(alive_) << "destroyed before the run returned";
    EXPECT_TRUE(WaitUntilDestroyed());
}

TEST_F(RunReentranceTest, OpenFileDuringARunAppliesToTheNextRun)
{
    SimulatedBoard board;
    TempDir files;
    const std::vector<std::uint8_t> first = StartableImage(1000, 6);
    const std::vector<std::uint8_t> second = StartableImage(1000, 7);
    ChooseFile(files.Write("first.bin", first));
    const std::string secondPath = files.Write("second.bin", second);
    SelectPort(board.Com());

    dialog_->CallAfter([this, secondPath] { ChooseFile(secondPath); });
    EXPECT_EQ(ProgramAndGetLines(), RunWith({"File selected \"second.bin\""}));
    std::vector<std::uint8_t> flash = board->Flash();
    EXPECT_TRUE(std::equal(first.begin(), first.end(), flash.begin()));

    EXPECT_EQ(ProgramAndGetLines(), RunWith({}));
    flash = board->Flash();
    EXPECT_TRUE(std::equal(second.begin(), second.end(), flash.begin()));
}

} // namespace
} // namespace vetra::test
