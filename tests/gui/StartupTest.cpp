// The dialog as the program shows it at start-up, its callbacks, closing it,
// and a real mouse click.

#include "gui/DialogFixture.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <wx/app.h>
#include <wx/display.h>
#include <wx/uiaction.h>

namespace vetra::test {
namespace {

using StartupTest = DialogTest;
using CallbackTest = DialogTest;
using CloseTest = DialogTest;

TEST_F(StartupTest, WindowTitleSizeStyleAndPlace)
{
    EXPECT_EQ(wxTheApp->GetTopWindow(), dialog_);
    EXPECT_TRUE(dialog_->IsShown());
    EXPECT_EQ(dialog_->GetTitle(), "Vetra FPGA Configuration Tool V 1.0");
    EXPECT_FALSE(dialog_->GetIcon().IsOk());

    EXPECT_EQ(dialog_->GetSize(), wxSize(371, 381));
    const wxRect screen = wxDisplay(dialog_).GetClientArea();
    EXPECT_EQ(dialog_->GetPosition(),
              wxPoint(screen.x + (screen.width - 371) / 2, screen.y + (screen.height - 381) / 2));

    // Caption, system menu, minimise and close boxes; neither maximisable nor resizable.
    const long style = dialog_->GetWindowStyleFlag();
    for (long flag : {wxCAPTION, wxSYSTEM_MENU, wxMINIMIZE_BOX, wxCLOSE_BOX, wxDIALOG_NO_PARENT})
        EXPECT_EQ(style & flag, flag) << std::hex << flag;
    EXPECT_EQ(style & (wxMAXIMIZE_BOX | wxRESIZE_BORDER), 0);
}

TEST_F(StartupTest, PortListLogAndGauge)
{
    ASSERT_EQ(ports_->GetCount(), 100u);
    for (unsigned i = 0; i < ports_->GetCount(); ++i)
        ASSERT_EQ(ports_->GetString(i), wxString::Format("COM%u", i + 1)) << "entry " << i;
    EXPECT_EQ(ports_->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(ports_->GetValue(), "Select Port");

    EXPECT_EQ(gauge_->GetRange(), 100);
    EXPECT_EQ(gauge_->GetValue(), 0);

    EXPECT_EQ(LogLines(), (std::vector<std::string>{"Supported Boards:", "Vetra (XC6SLX Series)", ""}));
}

TEST_F(StartupTest, ControlsInCreationOrder)
{
    struct Expected
    {
        int id;
        const char* what;
        const char* text;  // label, or the initial value
        wxPoint position;
        wxSize size;
        bool widthFitted;  // the width follows the texts (PortListFitsItsTexts)
    };
#ifdef __WXGTK__
    constexpr bool kPortListFitted = true;
#else
    constexpr bool kPortListFitted = false;
#endif
    const Expected expected[] = {
        {MainDlg::ID_WXBUTTONPROGRAM, "Program button", "Program", {260, 296}, {90, 40}, false},
        {MainDlg::ID_WXBUTTON1, "Open File button", "Open File", {135, 297}, {90, 40}, false},
        {MainDlg::ID_WXCOMBOPORT, "port list", nullptr, {14, 304}, {96, 21}, kPortListFitted},
        {MainDlg::ID_WXGAUGE1, "gauge", nullptr, {12, 259}, {340, 29}, false},
        {MainDlg::ID_WXEDITLOG, "log", nullptr, {11, 8}, {342, 243}, false},
    };

    // Children in creation order: this is also the Tab order.
    const wxWindowList& children = dialog_->GetChildren();
    std::vector<int> ids;
    for (const wxWindow* child : children)
        if (!child->IsTopLevel())
            ids.push_back(child->GetId());
    ASSERT_EQ(ids, (std::vector<int>{1005, 1004, 1003, 1002, 1001}));

    for (const Expected& e : expected) {
        SCOPED_TRACE(e.what);
        wxWindow* control = dialog_->FindWindow(e.id);
        ASSERT_NE(control, nullptr);
        if (e.text) {
            EXPECT_EQ(control->GetLabel(), e.text);
            // The label is drawn whole, in the control's own font.
            EXPECT_LT(control->GetTextExtent(e.text).x, e.size.x);
        }
        EXPECT_EQ(control->GetPosition(), e.position);
        if (e.widthFitted)
            EXPECT_EQ(control->GetSize().y, e.size.y);
        else
            EXPECT_EQ(control->GetSize(), e.size);
    }
    EXPECT_TRUE(log_->IsMultiLine());
    EXPECT_FALSE(log_->IsEditable());
    EXPECT_TRUE(gauge_->HasFlag(wxGA_HORIZONTAL));
    EXPECT_FALSE(ports_->HasFlag(wxCB_READONLY));
    EXPECT_FALSE(ports_->HasFlag(wxCB_SORT));
}

// GTK's editable box leaves too little of the nominal width for its text.
// There the box is as wide as each of its texts needs (the edit field's and
// every list entry's), but reaches no further than the Open File button, and
// is no wider than the widest text needs. Its place and height stay; the other
// controls keep theirs (ControlsInCreationOrder).
TEST_F(StartupTest, PortListFitsItsTexts)
{
#ifndef __WXGTK__
    GTEST_SKIP() << "the port list keeps its nominal size on this platform";
#endif
    const wxRect box = ports_->GetRect();
    EXPECT_EQ(box.GetPosition(), wxPoint(14, 304));
    EXPECT_EQ(box.height, 21);
    const int openFileLeft = openFile_->GetPosition().x;
    EXPECT_LE(box.x + box.width, openFileLeft) << "reaches into Open File";
    const int room = openFileLeft - box.x;

    std::vector<wxString> texts{ports_->GetValue()};
    for (const wxString& entry : ports_->GetStrings())
        texts.push_back(entry);
    ASSERT_EQ(texts.size(), 101u);
    int widest = 96;
    std::vector<std::string> tooNarrowFor;  // "text: needed width"
    for (const wxString& text : texts) {
        const int needed = ports_->GetSizeFromText(text).x;
        if (box.width < std::min(needed, room))
            tooNarrowFor.push_back(text.ToStdString() + ": " + std::to_string(needed));
        widest = std::max(widest, needed);
    }
    EXPECT_EQ(tooNarrowFor, std::vector<std::string>{}) << "width " << box.width << ", room " << room;
    EXPECT_LE(box.width, widest);
}

TEST_F(CallbackTest, LogAppendsLinesAndClearLogEmpties)
{
    dialog_->Log("first");
    dialog_->Log("second");
    dialog_->Log("");
    EXPECT_EQ(LinesAfterStartup(), (std::vector<std::string>{"first", "second", ""}));

    dialog_->ClearLog();
    EXPECT_TRUE(log_->GetValue().empty());
    dialog_->Log("after clear");
    EXPECT_EQ(LogLines(), std::vector<std::string>{"after clear"});
}

TEST_F(CallbackTest, GaugeFollowsRangeAndProgress)
{
    constexpr int kNoCall = std::numeric_limits<int>::min();
    struct Step
    {
        int range;  // kNoCall: SetProgress(value) only
        int value;  // kNoCall: SetProgressRange(range) only
        int shownRange;
        int shownValue;
    };
    const Step steps[] = {
        {200, kNoCall, 200, 0},
        {kNoCall, 100, 200, 100},   // half full
        {400, kNoCall, 400, 100},   // a new range keeps the position
        {kNoCall, 431, 400, 400},   // past the range (the last read piece): shown full
        {340700, kNoCall, 340700, 400},
        {kNoCall, 340704, 340700, 340700},
        {kNoCall, 0, 340700, 0},
        {kNoCall, 1000, 340700, 1000},
        {kNoCall, -5, 340700, 0},   // below zero: shown empty
    };
    for (const Step& s : steps) {
        if (s.range != kNoCall)
            dialog_->SetProgressRange(s.range);
        if (s.value != kNoCall)
            dialog_->SetProgress(s.value);
        EXPECT_EQ(gauge_->GetRange(), s.shownRange) << "after " << s.range << "/" << s.value;
        EXPECT_EQ(gauge_->GetValue(), s.shownValue) << "after " << s.range << "/" << s.value;
    }
}

// The dialog's own activation handler takes the event and does not pass it
// on, so the library's focus handling for top-level windows does not run.
TEST_F(StartupTest, ActivationIsHandledAndNotPassedOn)
{
    for (const bool active : {false, true}) {
        wxActivateEvent event(wxEVT_ACTIVATE, active, dialog_->GetId());
        event.SetEventObject(dialog_);
        EXPECT_TRUE(dialog_->GetEventHandler()->ProcessEvent(event)) << "active " << active;
        EXPECT_FALSE(event.GetSkipped()) << "active " << active;
    }
}

TEST_F(CloseTest, CloseDestroysTheDialogAtTheNextIdleTime)
{
    EXPECT_TRUE(dialog_->Close());
    EXPECT_TRUE(alive_) << "destroyed inside the close handler";
    EXPECT_TRUE(WaitUntilDestroyed());
}

TEST_F(StartupTest, RealMouseClickOnProgramWithoutPort)
{
    // Let the window appear on the X server before clicking on it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!program_->IsShownOnScreen() && std::chrono::steady_clock::now() < deadline)
        wxTheApp->Yield(false);
    for (int i = 0; i < 20; ++i) {
        wxTheApp->Yield(false);
        wxMilliSleep(5);
    }

    wxUIActionSimulator mouse;
    const wxRect button = program_->GetScreenRect();
    mouse.MouseMove(button.GetPosition() + wxPoint(button.width / 2, button.height / 2));
    wxTheApp->Yield(false);
    mouse.MouseClick();

    while (LogLines().size() < 4 && std::chrono::steady_clock::now() < deadline) {
        wxTheApp->Yield(false);
        wxMilliSleep(5);
    }
    EXPECT_EQ(LinesAfterStartup(), std::vector<std::string>{"Please select a port..."});
}

} // namespace
} // namespace vetra::test
