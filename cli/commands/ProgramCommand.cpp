// vetra-flash program FILE: the dialog's Program run (flash/ProgramRun.h), its
// log lines in the tool's own words (word for word with --dialog-log), the
// cause of a failure named on the error stream and the outcome in a last
// line ("programmed and verified 340,604 bytes in 10.2 s; FPGA restarted"). Two
// differences in order, both before anything touches the flash: the file is
// loaded before the port is opened (a wrong file name never holds the FPGA in
// reset), and the chip is identified before ConfigureBoard so that an image
// larger than the part is refused with the flash unchanged.
#include <chrono>

#include "board/spartanConfig.h"
#include "cli/images/BitOrder.h"
#include "cli/session/BoardOpening.h"
#include "cli/session/BoardSession.h"
#include "cli/commands/Commands.h"
#include "cli/session/ConsoleConfigurator.h"
#include "cli/images/ImageLoader.h"
#include "cli/output/Messages.h"
#include "flash/FlashRange.h"
#include "flash/ProgramRun.h"

namespace vetra::cli {

namespace {

// The run with its long steps on the progress display.
class ConsoleRun : public ProgramRun
{
public:
    ConsoleRun(ConsoleConfigurator& config, ProgressDisplay& progress)
        : ProgramRun(config), progress_(progress), fast_(config.m_link.sequence == FlashSequence::Fast)
    {
    }

private:
    void StepStarts(RunStep step) override
    {
        // The fast sequence erases (or reads to decide) before it writes, on
        // every part, whether or not a log line names its erase.
        if (step == RunStep::Verify)
            progress_.SetDefaultPhase(FlashPhase::Verify);
        else if (fast_)
            progress_.SetDefaultPhases({FlashPhase::Erase, FlashPhase::Write});
        else
            progress_.SetDefaultPhase(FlashPhase::Write);
    }
    void StepEnds(RunStep, std::uint32_t status) override { progress_.Finish(status == 0); }

    ProgressDisplay& progress_;
    bool fast_;
};

// Why the run failed, in words.
std::string DescribeRunCause(const ConsoleConfigurator& config, const std::string& device,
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
        if (config.m_lastRun.powerCycleNeeded)
            return "the flash chip was switched to power-of-two pages and nothing was written; "
                   "power cycle the board and program again";
        return DescribeVerifyFailure(config, device, run.status());
    default:
        break;
    }
    return DescribeBoardFailure(config, device, run.failedAt(), run.status());
}

// What the run left in the flash when it failed: the new configuration
// after a failed reboot, changed once erasing or writing had begun, else
// unchanged.
FlashState StateAfterRun(const ConsoleConfigurator& config, const ProgramRun& run)
{
    const bool touched = config.m_lastRun.activity.eraseStarted || config.m_lastRun.activity.writeStarted;
    FlashState state;
    switch (run.failedAt()) {
    case RunStep::Reboot:
        state.holds = FlashHolds::Written;
        break;
    case RunStep::Verify:
        state.holds = run.status() == kStatusInterrupted || touched ? FlashHolds::NotVerified : FlashHolds::Unchanged;
        state.sentence = state.holds == FlashHolds::NotVerified;
        break;
    case RunStep::Configure:
        state.holds = touched ? FlashHolds::Incomplete : FlashHolds::Unchanged;
        state.sentence = touched;
        break;
    default:
        state.said = run.status() == kStatusInterrupted;
        break;
    }
    return state;
}

} // namespace

