// MainDlg: the Program button. One click is one whole configuration run:
// open the chosen COM port, then the steps of ProgramRun (hold the FPGA,
// enable SPI, load the file, program and verify the flash, reboot the FPGA),
// then close the port. Every step reports one fixed line in the log; result
// codes are only tested for zero, but for two refusals before anything is
// erased, each with a line of its own that says why: a file the FPGA could
// not start from (app/ImageCheck.h; a .bit file is written as its bitstream),
// and an image larger than the flash chip.

#include "app/MainDlg.h"

#include "app/ImageCheck.h"
#include "flash/FlashChips.h"
#include "flash/ProgramRun.h"
#include "flash/RunLines.h"

using namespace vetra;

namespace {

class DialogRun : public ProgramRun
{
public:
    explicit DialogRun(spartanConfig& config) : ProgramRun(config), config_(config) {}

private:
    bool ImageReady() override
    {
        const std::string refusal = ReadyLoadedImage(config_.m_imageBuffer, config_.m_imageSize);
        if (refusal.empty())
            return true;
        config_.Log(wxString::FromUTF8(refusal.c_str()));
        return Check(RunStep::CheckImage, ERROR_GEN_FAILURE);
    }

    // ConfigureBoard refuses an image larger than the chip it identified
    // before it erases anything; the line comes before its failure lines.
    void StepEnds(RunStep step, std::uint32_t status) override
    {
        if (step != RunStep::Configure || status != kStatusFileTooLarge)
            return;
        if (const FlashChip* chip = FindFlashChipByPackedId(config_.m_flashId))
            config_.Log(wxString::FromUTF8(ImageTooLargeLine(config_.m_imageSize, chip->capacity).c_str()));
    }

    spartanConfig& config_;
};

} // namespace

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

    DialogRun run(*this);
    run.Start();
    if (!run.Check(RunStep::Open, OpenPort(number)))
        return;  // OpenPort leaves nothing open

    run.RunOnOpenPort(m_fileName.wc_str());
    ClosePort();  // the one ClosePort of every run that opened the port
}
