#include "flash/ProgramRun.h"

#include <iterator>

#include "flash/RunLines.h"

namespace vetra {

namespace {

struct StepLines
{
    RunStep step;
    const char* lines[2];  // nullptr where a step logs one line
};

constexpr StepLines kFailureLines[] = {
    {RunStep::Open, {kLineUnableToOpen, nullptr}},
    {RunStep::HoldDirection, {kLineHoldDirectionFailed, kLineFailed}},
    {RunStep::HoldLevel, {kLineHoldLevelFailed, kLineFailed}},
    {RunStep::SpiOpen, {kLineSpiOpenFailed, kLineFailed}},
    {RunStep::LoadFile, {kLineLoadFileFailed, kLineFailed}},
    {RunStep::CheckImage, {kLineFailed, nullptr}},
    {RunStep::CheckChip, {kLineFailed, nullptr}},
    {RunStep::Configure, {kLineConfigureFailed, kLineFailed}},
    {RunStep::Verify, {kLineVerifyFailed, nullptr}},
    {RunStep::Reboot, {kLineFailed, nullptr}},
};

} // namespace

Status HoldFpga(spartanConfig& config, RunStep& failedStep)
{
    bool directionFailed = false;
    const std::uint32_t status = config.DriveRebootLine(kBoardPort, kLevelLow, &directionFailed);
    failedStep = status == kStatusOk ? RunStep::Done
                 : directionFailed   ? RunStep::HoldDirection
                                     : RunStep::HoldLevel;
    return status;
}

void ProgramRun::Start()
{
    config_.LogRunLine(kLineStarted);
}

bool ProgramRun::Check(RunStep step, std::uint32_t status)
{
    if (status == kStatusOk)
        return true;
    failedAt_ = step;
    status_ = status;
    for (const StepLines& entry : kFailureLines) {
        if (entry.step != step)
            continue;
        for (const char* line : entry.lines) {
            if (line)
                config_.LogRunLine(line);
        }
    }
    return false;
}

bool ProgramRun::Hold()
{
    RunStep failed = RunStep::Done;
    const std::uint32_t status = HoldFpga(config_, failed);
    return Check(failed, status);
}

bool ProgramRun::OpenSpi()
{
    return Check(RunStep::SpiOpen, config_.SPIOpen(kBoardPort));
}

bool ProgramRun::Configure()
{
    StepStarts(RunStep::Configure);
    const std::uint32_t status = config_.ConfigureBoard(kBoardPort);
    StepEnds(RunStep::Configure, status);
    return Check(RunStep::Configure, status);
}

bool ProgramRun::Verify()
{
    config_.PhaseStarts(FlashPhase::Verify);
    config_.LogRunLine(kLineVerifying);
    StepStarts(RunStep::Verify);
    const std::uint32_t status = config_.VerifyFlash(kBoardPort);
    StepEnds(RunStep::Verify, status);
    if (!Check(RunStep::Verify, status))
        return false;  // the FPGA stays held
    config_.LogRunLine(kLineSucceeded);
    return true;
}

bool ProgramRun::Reboot()
{
    config_.LogRunLine(kLineRebooting);
    if (!Check(RunStep::Reboot, config_.DriveRebootLine(kBoardPort, kLevelHigh)))
        return false;
    config_.LogRunLine(kLineDone);
    return true;
}

bool ProgramRun::RunOnOpenPort(const wchar_t* imagePath)
{
    return Hold() && OpenSpi() && Check(RunStep::LoadFile, config_.LoadFile(imagePath)) &&
           ImageReady() && Configure() && Verify() && Reboot();
}

} // namespace vetra
