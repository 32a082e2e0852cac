// MainDlg: event table, construction, controls, the configurator callbacks,
// closing and activation.

#include "app/MainDlg.h"

#include <algorithm>

#include <wx/font.h>
#include <wx/icon.h>
#include <wx/intl.h>

#include "app/MainDlgApp.h"

wxBEGIN_EVENT_TABLE(MainDlg, wxDialog)
    EVT_CLOSE(MainDlg::MainDlgClose)
    EVT_INIT_DIALOG(MainDlg::MainDlgInitDialog)
    EVT_ACTIVATE(MainDlg::MainDlgActivate)
    EVT_BUTTON(ID_WXBUTTONPROGRAM, MainDlg::WxButtonProgramClick)
    EVT_BUTTON(ID_WXBUTTON1, MainDlg::WxButton1Click)
wxEND_EVENT_TABLE()

MainDlg::MainDlg(wxWindow* parent, wxWindowID id, const wxString& title,
                 const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style),
      spartanConfig(),
      m_fileName(wxEmptyString)
{
    CreateControls();
}

MainDlg::~MainDlg()
{
    // The file dialog is created with this dialog as its parent, but wxGTK
    // does not list it among the children, so it would outlive the dialog.
    if (!GetChildren().Find(WxOpenFileDialog))
        delete WxOpenFileDialog;
}

void MainDlg::CreateControls()
{
    // 8-point bold for the buttons and the port list, 9-point bold DejaVu Sans
    // for the log box; the gauge and the dialog keep the default font.
    const auto f8 = [] {
        return wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false,
                      wxEmptyString);
    };

    // One file dialog serves every Open File click, so each opening starts
    // where the previous accepted choice was. wxGTK creates its file dialog
    // under a fixed window name, hence the explicit SetName.
    WxOpenFileDialog = new wxFileDialog(this, _("Choose a file"), wxEmptyString, wxEmptyString,
                                        _("*.*"), wxFD_OPEN, wxDefaultPosition, wxDefaultSize,
                                        _("filedlg"));
    WxOpenFileDialog->SetName(_("filedlg"));

    WxButtonProgram = new wxButton(this, ID_WXBUTTONPROGRAM, _("Program"), wxPoint(260, 296),
                                   wxSize(90, 40), 0, wxDefaultValidator, _("WxButtonProgram"));
    WxButtonProgram->SetFont(f8());

    WxButton1 = new wxButton(this, ID_WXBUTTON1, _("Open File"), wxPoint(135, 297),
                             wxSize(90, 40), 0, wxDefaultValidator, _("WxButton1"));
    WxButton1->SetFont(f8());

    // Editable and unsorted: the list is filled in numeric order when the
    // dialog is first shown.
    WxComboPort = new wxComboBox(this, ID_WXCOMBOPORT, _("Select Port"), wxPoint(14, 304),
                                 wxSize(96, 21), wxArrayString(), 0, wxDefaultValidator,
                                 _("WxComboPort"));
    WxComboPort->SetFont(f8());

    WxGauge1 = new wxGauge(this, ID_WXGAUGE1, 100, wxPoint(12, 259), wxSize(340, 29),
                           wxGA_HORIZONTAL, wxDefaultValidator, _("WxGauge1"));
    WxGauge1->SetRange(100);
    WxGauge1->SetValue(0);

    WxEditLog = new wxTextCtrl(this, ID_WXEDITLOG, wxEmptyString, wxPoint(11, 8),
                               wxSize(342, 243), wxTE_MULTILINE | wxTE_READONLY,
                               wxDefaultValidator, _("WxEditLog"));
    WxEditLog->SetFont(wxFont(9, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD,
                              false, _("DejaVu Sans")));

    SetTitle(_("Vetra FPGA Configuration Tool V 1.0"));
    SetIcon(wxNullIcon);
    SetSize(8, 8, 371, 381);
    Centre(wxBOTH);
}

void MainDlg::FitPortListWidth()
{
#ifdef __WXGTK__
    // GTK draws the editable box as an entry with padding plus a separate
    // drop-down button, so at the nominal width only about 60 pixels are left
    // for the text and "Select Port" is cut off. The box takes the width its
    // widest text needs (the edit field's or a list entry's), keeping its
    // place and height, but only up to the Open File button: nothing else
    // moves, and it never becomes narrower than the nominal width. (wxGTK's
    // figure for a text is some pixels above what the entry draws with: with
    // the default theme "Select Port" is whole from 119 pixels on, while the
    // figure is 127 and the room 121.)
    int widestText = WxComboPort->GetTextExtent(WxComboPort->GetValue()).x;
    for (const wxString& entry : WxComboPort->GetStrings())
        widestText = std::max(widestText, WxComboPort->GetTextExtent(entry).x);
    const int needed = WxComboPort->GetSizeFromTextSize(widestText).x;

    const wxRect box = WxComboPort->GetRect();
    const int room = WxButton1->GetPosition().x - box.x;
    WxComboPort->SetSize(box.x, box.y, std::max(box.width, std::min(needed, room)), box.height);
#endif
}

// ---- Configurator callbacks ----

void MainDlg::ClearLog()
{
    WxEditLog->Clear();
}

void MainDlg::Log(const wxString& text)
{
    WxEditLog->AppendText(text + wxT("\n"));
}

void MainDlg::SetProgress(std::int32_t value)
{
    // The gauge is given values within [0, range] only. The flash procedures
    // may report up to one page (or one read piece) past the range they set.
    // A native progress bar shows such a value as full; wxGTK's gauge instead
    // rejects it with an assertion and keeps the old position, so it is shown
    // as full here. None of them reports a value below zero, but a native
    // bar would show one as empty, while wxGTK's gauge asserts and keeps the
    // negative value as its position; so it is shown as empty here.
    const int range = WxGauge1->GetRange();
    if (value > range)
        value = range;
    if (value < 0)
        value = 0;
    WxGauge1->SetValue(value);
}

void MainDlg::SetProgressRange(std::int32_t range)
{
    WxGauge1->SetRange(range);
}

void MainDlg::YieldToUi()
{
    wxGetApp().Yield(false);
}

// ---- Closing and activation ----

void MainDlg::MainDlgClose(wxCloseEvent& WXUNUSED(event))
{
    // Yielding also runs the library's deferred deletions, so a close that
    // arrives inside a run must not Destroy() now: the run would go on in a
    // deleted dialog. The Program handler destroys the dialog once the run
    // has returned. A close is never vetoed.
    if (m_runInProgress) {
        m_closeRequested = true;
        return;
    }
    Destroy();
}

void MainDlg::MainDlgActivate(wxActivateEvent& WXUNUSED(event))
{
}
