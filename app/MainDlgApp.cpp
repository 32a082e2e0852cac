// MainDlgApp: start-up and exit.

#include "app/MainDlgApp.h"

#include "app/MainDlg.h"

bool MainDlgApp::OnInit()
{
    // wxApp::OnInit is deliberately not called: it would parse the command
    // line, and the program takes no arguments.
    MainDlg* dialog = new MainDlg(nullptr, MainDlg::ID_MAINDLG, wxT("KestilConfig"),
                                  wxDefaultPosition, wxDefaultSize,
                                  wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX |
                                      wxDIALOG_NO_PARENT);
    SetTopWindow(dialog);
    dialog->Show(true);  // modeless; fills the port list through the init-dialog event
    return true;
}

int MainDlgApp::OnExit()
{
    return 0;
}
