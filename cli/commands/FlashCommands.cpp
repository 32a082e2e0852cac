// The commands that work on part of the flash or on the board's lines:
// reboot, erase, unprotect, and program at an address.
#include <chrono>
#include <cstdio>

#include "board/spartanConfig.h"
#include "cli/images/BitOrder.h"
#include "cli/session/BoardOpening.h"
#include "cli/session/BoardSession.h"
#include "cli/output/ByteArgument.h"
#include "cli/commands/Commands.h"
#include "cli/session/ConsoleConfigurator.h"
#include "cli/commands/FlashChecks.h"
#include "cli/images/ImageLoader.h"
#include "cli/session/KeptBytesFile.h"
#include "cli/output/Messages.h"
#include "flash/FlashRange.h"
#include "flash/RunLines.h"

namespace vetra::cli {

CommandOutcome RunReboot(const ToolContext& context)
{
    // KeepHeld stops the session from acting on the reboot line at its end, since this command
    // raises it itself.
    BoardOpening opened(context, BoardSession::Ending::KeepHeld);
    auto& [progress, config, session] = opened;

    // The line is raised here and its failure told; the session then only
    // closes the port.
    FlashState untouched;
    // One state serves both failure exits, as no step in this command writes to the flash.
    untouched.holds = FlashHolds::ContentUnchanged;
    if (!session.ConnectHoldOnly())
        return Failed(context, config, session.status(), session.error(), untouched);
    // A nonzero status is the failure, so the body runs only when the line could not be driven.
    // ConnectHoldOnly has to come first: the restart is the change from held low to high.
    if (const std::uint32_t status = config.DriveRebootLine(kBoardPort, kLevelHigh))
        return Failed(context, config, status, DescribeBoardFailure(config, context.device, RunStep::Reboot, status),
                      untouched);
    session.End();
    config.Line("Rebooted the FPGA: its reboot line was held low, then raised");
    return Succeeded(FlashHolds::ContentUnchanged);
}

} // namespace vetra::cli

