// Test fixture for the main dialog: opens it the way the program does
// (MainDlgApp::OnInit), finds its controls by window id, and drives them:
// clicks through the buttons' own command events, file choices answered
// through wxWidgets' modal-dialog test hooks.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "app/MainDlg.h"
#include "support/TempDir.h"

namespace vetra::test {

// Answers the Open File dialog: chooses path (wxID_OK) or cancels. The GTK
// file chooser takes a few event-loop turns to accept a path set while it is
// not shown, so the answer waits (bounded) until the dialog reports it. The
// file must exist, and should exist before the chooser first lists its
// folder: the chooser does not take a file it has not seen in its listing.
class ExpectFileChoice : public wxExpectModalBase<wxFileDialog, ExpectFileChoice>
{
public:
    explicit ExpectFileChoice(const wxString& path, int answer = wxID_OK)
        : path_(path), answer_(answer)
    {
    }

protected:
    int OnInvoked(wxFileDialog* dialog) const override;

private:
    wxString path_;
    int answer_;
};

class DialogTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The whole log box, one entry per line (the final line break dropped).
    std::vector<std::string> LogLines() const;
    // The lines below the three start-up lines.
    std::vector<std::string> LinesAfterStartup() const;

    void Click(wxButton* button);               // the button's own click event
    void ChooseFile(const std::string& path);   // Open File, answered with path
    void CancelFileChoice();                    // Open File, cancelled
    void SelectPort(int comNumber);             // the list entry COM<n>
    void Program() { Click(program_); }
    // Clicks Program and returns the lines that the click added to the log.
    std::vector<std::string> ProgramAndGetLines();

    // Gives the event loop its idle time until the dialog is gone (bounded).
    bool WaitUntilDestroyed();

    MainDlg* dialog_ = nullptr;
    wxWeakRef<MainDlg> alive_;  // null once the dialog has been deleted
    wxTextCtrl* log_ = nullptr;
    wxGauge* gauge_ = nullptr;
    wxComboBox* ports_ = nullptr;
    wxButton* openFile_ = nullptr;
    wxButton* program_ = nullptr;
};

// Open descriptors of this process that refer to the device at path, a link
// (resolved now) or a device name read from one earlier. The in-process
// simulator keeps one of its own on its pty's slave device, so tests compare
// against the count before the run.
int DescriptorsOpenOn(const std::string& path);

// Reads a whole file; fails the test if it cannot.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);

// n bytes of a pattern that differs for each seed.
std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed);

// A pattern the FPGA could start from (n >= 20): its sync word 16 bytes in,
// where the dialog wants one before it writes the file.
std::vector<std::uint8_t> StartableImage(std::size_t n, unsigned seed);

} // namespace vetra::test
