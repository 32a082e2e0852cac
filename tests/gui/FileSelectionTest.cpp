// Open File: the one file dialog, the logged name, and which choice the next
// Program run loads.

#include "gui/DialogFixture.h"

#include <cstdio>
#include <filesystem>

#include "support/SimulatedBoard.h"

namespace vetra::test {
namespace {

using FileSelectionTest = DialogTest;

// Looks at the file dialog when it is opened, then cancels it.
class InspectFileDialog : public wxExpectModalBase<wxFileDialog, InspectFileDialog>
{
public:
    explicit InspectFileDialog(wxFileDialog** seen) : seen_(seen) {}

protected:
    int OnInvoked(wxFileDialog* dialog) const override
    {
        *seen_ = dialog;
        return wxID_CANCEL;
    }

private:
    wxFileDialog** seen_;
};

TEST_F(FileSelectionTest, OneOpenDialogServesEveryClick)
{
    TempDir files;
    const std::string first = files.Write("first.bin", Pattern(10, 1));

    wxFileDialog* seen = nullptr;
    wxTEST_DIALOG(Click(openFile_), InspectFileDialog(&seen));
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->GetMessage(), "Choose a file");
    EXPECT_EQ(seen->GetWildcard(), "*.*");
    EXPECT_EQ(seen->GetName(), "filedlg");
    EXPECT_EQ(seen->GetWindowStyleFlag() & (wxFD_OPEN | wxFD_SAVE | wxFD_FILE_MUST_EXIST), wxFD_OPEN);

    ChooseFile(first);

    // The next opening is the same dialog object, so it starts from the last choice.
    wxFileDialog* again = nullptr;
    wxTEST_DIALOG(Click(openFile_), InspectFileDialog(&again));
    EXPECT_EQ(again, seen);
}

TEST_F(FileSelectionTest, LogsTheNameOnlyAndCancelLogsNothing)
{
    TempDir files;
    std::filesystem::create_directory(files / "some folder");
    ChooseFile(files.Write("some folder/top.bin", Pattern(10, 1)));
    EXPECT_EQ(LinesAfterStartup(), std::vector<std::string>{"File selected \"top.bin\""});

    CancelFileChoice();
    EXPECT_EQ(LinesAfterStartup(), std::vector<std::string>{"File selected \"top.bin\""});
}

TEST_F(FileSelectionTest, RunLoadsTheLastAcceptedChoice)
{
    SimulatedBoard board;
    TempDir files;
    const std::vector<std::uint8_t> a = StartableImage(3000, 1);
    const std::vector<std::uint8_t> b = StartableImage(3000, 2);
    // All files exist before the file dialog first looks at their folder.
    const std::string aPath = files.Write("a.bin", a);
    const std::string bPath = files.Write("b.bin", b);
    const std::string gone = files.Write("gone.bin", a);
    SelectPort(board.Com());

    // A second choice replaces the first; a cancelled one changes nothing.
    ChooseFile(aPath);
    ChooseFile(bPath);
    CancelFileChoice();
    EXPECT_EQ(ProgramAndGetLines().back(), "Done...");
    const std::vector<std::uint8_t> flash = board->Flash();
    EXPECT_TRUE(std::equal(b.begin(), b.end(), flash.begin()));

    // The path is only kept: a file gone by the time of the run fails there.
    ChooseFile(gone);
    ASSERT_EQ(std::remove(gone.c_str()), 0);
    EXPECT_EQ(ProgramAndGetLines(),
              (std::vector<std::string>{"Configuration download started...", "LoadFile faild...",
                                        "Configuration failed..."}));
}

} // namespace
} // namespace vetra::test