namespace vetra::cli {

namespace {

std::string UnitWords(const FlashChip& chip, const FlashRange& range)
{
    // Whole units are assumed: RunErase passes the range it got from RoundOutToEraseUnits. A count
    // of 1 drops the plural, so one unit on a part that is not serial reads "1 block of" and its
    // size.
    const std::uint32_t unit = EraseUnitSize(chip);
    const std::uint32_t count = range.size() / unit;
    const bool serial = chip.type().commandSet == CommandSet::Serial;
    return std::to_string(count) + (serial ? " sector" : " block") + (count == 1 ? "" : "s") +
           " of " + ShortSize(unit);
}

} // namespace

std::optional<CommandOutcome> EnsurePageLayout(ConsoleConfigurator& config, const FlashChip& chip,
                                               const ToolContext& context)
{
    // Calls the function of the same name in the outer namespace with the board port. Its status
    // has three readings here: fine, pages just switched, or a failed step.
    const std::uint32_t status = vetra::EnsurePageLayout(config, kBoardPort, chip);
    if (status == kStatusOk)
        return std::nullopt;
    // The command cannot go on after the switch, because the chip needs a power cycle before
    // addresses count in the new page size. The run therefore ends as a failure although the
    // switch itself went through.
    if (status == kStatusUnknownFlash)
        return Failed(context, config, status,
                      "the flash chip was switched to power-of-two pages and nothing was written; "
                      "power cycle the board and run the command again",
                      CauseAlone());
    return Failed(context, config, status, DescribeBoardFailure(config, context.device, "reading the flash status", status),
                  {});
}

std::optional<CommandOutcome> CheckUnprotected(ConsoleConfigurator& config, const FlashChip& chip,
                                               const FlashRange& range, const std::string& what,
                                               const ToolContext& context)
{
    std::uint8_t status = 0;
    FlashRange guarded;
    // Fills both status and guarded. If the register cannot be read the command stops, so an
    // unknown protection state is never taken for an unprotected one.
    if (const std::uint32_t result = ReadProtection(config, kBoardPort, chip, status, guarded))
        return Failed(context, config, result,
                      DescribeBoardFailure(config, context.device, "reading the status register", result), {});
    // A single shared stretch is enough to refuse: bits guarding 0x70000 to 0x80000 stop work on
    // 0x60000 to 0x78000 as a whole.
    if (!guarded.Overlaps(range))
        return std::nullopt;
    return Failed(context, config, 0, DescribeProtectionRefusal(status, guarded, what), CauseAlone());
}

FlashState StateAfterKeepingWrite(const ConsoleConfigurator& config, const KeptBytesFile& kept, FlashScope scope,
                                  const FlashRange& range)
{
    FlashState state;
    state.scope = scope;
    state.range = range;
    // Only a write of one image at an address asks for this; the other scopes leave it off.
    state.ownLineWhenLong = scope == FlashScope::ImageAt;
    // Bytes still waiting in the kept file matter more than the general state, so this case wins
    // and its note tells the user about them. With nothing pending, eraseStarted alone decides
    // whether the flash counts as incomplete.
    if (kept.pending()) {
        state.holds = FlashHolds::Incomplete;
        state.note = kept.DescribePending();
        state.noteAlone = true;
    } else if (config.m_lastRun.activity.eraseStarted) {
        state.holds = FlashHolds::Incomplete;
    }
    return state;
}

std::optional<CommandOutcome> LoadCommandImage(const ToolContext& context, ConsoleConfigurator& config,
                                               const std::string& file, bool raw, LoadedImage& image)
{
    std::string error;
    // On success the bytes are in the configurator's image buffer and image describes them, so the
    // same config must be used for the write that follows.
    if (!LoadImage(config, file, raw, image, error))
        return Failed(context, config, 0, error, CauseAlone(), image.sizeRefused ? kExitUsage : kExitFailed);
    config.Line(DescribeImage(file, image));
    return std::nullopt;
}

std::optional<CommandOutcome> ConnectForPlace(BoardOpening& opened, const ToolContext& context,
                                              const FlashPlace& place)
{
    ConsoleConfigurator& config = opened.config;
    BoardSession& session = opened.session;
    // A failed connection has its own status and error text in the session; nothing after this
    // point may use session.chip() unless the connection succeeded.
    if (!session.ConnectKnownChip())
        return Failed(context, config, session.status(), session.error(), {});
    config.Line("Flash: " + DescribeChip(*session.chip()));
    if (context.chipFound)
        context.chipFound(*session.chip());
    // Needs the connected chip, so it cannot move ahead of ConnectKnownChip. A place that does not
    // fit is the user's input at fault, hence the usage exit code.
    if (const std::optional<std::string> problem = CheckPlaceOnPart(place, *session.chip()))
        return Failed(context, config, 0, *problem, CauseAlone(), kExitUsage);
    return std::nullopt;
}

namespace {

// What erasing range left in the flash when it failed.
FlashState StateAfterErase(const ConsoleConfigurator& config, const FlashRange& range)
{
    FlashState state;
    // A failure before the first erase leaves the default state, so the message does not claim a
    // damaged range.
    if (!config.m_lastRun.activity.eraseStarted)
        return state;
    state.holds = FlashHolds::Incomplete;
    // Tells a failed chip erase from a failed erase of single units, by the step recorded when the
    // run stopped.
    state.scope = config.m_lastRun.activity.step == FlashActivity::Step::EraseChip ? FlashScope::ChipErase : FlashScope::EraseRange;
    state.range = range;
    return state;
}

} // namespace

CommandOutcome RunErase(const ToolContext& context, const FlashPlace& place)
{
    BoardOpening opened(context, BoardSession::Ending::HandBack);
    auto& [progress, config, session] = opened;

    if (std::optional<CommandOutcome> stop = ConnectForPlace(opened, context, place))
        return *stop;
    // A reference into the session, usable because ConnectForPlace returned nothing and opened
    // lives until the function ends.
    const FlashChip& chip = *session.chip();
    const std::uint32_t first = place.offset.value_or(0);
    // The end is exclusive: offset 0x20000 with size 0x8000 ends at 0x28000, and 64 KiB units
    // round that out to 0x20000 to 0x30000. All later checks and messages use the rounded range,
    // since that is what gets erased.
    const std::uint32_t end = place.size ? first + *place.size : chip.capacity;
    const FlashRange range = RoundOutToEraseUnits(chip, {first, end});

    if (std::optional<CommandOutcome> stop = EnsurePageLayout(config, chip, context))
        return *stop;
    // Checked on the rounded range and before any erase, so a guarded neighbour inside the same
    // unit also stops the command.
    if (std::optional<CommandOutcome> stop = CheckUnprotected(config, chip, range, "erase", context))
        return *stop;

    // Both ends must match the chip, and the part must also support a bulk erase; otherwise the
    // units are named and counted in the message.
    const bool whole = range.first == 0 && range.end == chip.capacity;
    if (whole && chip.type().bulkErase) {
        config.Line("Erasing the whole flash (chip erase)");
        // The chip says nothing until it is done: its progress is by its typical time.
        progress.ExpectTimedPhase(chip.chipEraseMs / 1000.0, chip.capacity);
    } else
        config.Line("Erasing " + DescribeRange(range) + " (" + UnitWords(chip, range) + ")");
    progress.SetDefaultPhase(FlashPhase::Erase);
    const std::uint32_t status = EraseRange(config, kBoardPort, chip, range);
    // The progress display is closed for success and failure alike, before either message is
    // written.
    progress.Finish(status == 0);
    if (status != 0)
        return Failed(context, config, status,
                      DescribeBoardFailure(config, context.device, FlashStepWordsOr(config, "erasing the flash"), status),
                      StateAfterErase(config, range));
    session.End();
    config.Line("Erased " + DescribeRange(range) + ": " + ByteCount(range.size()));
    return Succeeded(FlashHolds::Erased);
}

} // namespace vetra::cli

