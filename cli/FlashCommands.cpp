// The commands that work on part of the flash or on the board's lines:
// reboot, erase, unprotect, and program at an address.
#include <chrono>
#include <cstdio>

#include "board/spartanConfig.h"
#include "cli/BoardSession.h"
#include "cli/ByteArgument.h"
#include "cli/Commands.h"
#include "cli/ConsoleConfigurator.h"
#include "cli/ImageLoader.h"
#include "cli/KeptBytesFile.h"
#include "cli/Messages.h"
#include "flash/FlashRange.h"
#include "flash/RunLines.h"

namespace vetra::cli {

int RunReboot(const ToolContext& context)
{
    ProgressDisplay progress = ContextProgress(context);
    ConsoleConfigurator config(context, progress);
    UseSequence(config, context);

    // The line is raised here and its failure told; the session then only
    // closes the port.
    BoardSession session(config, context.device, BoardSession::Ending::KeepHeld);
    if (!session.ConnectHoldOnly())
        return Fail(context.err, session.error() + "; " + kFlashContentUnchanged);
    if (const std::uint32_t status = config.DriveRebootLine(kBoardPort, kLevelHigh))
        return Fail(context.err, DescribeBoardFailure(config, context.device, RunStep::Reboot, status) + "; " +
                                     kFlashContentUnchanged);
    session.End();
    config.Line("Rebooted the FPGA: its reboot line was held low, then raised");
    return kExitOk;
}

} // namespace vetra::cli

namespace vetra::cli {

namespace {

std::string UnitWords(const FlashChip& chip, const FlashRange& range)
{
    const std::uint32_t unit = EraseUnitSize(chip);
    const std::uint32_t count = range.size() / unit;
    const bool serial = chip.type().commandSet == CommandSet::Serial;
    return std::to_string(count) + (serial ? " sector" : " block") + (count == 1 ? "" : "s") +
           " of " + ShortSize(unit);
}

// A page-buffer part must use power-of-two pages before anything is written
// by address; the switch needs a power cycle. False with error when it does.
bool EnsurePageLayout(ConsoleConfigurator& config, const FlashChip& chip, const ToolContext& context,
                      std::string& error)
{
    const std::uint32_t status = vetra::EnsurePageLayout(config, kBoardPort, chip);
    if (status == kStatusOk)
        return true;
    if (status == kStatusUnknownFlash)
        error = "the flash chip was switched to power-of-two pages and nothing was written; "
                "power cycle the board and run the command again";
    else
        error = DescribeBoardFailure(config, context.device, "reading the flash status", status) + "; " +
                kFlashUnchanged;
    return false;
}

// The protection bits refuse work on `range`: false with error when they
// cover any of it, or when they cannot be read.
bool CheckUnprotected(ConsoleConfigurator& config, const FlashChip& chip, const FlashRange& range,
                      const std::string& what, const ToolContext& context, std::string& error)
{
    std::uint8_t status = 0;
    FlashRange guarded;
    if (const std::uint32_t result = ReadProtection(config, kBoardPort, chip, status, guarded)) {
        error = DescribeBoardFailure(config, context.device, "reading the status register", result) + "; " +
                kFlashUnchanged;
        return false;
    }
    if (!guarded.Overlaps(range))
        return true;
    error = DescribeProtectionRefusal(status, guarded, what);
    return false;
}

} // namespace

std::optional<std::string> CheckPlaceOnPart(const FlashPlace& place, const FlashChip& chip)
{
    const std::uint64_t offset = place.offset.value_or(0);
    if (offset >= chip.capacity)
        return PastTheEnd("--offset " + HexAddress(offset), chip.capacity);
    if (place.size && offset + *place.size > chip.capacity)
        return PastTheEnd((place.offset ? "--offset " + HexAddress(offset) + " with " : std::string()) +
                              "--size " + std::to_string(*place.size),
                          chip.capacity);
    return std::nullopt;
}

std::optional<int> ConnectForPlace(BoardSession& session, ConsoleConfigurator& config,
                                   const ToolContext& context, const FlashPlace& place)
{
    if (!session.ConnectKnownChip())
        return Fail(context.err, session.error() + "; " + kFlashUnchanged);
    config.Line("Flash: " + DescribeChip(*session.chip()));
    if (context.chipFound)
        context.chipFound(*session.chip());
    if (const std::optional<std::string> problem = CheckPlaceOnPart(place, *session.chip())) {
        Fail(context.err, *problem);
        return kExitUsage;
    }
    return std::nullopt;
}

namespace {

// Why erasing failed, and what the flash holds after it.
std::string DescribeEraseFailure(const ConsoleConfigurator& config, const std::string& device,
                                 const FlashRange& range, std::uint32_t status)
{
    const std::string cause =
        DescribeBoardFailure(config, device, FlashStepWordsOr(config, "erasing the flash"), status);
    if (!config.m_activity.eraseStarted)
        return cause + "; " + kFlashUnchanged;
    if (config.m_activity.step == FlashActivity::Step::EraseChip)
        return cause + "; a chip erase, once begun, runs on inside the chip to its end: the flash is partly "
                       "or wholly erased; run the command again";
    return cause + "; " + DescribeRange(range) + " is partly erased, the rest of the flash is unchanged; run "
                   "the command again";
}

} // namespace

int RunErase(const ToolContext& context, const FlashPlace& place)
{
    ProgressDisplay progress = ContextProgress(context);
    ConsoleConfigurator config(context, progress);
    UseSequence(config, context);

    BoardSession session(config, context.device, BoardSession::Ending::HandBack);
    if (const std::optional<int> code = ConnectForPlace(session, config, context, place))
        return *code;
    const FlashChip& chip = *session.chip();
    const std::uint32_t first = place.offset.value_or(0);
    const std::uint32_t end = place.size ? first + *place.size : chip.capacity;
    const FlashRange range = RoundOutToEraseUnits(chip, {first, end});

    std::string error;
    if (!EnsurePageLayout(config, chip, context, error) ||
        !CheckUnprotected(config, chip, range, "erase", context, error))
        return Fail(context.err, error);

    const bool whole = range.first == 0 && range.end == chip.capacity;
    if (whole && chip.type().bulkErase) {
        config.Line("Erasing the whole flash (chip erase)");
        // The chip says nothing until it is done: its progress is by its typical time.
        progress.ExpectTimedPhase(chip.chipEraseMs / 1000.0, chip.capacity);
    } else
        config.Line("Erasing " + DescribeRange(range) + " (" + UnitWords(chip, range) + ")");
    progress.SetDefaultPhase(FlashPhase::Erase);
    const std::uint32_t status = EraseRange(config, kBoardPort, chip, range);
    progress.Finish(status == 0);
    if (status != 0)
        return Fail(context.err, DescribeEraseFailure(config, context.device, range, status));
    session.End();
    config.Line("Erased " + DescribeRange(range) + ": " + ByteCount(range.size()));
    return kExitOk;
}

} // namespace vetra::cli

