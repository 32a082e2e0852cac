// MainDlg: the Program button. One click is one whole configuration run:
// open the chosen COM port, hold the FPGA, enable SPI, load the file, program
// and verify the flash, reboot the FPGA, close the port. Every step reports
// one fixed line in the log; result codes are only tested for zero.

#include "app/MainDlg.h"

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
        Log(wxT("Please select a port..."));
        return;
    }

    // The entry's text after its first three characters ("COM") is the port
    // number. The built-in entries always convert; anything else is treated
    // as no port chosen.
    int number = 0;
    if (!WxComboPort->GetString(selection).Mid(3).ToInt(&number)) {
        Log(wxT("Please select a port..."));
        return;
    }

    Log(wxT("Configuration download started..."));
    if (OpenPort(number) != 0) {
        Log(wxT("Unable to open selected port..."));
        return;  // OpenPort leaves nothing open
    }

    ConfigureOpenBoard();
    ClosePort();  // the one ClosePort of every run that opened the port
}

void MainDlg::ConfigureOpenBoard()
{
    if (SPISetIODirection(kBoardPort, kPinReboot, kDirOutput) != 0)
        return LogStepFailed("SPISetIODirection faild...");
    if (SPISetIOValue(kBoardPort, kPinReboot, kLevelLow) != 0)
        return LogStepFailed("SPISetIOValue faild...");
    if (SPIOpen(kBoardPort) != 0)
        return LogStepFailed("SPIOpen faild...");
    if (LoadFile(m_fileName.wc_str()) != 0)
        return LogStepFailed("LoadFile faild...");
    if (ConfigureBoard(kBoardPort) != 0)
        return LogStepFailed("ConfigureBoard faild...");

    Log(wxT("Verifying configuration..."));
    if (VerifyFlash(kBoardPort) != 0) {
        Log(wxT("Configuration faild..."));  // the FPGA stays held
        return;
    }
    Log(wxT("Configuration succcessful..."));

    Log(wxT("Rebooting FPGA..."));
    if (SPISetIODirection(kBoardPort, kPinReboot, kDirOutput) != 0 ||
        SPISetIOValue(kBoardPort, kPinReboot, kLevelHigh) != 0) {
        Log(wxT("Configuration failed..."));
        return;
    }
    Log(wxT("Done..."));
}

void MainDlg::LogStepFailed(const char* stepLine)
{
    Log(wxString::FromAscii(stepLine));
    Log(wxT("Configuration failed..."));
}