namespace vetra::cli {

namespace {

// Why writing at an address failed.
std::string DescribeProgramAtCause(const ConsoleConfigurator& config, const std::string& device,
                                   const KeptBytesFile& kept, std::uint32_t status)
{
    // This text and the one for a unit not restored take their details from kept, so it must be
    // the same object that ProgramAt was given.
    if (status == kStatusUnitNotKept)
        return "the bytes to keep around the image could not be saved before erasing (" + kept.error() + ")";
    // The reads are compared with the one before, up to kKeptReadsAtMost times; bytes that never
    // settle cannot be put back, so the unit is left alone.
    if (status == kStatusKeptBytesUnsteady)
        return "the bytes to keep around the image read differently each time (" + std::to_string(kKeptReadsAtMost) +
               " reads, no two in a row alike), so they were not erased";
    if (status == kStatusUnitNotRestored)
        return DescribeRange(kept.unit()) + " read back different from what was written to it";
    return DescribeBoardFailure(config, device, FlashStepWordsOr(config, "programming the flash"), status);
}

} // namespace

// Runs in a fixed order: checks on the file alone, connecting, checks against the chip, then
// write, verify, release of the SPI lines and the optional reboot. Each stage returns at once on
// failure, with a state that tells what the flash holds at that point.
CommandOutcome RunProgramAt(const ToolContext& context, const std::string& file, bool raw,
                 std::uint32_t offset, bool reboot, bool force)
{
    const auto started = std::chrono::steady_clock::now();
    // Opened before the file is read, because the image is loaded through the configurator it
    // contains.
    BoardOpening opened(context, BoardSession::Ending::HandBack);
    auto& [progress, config, session] = opened;

    LoadedImage image;
    if (std::optional<CommandOutcome> stop = LoadCommandImage(context, config, file, raw, image))
        return *stop;
    // There is no way round this refusal with force, and it applies at every offset.
    if (long at = 0; StartsBitSwapped(config.m_imageBuffer, image.size, kSyncWordSearch, at))
        return Failed(context, config, 0, BitSwappedRefusal(ImageName(file), at), CauseAlone());
    // The FPGA starts from address 0.
    const FamilyCheck family = CheckFamily(file, image, offset == 0, offset, force);
    // A refusal ends the command while a warning is only logged; force has already been weighed
    // inside CheckFamily.
    if (!family.refusal.empty())
        return Failed(context, config, 0, family.refusal, CauseAlone());
    if (!family.warning.empty())
        config.Line(family.warning);
    // The sync word matters only for an image at address 0, where the FPGA starts. Data at another
    // offset may lack it, and force turns the refusal into a logged line.
    if (const std::string problem = SyncWordProblem(image); offset == 0 && !problem.empty()) {
        if (!force)
            return Failed(context, config, 0, SyncWordRefusal(problem), CauseAlone());
        config.Line(SyncWordForced(problem));
    }

    // Refusals before anything is erased hand the board back; after that a
    // failure leaves the FPGA held, as the Program run does.
    if (std::optional<CommandOutcome> stop = ConnectForPlace(opened, context, {offset, std::nullopt}))
        return *stop;
    const FlashChip& chip = *session.chip();
    // ConnectForPlace was given the offset without a size, so the end of the image is checked
    // here. The sum is made in 64 bits because 0xFFFF0000 + 0x20000 would wrap to 0x10000 in 32
    // bits and look as if it fitted.
    if (std::uint64_t(offset) + image.size > chip.capacity)
        return Failed(context, config, 0, PastTheEnd(ImageAt(image.size, offset), chip.capacity), {}, kExitUsage);

    // The check above limits the end to the capacity, so this 32-bit sum cannot wrap.
    const FlashRange imageRange{offset, offset + image.size};
    // With 64 KiB units, an image of 0x10000 bytes at 0x18000 covers 0x18000 to 0x28000 but
    // rewrites 0x10000 to 0x30000. Protection is checked on this wider range because whole units
    // are erased.
    const FlashRange rewritten = RoundOutToEraseUnits(chip, imageRange);
    if (std::optional<CommandOutcome> stop = EnsurePageLayout(config, chip, context))
        return *stop;
    if (std::optional<CommandOutcome> stop = CheckUnprotected(config, chip, rewritten, "program", context))
        return *stop;

    // Belongs after the last refusal and before ProgramAt. Earlier, a mere refusal would leave the
    // FPGA held; later, a failed write would hand the board back with a partly written flash.
    session.SetEnding(BoardSession::Ending::KeepHeld);
    config.Line("Writing " + ByteCount(image.size) + " at " + HexAddress(offset) + " (" +
                DescribeRange(imageRange) + "); the rest of " + DescribeRange(rewritten) +
                " is kept");
    progress.SetDefaultPhase(FlashPhase::Write);
    // Has to outlive ProgramAt, since the failure text and the reported state are both read from
    // it afterwards.
    KeptBytesFile kept(config, context.device);
    const std::uint32_t written =
        ProgramAt(config, kBoardPort, chip, config.m_imageBuffer, offset, image.size, &kept);
    progress.Finish(written == 0);
    if (written != 0)
        return Failed(context, config, written, DescribeProgramAtCause(config, context.device, kept, written),
                      StateAfterKeepingWrite(config, kept, FlashScope::ImageAt, imageRange));

    config.Line("Verifying " + DescribeRange(imageRange));
    progress.SetDefaultPhase(FlashPhase::Verify);
    const std::uint32_t verified = VerifyAt(config, kBoardPort, offset, image.size);
    progress.Finish(verified == 0);
    // Prepared before the result is tested, but used only when verifying failed: the image was
    // written, yet its content is not confirmed.
    FlashState notVerified = CauseAlone();
    notVerified.holds = FlashHolds::NotVerified;
    if (verified != 0)
        return Failed(context, config, verified, DescribeVerifyFailure(config, context.device, verified, offset),
                      notVerified);

    // From here on the image is written and verified, so a failure to release the lines or to
    // reboot still reports the flash as written.
    FlashState newImage = CauseAlone();
    newImage.holds = FlashHolds::Written;
    newImage.scope = FlashScope::ImageAt;
    // The SPI lines are let go before the reboot line rises, because the FPGA then reads the flash
    // over them itself.
    if (const std::uint32_t status = config.ReleaseSpiLines(kBoardPort))
        return Failed(context, config, status,
                      DescribeBoardFailure(config, context.device, "releasing the SPI lines", status), newImage);
    // With the dialog's log the result is told here, ahead of the reboot lines; without it one
    // closing line gives the result together with the time taken.
    if (config.dialogLog())
        config.Line("Programmed and verified " + ByteCount(image.size) + " at " + HexAddress(offset));
    if (reboot) {
        config.DialogLine(kLineRebooting);
        if (const std::uint32_t status = config.DriveRebootLine(kBoardPort, kLevelHigh)) {
            newImage.said = true;
            return Failed(context, config, status, DescribeBoardFailure(config, context.device, RunStep::Reboot, status),
                          newImage);
        }
        config.DialogLine(kLineDone);
    }
    // The time runs from the start of the command, so it includes loading, connecting, verifying
    // and any reboot.
    if (!config.dialogLog()) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        config.Line(DescribeProgrammed(image.size, offset, took.count(),
                                       reboot ? AfterProgram::Restarted : AfterProgram::Held));
    } else if (!reboot) {
        config.Line(kFpgaStaysHeld);
    }
    return Succeeded(FlashHolds::Written);
}

} // namespace vetra::cli