namespace vetra::cli {

namespace {

// Why writing at an address failed, and what the flash holds after it.
std::string DescribeProgramAtFailure(const ConsoleConfigurator& config, const std::string& device,
                                     const KeptBytesFile& kept, const FlashRange& imageRange,
                                     std::uint32_t status)
{
    std::string cause;
    if (status == kStatusUnitNotKept)
        cause = "the bytes to keep around the image could not be saved before erasing (" + kept.error() + ")";
    else if (status == kStatusUnitNotRestored)
        cause = DescribeRange(kept.unit()) + " read back different from what was written to it";
    else
        cause = DescribeBoardFailure(config, device, FlashStepWordsOr(config, "programming the flash"), status);
    if (kept.pending())
        return cause + "; " + kept.DescribePending();
    if (!config.m_activity.eraseStarted)
        return cause + "; " + kFlashUnchanged;
    return cause + "; the image is partly written in " + DescribeRange(imageRange) +
           ", every byte outside it is unchanged; run the command again";
}

} // namespace

int RunProgramAt(const ToolContext& context, const std::string& file, bool raw,
                 std::uint32_t offset, bool reboot, bool force)
{
    const auto started = std::chrono::steady_clock::now();
    ProgressDisplay progress = ContextProgress(context);
    ConsoleConfigurator config(context, progress);
    UseSequence(config, context);

    LoadedImage image;
    std::string error;
    if (!LoadImage(config, file, raw, image, error))
        return Fail(context.err, error);
    config.Line(DescribeImage(file, image));
    if (const std::string problem = SyncWordProblem(image); offset == 0 && !problem.empty()) {
        if (!force)
            return Fail(context.err, SyncWordRefusal(problem));
        config.Line(SyncWordForced(problem));
    }

    // Refusals before anything is erased hand the board back; after that a
    // failure leaves the FPGA held, as the Program run does.
    BoardSession session(config, context.device, BoardSession::Ending::HandBack);
    if (const std::optional<int> code = ConnectForPlace(session, config, context, {offset, std::nullopt}))
        return *code;
    const FlashChip& chip = *session.chip();
    if (std::uint64_t(offset) + image.size > chip.capacity) {
        Fail(context.err, PastTheEnd(ImageAt(image.size, offset), chip.capacity) + "; " + kFlashUnchanged);
        return kExitUsage;
    }

    const FlashRange imageRange{offset, offset + image.size};
    const FlashRange rewritten = RoundOutToEraseUnits(chip, imageRange);
    if (!EnsurePageLayout(config, chip, context, error) ||
        !CheckUnprotected(config, chip, rewritten, "program", context, error))
        return Fail(context.err, error);

    session.SetEnding(BoardSession::Ending::KeepHeld);
    config.Line("Writing " + ByteCount(image.size) + " at " + HexAddress(offset) + " (" +
                DescribeRange(imageRange) + "); the rest of " + DescribeRange(rewritten) +
                " is kept");
    progress.SetDefaultPhase(FlashPhase::Write);
    KeptBytesFile kept(config, context.device);
    const std::uint32_t written =
        ProgramAt(config, kBoardPort, chip, config.m_imageBuffer, offset, image.size, &kept);
    progress.Finish(written == 0);
    if (written != 0)
        return Fail(context.err, DescribeProgramAtFailure(config, context.device, kept, imageRange, written));

    config.Line("Verifying " + DescribeRange(imageRange));
    progress.SetDefaultPhase(FlashPhase::Verify);
    const std::uint32_t verified = VerifyAt(config, kBoardPort, offset, image.size);
    progress.Finish(verified == 0);
    if (verified != 0)
        return Fail(context.err, DescribeVerifyFailure(config, context.device, verified, offset));

    if (const std::uint32_t status = config.ReleaseSpiLines(kBoardPort))
        return Fail(context.err, DescribeBoardFailure(config, context.device, "releasing the SPI lines", status));
    if (config.dialogLog())
        config.Line("Programmed and verified " + ByteCount(image.size) + " at " + HexAddress(offset));
    if (reboot) {
        config.DialogLine(kLineRebooting);
        if (const std::uint32_t status = config.DriveRebootLine(kBoardPort, kLevelHigh))
            return Fail(context.err, DescribeBoardFailure(config, context.device, RunStep::Reboot, status) +
                                         "; the flash holds the new image");
        config.DialogLine(kLineDone);
    }
    if (!config.dialogLog()) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        config.Line(DescribeProgrammed(image.size, offset, took.count(),
                                       reboot ? AfterProgram::Restarted : AfterProgram::Held));
    } else if (!reboot) {
        config.Line(kFpgaStaysHeld);
    }
    return kExitOk;
}

} // namespace vetra::cli

