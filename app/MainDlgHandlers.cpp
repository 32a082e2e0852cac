// MainDlg: the port list, filled when the dialog is first shown, and the
// Open File button.

#include "app/MainDlg.h"

#include "board/ComPorts.h"

void MainDlg::MainDlgInitDialog(wxInitDialogEvent& WXUNUSED(event))
{
    // Every number is listed; none is opened or probed here. A number
    // without a device is reported when Program tries to open it.
    for (int n = 1; n <= vetra::kComPortCount; ++n)
        WxComboPort->Append(wxString::Format(wxT("COM%d"), n));

    Log(wxT("Supported Boards:"));
    Log(wxT("Vetra (XC6SLX Series)"));
    Log(wxEmptyString);

    // Windows clears the edit field along with the selection; the field
    // keeps its "Select Port" text on every platform.
    const wxString text = WxComboPort->GetValue();
    WxComboPort->SetSelection(wxNOT_FOUND);
    WxComboPort->ChangeValue(text);

    FitPortListWidth();
}

void MainDlg::WxButton1Click(wxCommandEvent& WXUNUSED(event))
{
    if (WxOpenFileDialog->ShowModal() != wxID_OK)
        return;  // cancelled: the earlier choice stands

    // Only the path is kept; the file is first read when Program loads it.
    m_fileName = WxOpenFileDialog->GetPath();
    Log(wxT("File selected \"") + WxOpenFileDialog->GetFilename() + wxT("\""));
}
