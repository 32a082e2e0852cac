// MainDlg: the program's one window, and at the same time the board
// configurator.
//
// The dialog derives from wxDialog and, privately, from spartanConfig: only
// its own handlers drive the configurator, and the configurator reports back
// through the five callbacks, which write to the log box and the gauge.
//
//   MainDlg.cpp         construction, controls, callbacks, close/activation
//   MainDlgHandlers.cpp the port list (dialog initialisation) and Open File
//   MainDlgProgram.cpp  the Program button: one whole configuration run
//   ImageCheck.cpp      the loaded file made ready for the flash, or refused
//
// A run is one synchronous call on the GUI thread. While the flash procedures
// yield (YieldToUi), any handler of this dialog may run nested inside the run:
// a second Program click is refused, and a close request is held until the run
// has returned, so the run never works on a destroyed dialog.
#pragma once

#include <cstdint>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/string.h>
#include <wx/textctrl.h>

#include "board/spartanConfig.h"

class MainDlg : public wxDialog, private spartanConfig
{
public:
    // Window ids.
    enum
    {
        ID_MAINDLG = 1,
        ID_WXEDITLOG = 1001,
        ID_WXGAUGE1 = 1002,
        ID_WXCOMBOPORT = 1003,
        ID_WXBUTTON1 = 1004,
        ID_WXBUTTONPROGRAM = 1005,
    };

    MainDlg(wxWindow* parent, wxWindowID id, const wxString& title,
            const wxPoint& pos, const wxSize& size, long style);
    virtual ~MainDlg();

    // ---- Configurator callbacks ----
    void ClearLog() override;                       // empties the log box
    void Log(const wxString& text) override;        // appends text and a line break
    void SetProgress(std::int32_t value) override;  // gauge position
    void SetProgressRange(std::int32_t range) override;  // gauge full scale
    void YieldToUi() override;                      // the application's Yield(false)

private:
    void CreateControls();
    // Widens the port list to its longest text where the native box needs
    // more room than its nominal size (GTK); called once the list is filled.
    void FitPortListWidth();

    // ---- Event handlers (static event table) ----
    void MainDlgClose(wxCloseEvent& event);
    void MainDlgInitDialog(wxInitDialogEvent& event);
    void MainDlgActivate(wxActivateEvent& event);
    void WxButtonProgramClick(wxCommandEvent& event);
    void WxButton1Click(wxCommandEvent& event);

    // ---- The Program run ----
    void RunConfiguration();       // from the port choice to ClosePort

    // ---- Controls (owned by the dialog as its children) ----
    wxFileDialog* WxOpenFileDialog;
    wxButton* WxButtonProgram;
    wxButton* WxButton1;
    wxComboBox* WxComboPort;
    wxGauge* WxGauge1;
    wxTextCtrl* WxEditLog;

    wxString m_fileName;  // full path of the chosen configuration file

    // ---- Re-entrance during a run ----
    bool m_runInProgress = false;   // a Program run has not returned yet
    bool m_closeRequested = false;  // closed during a run: destroy when it returns

    wxDECLARE_EVENT_TABLE();
};
