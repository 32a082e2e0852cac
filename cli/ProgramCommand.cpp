// vetra-flash program FILE: the dialog's Program run (flash/ProgramRun.h) and
// its log lines, with the cause of a failure named on the error stream. Two
// differences in order, both before anything touches the flash: the file is
// loaded before the port is opened (a wrong file name never holds the FPGA in
// reset), and the chip is identified before ConfigureBoard so that an image
// larger than the part is refused with the flash unchanged.
#include "board/spartanConfig.h"
#include "cli/BoardSession.h"
#include "cli/Commands.h"
#include "cli/ConsoleConfigurator.h"
#include "cli/ImageLoader.h"
#include "cli/Messages.h"
#include "flash/ProgramRun.h"

namespace vetra::cli {

namespace {

// The run with its long steps on the progress display.
class ConsoleRun : public ProgramRun
{
public:
    ConsoleRun(ConsoleConfigurator& config, ProgressDisplay& progress)
        : ProgramRun(config), progress_(progress)
    {
    }

private:
    void StepStarts(RunStep step) override
    {
        progress_.SetDefaultPhase(step == RunStep::Verify ? "verify" : "write");
    }
    void StepEnds(RunStep, std::uint32_t status) override { progress_.Finish(status == 0); }

    ProgressDisplay& progress_;
};

// Why the run failed, in words.
std::string DescribeRunFailure(const ConsoleConfigurator& config, const std::string& device,
                               const ProgramRun& run)
{
    switch (run.failedAt()) {
    case RunStep::Configure: {
        const FlashChip* chip = FindFlashChipByPackedId(config.m_flashId);
        if (run.status() == kStatusUnknownFlash && !chip) {
            const std::uint8_t id[3] = {std::uint8_t(config.m_flashId),
                                        std::uint8_t(config.m_flashId >> 8),
                                        std::uint8_t(config.m_flashId >> 16)};
            return DescribeUnknownChip(id);
        }
        break;
    }
    case RunStep::Verify:
        if (config.m_powerCycleNeeded)
            return "the flash chip was switched to power-of-two pages and nothing was written; "
                   "power cycle the board and program again";
        return DescribeVerifyFailure(config, device, run.status());
    default:
        break;
    }
    return DescribeBoardFailure(device, run.failedAt(), run.status());
}

} // namespace

int RunProgram(const ToolContext& context, const std::string& file, bool raw)
{
    ProgressDisplay progress(context.out, context.progress);
    ConsoleConfigurator config(context.out, progress);
    config.m_flashSequence = context.sequence;
    ConsoleRun run(config, progress);

    run.Start();
    LoadedImage image;
    std::string error;
    if (!LoadImage(config, file, raw, image, error)) {
        run.Check(RunStep::LoadFile, ERROR_GEN_FAILURE);
        return Fail(context.err, error);
    }
    config.Line(DescribeImage(file, image));
    if (!SyncWordWarning(image).empty())
        config.Line(SyncWordWarning(image));

    // A failure ends the port's use with the FPGA still held, as the dialog
    // leaves it; only the refusal below, which touched nothing, hands it back.
    BoardSession session(config, context.device, BoardSession::Ending::KeepHeld);
    if (!session.Connect()) {
        run.Check(session.failedAt(), session.status());
        return Fail(context.err, session.error());
    }

    // Pre-flight: an image the part cannot hold is refused before any erase.
    if (const FlashChip* chip = session.chip()) {
        config.Line("Flash: " + DescribeChip(*chip));
        if (image.size > chip->capacity) {
            run.Check(RunStep::CheckChip, kStatusFileTooLarge);
            session.SetEnding(BoardSession::Ending::HandBack);
            return Fail(context.err, "the image (" + ByteCount(image.size) +
                                         ") does not fit the flash (" + ByteCount(chip->capacity) +
                                         "); nothing was erased, the flash is unchanged");
        }
        if (chip->type().erase == EraseScope::BlockPass)
            progress.SetEraseStepBytes(static_cast<std::uint32_t>(chip->eraseBlockSize));
    } else {
        config.Line("Flash: " + HexId(session.id()) + " (not a supported part)");
    }

    if (!(run.Configure() && run.Verify() && run.Reboot()))
        return Fail(context.err, DescribeRunFailure(config, context.device, run));
    return kExitOk;
}

} // namespace vetra::cli
