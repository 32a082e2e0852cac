// The GUI tests run the real application class: MainDlgApp is the wxApp of
// this process (so wxGetApp() has the type the dialog expects), and each test
// opens its dialog through MainDlgApp's OnInit, as the program does.
//
// wxWidgets is started once for the whole test program, on the X display in
// DISPLAY (vetra-test-launch --x11 gives each test program an Xvfb of its own). A wxWidgets assertion raised
// anywhere during a test fails that test.

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>

#include "app/MainDlgApp.h"

wxIMPLEMENT_APP_NO_MAIN(MainDlgApp);

namespace {

void FailOnWxAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                    const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "wxWidgets assertion in " << func.utf8_str() << ": " << cond.utf8_str() << " "
        << msg.utf8_str();
}

class WxEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static char name[] = "vetra_gui_tests";
        static char* argv[] = {name, nullptr};
        static int argc = 1;
        ASSERT_TRUE(wxEntryStart(argc, argv))
            << "wxWidgets could not start; the GUI tests need an X display (run them with ctest, or under xvfb-run)";
        wxSetAssertHandler(FailOnWxAssert);
        started_ = true;
    }

    void TearDown() override
    {
        if (started_)
            wxEntryCleanup();
    }

private:
    bool started_ = false;
};

[[maybe_unused]] ::testing::Environment* const wxEnvironment =
    ::testing::AddGlobalTestEnvironment(new WxEnvironment);

} // namespace