namespace vetra::cli {

// Reads the register, clears it, then reads it again. No path here erases or programs the flash
// array, so the outcomes after the first read report the content as unchanged and use a note for
// the register.
CommandOutcome RunUnprotect(const ToolContext& context)
{
    BoardOpening opened(context, BoardSession::Ending::HandBack);
    auto& [progress, config, session] = opened;

    if (!session.ConnectKnownChip())
        return Failed(context, config, session.status(), session.error(), {});
    const FlashChip& chip = *session.chip();
    config.Line("Flash: " + DescribeChip(chip));
    // A part without these bits counts as success, and its status register is not read.
    if (!chip.type().blockProtect) {
        config.Line("This part has no block-protect bits; there is nothing to clear");
        return Succeeded(FlashHolds::ContentUnchanged);
    }
    // What the status register holds after a failure, before the flash's content.
    const auto untouched = [](const char* statusRegister) {
        FlashState state;
        state.holds = FlashHolds::ContentUnchanged;
        state.note = statusRegister;
        return state;
    };

    std::uint8_t status = 0;
    FlashRange guarded;
    if (const std::uint32_t read = ReadProtection(config, kBoardPort, chip, status, guarded))
        return Failed(context, config, read,
                      DescribeBoardFailure(config, context.device, "reading the status register", read),
                      untouched("nothing was written"));
    config.Line("Status register: " + DescribeStatusRegister(status, guarded));
    const std::uint8_t protectionBits = kSerialStatusBlockProtect | kSerialStatusWriteDisable;
    // Only the protection bits are looked at. When they are already clear the command succeeds
    // without a write to the register.
    if ((status & protectionBits) == 0) {
        config.Line("No protection bits are set; nothing was written");
        return Succeeded(FlashHolds::ContentUnchanged);
    }

    // The whole register is written as zero, not just the bits in the mask. If the write fails,
    // its effect is unknown, which the note says.
    if (const std::uint32_t written = WriteStatusRegister(config, kBoardPort, 0x00))
        return Failed(context, config, written,
                      DescribeBoardFailure(config, context.device, "writing the status register", written),
                      untouched("the protection bits may or may not be cleared ('vetra-flash detect' shows them)"));
    // A write that reports success does not prove that the bits changed, so both variables are
    // filled again from the chip and the test below uses the new values.
    if (const std::uint32_t read = ReadProtection(config, kBoardPort, chip, status, guarded))
        return Failed(context, config, read,
                      DescribeBoardFailure(config, context.device, "reading the status register", read),
                      untouched("the status register was written (protection bits cleared unless the "
                                "write-protect pin holds them)"));
    config.Line("Status register: " + DescribeStatusRegister(status, guarded));
    // The same mask as before the write. A value of 0x1C is shown as "0x1C", two digits even for
    // small values, and status 0 is passed to Failed because the board calls themselves succeeded.
    if (status & protectionBits) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%02X", status);
        FlashState stillSet = CauseAlone();
        stillSet.holds = FlashHolds::ContentUnchanged;
        return Failed(context, config, 0,
                      std::string("the protection bits are still set after writing the status register (it reads ") +
                          text + "); the chip's write-protect pin may hold them",
                      stillSet);
    }
    config.Line("Block protection cleared: the whole flash can be erased and programmed");
    return Succeeded(FlashHolds::ContentUnchanged);
}

} // namespace vetra::cli
