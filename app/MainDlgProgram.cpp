// MainDlg: the Program button. One click is one whole configuration run:
// open the chosen COM port, then the steps of ProgramRun (hold the FPGA,
// enable SPI, load the file, program and verify the flash, reboot the FPGA),
// then close the port. Every step reports one fixed line in the log; result
// codes are only tested for zero.

#include "app/MainDlg.h"

#include "flash/ProgramRun.h"
#include "flash/RunLines.h"

using namespace vetra;

void MainDlg::WxButtonProgramClick(wxCommandEvent& WXUNUSED(event))
{
    // A click handled inside the running configuration's YieldToUi: the
    // configurator holds one port and one image, so a second run is refused.
    if (m_runInProgress) {
        Log(wxT("Configuration already in progress..."));
        return;
    }

    m_runInProgress = true;
    RunConfiguration();
    m_runInProgress = false;

    if (m_closeRequested)
        Destroy();  // the close that arrived during the run
}

void MainDlg::RunConfiguration()
{
    const int selection = WxComboPort->GetSelection();
    if (selection == wxNOT_FOUND) {
        Log(kLineSelectPort);
        return;
    }

    // The entry's text after its first three characters ("COM") is the port
    // number. The built-in entries always convert; anything else is treated
    // as no port chosen.
    int number = 0;
    if (!WxComboPort->GetString(selection).Mid(3).ToInt(&number)) {
        Log(kLineSelectPort);
        return;
    }

    ProgramRun run(*this);
    run.Start();
    if (!run.Check(RunStep::Open, OpenPort(number)))
        return;  // OpenPort leaves nothing open

    run.RunOnOpenPort(m_fileName.wc_str());
    ClosePort();  // the one ClosePort of every run that opened the port
}
