// MainDlgApp: the application object. It creates the one MainDlg, makes it
// the top window and shows it; the program lives as long as that dialog.
// The command line is not looked at.
#pragma once

#include <wx/app.h>

class MainDlgApp : public wxApp
{
public:
    bool OnInit() override;
    int OnExit() override;
};

// wxGetApp(): defined by the application macro (main.cpp in the program).
wxDECLARE_APP(MainDlgApp);