CommandOutcome RunProgram(const ToolContext& context, const std::string& file, bool raw, bool reboot,
               bool force)
{
    const auto started = std::chrono::steady_clock::now();
    BoardOpening opened(context, BoardSession::Ending::KeepHeld);
    auto& [progress, config, session] = opened;
    ConsoleRun run(config, progress);

    run.Start();
    LoadedImage image;
    std::string error;
    if (!LoadImage(config, file, raw, image, error)) {
        run.Check(RunStep::LoadFile, ERROR_GEN_FAILURE);
        return Failed(context, config, 0, error, CauseAlone(), image.sizeRefused ? kExitUsage : kExitFailed);
    }
    config.Line(DescribeImage(file, image));
    const FamilyCheck family = CheckFamily(file, image, true, 0, force);
    if (!family.refusal.empty()) {
        run.Check(RunStep::LoadFile, ERROR_GEN_FAILURE);
        return Failed(context, config, 0, family.refusal, CauseAlone());
    }
    if (!family.warning.empty())
        config.Line(family.warning);
    if (long at = 0; StartsBitSwapped(config.m_imageBuffer, image.size, kSyncWordSearch, at)) {
        run.Check(RunStep::LoadFile, ERROR_GEN_FAILURE);
        return Failed(context, config, 0, BitSwappedRefusal(ImageName(file), at), CauseAlone());
    }
    if (const std::string problem = SyncWordProblem(image); !problem.empty()) {
        if (!force) {
            run.Check(RunStep::LoadFile, ERROR_GEN_FAILURE);
            return Failed(context, config, 0, SyncWordRefusal(problem), CauseAlone());
        }
        config.Line(SyncWordForced(problem));
    }

    // A failure ends the port's use with the FPGA still held, as the dialog
    // leaves it; only the refusal below, which touched nothing, hands it back.
    if (!session.Connect()) {
        run.Check(session.failedAt(), session.status());
        FlashState unchanged;
        unchanged.sentence = true;
        return Failed(context, config, session.status(), session.error(), unchanged);
    }

    // Pre-flight: an image the part cannot hold is refused before any erase.
    if (const FlashChip* chip = session.chip()) {
        config.Line("Flash: " + DescribeChip(*chip));
        if (context.chipFound)
            context.chipFound(*chip);
        if (image.size > chip->capacity) {
            run.Check(RunStep::CheckChip, kStatusFileTooLarge);
            session.SetEnding(BoardSession::Ending::HandBack);
            return Failed(context, config, 0, PastTheEnd(ImageAt(image.size, 0), chip->capacity), {}, kExitUsage);
        }
        // Protection bits would make the erase and the writes do nothing.
        std::uint8_t status = 0;
        FlashRange guarded;
        const std::uint32_t read = ReadProtection(config, kBoardPort, *chip, status, guarded);
        const FlashRange erased = ConfigureBoardEraseRange(*chip, image.size);
        if (read != 0 || guarded.Overlaps(erased)) {
            run.Check(RunStep::CheckChip, read != 0 ? read : kStatusUnknownFlash);
            session.SetEnding(BoardSession::Ending::HandBack);
            if (read != 0)
                return Failed(context, config, read,
                              DescribeBoardFailure(context.device, "reading the status register", read), {});
            return Failed(context, config, 0, DescribeProtectionRefusal(status, guarded, "program"), CauseAlone());
        }
        if (chip->type().erase == EraseScope::BlockPass)
            progress.SetEraseStepBytes(static_cast<std::uint32_t>(chip->eraseBlockSize));
    } else {
        config.Line("Flash: " + HexId(session.id()) + " (not a supported part)");
    }

    const auto rebootTimed = [&] {
        if (context.times)
            context.times->StepStarts();
        const bool rebooted = run.Reboot();
        if (context.times)
            context.times->StepEnds("reboot");
        return rebooted;
    };
    if (!(run.Configure() && run.Verify() && (!reboot || rebootTimed())))
        return Failed(context, config, run.status(), DescribeRunCause(config, context.device, run),
                      StateAfterRun(config, run));
    // With --no-reboot ConfigureBoard has released the SPI lines; only the reboot is left out.
    if (!config.dialogLog()) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        config.Line(DescribeProgrammed(image.size, 0, took.count(),
                                       reboot ? AfterProgram::Restarted : AfterProgram::Held));
    } else if (!reboot) {
        config.Line(kFpgaStaysHeld);
    }
    return Succeeded(FlashHolds::Written);
}

} // namespace vetra::cli