namespace vetra::cli {

int RunUnprotect(const ToolContext& context)
{
    ProgressDisplay progress = ContextProgress(context);
    ConsoleConfigurator config(context, progress);
    UseSequence(config, context);

    BoardSession session(config, context.device, BoardSession::Ending::HandBack);
    if (!session.ConnectKnownChip())
        return Fail(context.err, session.error() + "; " + kFlashUnchanged);
    const FlashChip& chip = *session.chip();
    config.Line("Flash: " + DescribeChip(chip));
    if (!chip.type().blockProtect) {
        config.Line("This part has no block-protect bits; there is nothing to clear");
        return kExitOk;
    }

    std::uint8_t status = 0;
    FlashRange guarded;
    if (const std::uint32_t read = ReadProtection(config, kBoardPort, chip, status, guarded))
        return Fail(context.err, DescribeBoardFailure(config, context.device, "reading the status register", read) +
                                     "; nothing was written, " + kFlashContentUnchanged);
    config.Line("Status register: " + DescribeStatusRegister(status, guarded));
    const std::uint8_t protectionBits = kSerialStatusBlockProtect | kSerialStatusWriteDisable;
    if ((status & protectionBits) == 0) {
        config.Line("No protection bits are set; nothing was written");
        return kExitOk;
    }

    if (const std::uint32_t written = WriteStatusRegister(config, kBoardPort, 0x00))
        return Fail(context.err,
                    DescribeBoardFailure(config, context.device, "writing the status register", written) +
                        "; the protection bits may or may not be cleared ('vetra-flash detect' shows them), " +
                        kFlashContentUnchanged);
    if (const std::uint32_t read = ReadProtection(config, kBoardPort, chip, status, guarded))
        return Fail(context.err, DescribeBoardFailure(config, context.device, "reading the status register", read) +
                                     "; the status register was written (protection bits cleared unless the "
                                     "write-protect pin holds them), " + kFlashContentUnchanged);
    config.Line("Status register: " + DescribeStatusRegister(status, guarded));
    if (status & protectionBits) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%02X", status);
        return Fail(context.err, std::string("the protection bits are still set after writing the "
                                             "status register (it reads ") +
                                     text + "); the chip's write-protect pin may hold them");
    }
    config.Line("Block protection cleared: the whole flash can be erased and programmed");
    return kExitOk;
}

} // namespace vetra::cli
