// The Program run: writing the loaded image into the flash, checking it and
// rebooting the FPGA, with one log line per step. The dialog and vetra-flash
// both run it; each step's board requests and failure lines exist only here.
//
// Steps, in the dialog's order, and the lines a failing step logs:
//
//   Open           "Unable to open selected port..."
//   HoldDirection  "SPISetIODirection faild...", "Configuration failed..."
//   HoldLevel      "SPISetIOValue faild...",     "Configuration failed..."
//   SpiOpen        "SPIOpen faild...",           "Configuration failed..."
//   LoadFile       "LoadFile faild...",          "Configuration failed..."
//   CheckImage     "Configuration failed..."  (the dialog's check of the loaded
//                                              file, after a line of its own)
//   CheckChip      "Configuration failed..."  (vetra-flash's check of the chip
//                                              before anything is erased)
//   Configure      "ConfigureBoard faild...",    "Configuration failed..."
//   Verify         "Configuration faild..."
//   Reboot         "Configuration failed..."
//
// A successful run logs "Configuration download started...", the lines of
// ConfigureBoard, "Verifying configuration...", "Configuration succcessful...",
// "Rebooting FPGA...", "Done...". The front end opens and closes the port:
// after a failure the FPGA's reboot line stays low.
#pragma once

#include <cstdint>

#include "board/spartanConfig.h"
#include "board/Status.h"

namespace vetra {

enum class RunStep
{
    Open,
    HoldDirection,
    HoldLevel,
    SpiOpen,
    LoadFile,
    CheckImage,  // the loaded file looked at before anything is erased
    CheckChip,
    Configure,
    Verify,
    Reboot,
    Done,  // no step failed
};

// Holds the FPGA off the flash (reboot line output, low). On failure
// failedStep tells which of HoldDirection and HoldLevel failed.
Status HoldFpga(spartanConfig& config, RunStep& failedStep);

class ProgramRun
{
public:
    explicit ProgramRun(spartanConfig& config) : config_(config) {}
    virtual ~ProgramRun() = default;

    // "Configuration download started..."
    void Start();

    // The board steps. Each returns true when it succeeded; otherwise it has
    // logged the step's failure lines and recorded the step and its status.
    bool Hold();       // HoldDirection, HoldLevel
    bool OpenSpi();    // SpiOpen
    bool Configure();  // ConfigureBoard
    bool Verify();     // "Verifying configuration...", VerifyFlash, "Configuration succcessful..."
    bool Reboot();     // "Rebooting FPGA...", reboot line high, "Done..."

    // A step the front end carried out itself (opening the port, loading the
    // file, checking the chip): status 0 is success; otherwise its failure
    // lines are logged and it is recorded. Returns status == 0.
    bool Check(RunStep step, std::uint32_t status);

    // The steps after the port is open, in the dialog's order: Hold, OpenSpi,
    // LoadFile (loaded through the configurator), ImageReady, Configure,
    // Verify, Reboot.
    bool RunOnOpenPort(const wchar_t* imagePath);

    RunStep failedAt() const { return failedAt_; }
    std::uint32_t status() const { return status_; }

protected:
    // Between LoadFile and ConfigureBoard, before anything is erased: a front
    // end's look at the loaded image. False ends the run; the front end has
    // logged why and recorded the step with Check.
    virtual bool ImageReady() { return true; }
    // Around ConfigureBoard and VerifyFlash, for a front end that shows their
    // progress: StepEnds comes before the step's outcome is logged.
    virtual void StepStarts(RunStep) {}
    virtual void StepEnds(RunStep, std::uint32_t /*status*/) {}

private:
    spartanConfig& config_;
    RunStep failedAt_ = RunStep::Done;
    std::uint32_t status_ = kStatusOk;
};

} // namespace vetra
