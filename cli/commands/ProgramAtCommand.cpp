// program --offset: an image written at an address, every byte around it kept.
#include <chrono>

#include "board/spartanConfig.h"
#include "cli/commands/Commands.h"
#include "cli/commands/FlashChecks.h"
#include "cli/images/BitOrder.h"
#include "cli/images/ImageLoader.h"
#include "cli/output/ByteArgument.h"
#include "cli/output/Messages.h"
#include "cli/session/BoardOpening.h"
#include "cli/session/BoardSession.h"
#include "cli/session/ConsoleConfigurator.h"
#include "cli/session/KeptBytesFile.h"
#include "flash/FlashRange.h"

namespace vetra::cli {

namespace {

// Why writing at an address failed.
std::string DescribeProgramAtCause(const ConsoleConfigurator& config, const std::string& device,
                                   const KeptBytesFile& kept, std::uint32_t status)
{
    // The three statuses about kept bytes come first, because their reasons lie in kept or in the
    // repeated reads, not in the last flash step that the general message describes.
    if (status == kStatusUnitNotKept)
        return "the bytes to keep around the image could not be saved before erasing (" + kept.error() + ")";
    if (status == kStatusKeptBytesUnsteady)
        return "the bytes to keep around the image read differently each time (" + std::to_string(kKeptReadsAtMost) +
               " reads, no two in a row alike), so they were not erased";
    if (status == kStatusUnitNotRestored)
        return DescribeRange(kept.unit()) + " read back different from what was written to it";
    return DescribeBoardFailure(config, device, FlashStepWordsOr(config, "programming the flash"), status);
}

} // namespace

// Checks the file before connecting, and the address, page layout and protection before erasing.
// Then it writes, verifies, releases the SPI lines and, if asked, reboots. Each failure returns at
// once with the flash state that holds at that point.
CommandOutcome RunProgramAt(const ToolContext& context, const std::string& file, bool raw,
                 std::uint32_t offset, bool reboot, bool force)
{
    const auto started = std::chrono::steady_clock::now();
    BoardOpening opened(context, BoardSession::Ending::HandBack);
    auto& [progress, config, session] = opened;

    LoadedImage image;
    if (std::optional<CommandOutcome> stop = LoadCommandImage(context, config, file, raw, image))
        return *stop;
    // Unlike the missing sync word below, a bit-swapped image is refused even with force.
    if (long at = 0; StartsBitSwapped(config.m_imageBuffer, image.size, kSyncWordSearch, at))
        return Failed(context, config, 0, BitSwappedRefusal(ImageName(file), at), CauseAlone());
    // The FPGA starts from address 0.
    const FamilyCheck family = CheckFamily(file, image, offset == 0, offset, force);
    if (!family.refusal.empty())
        return Failed(context, config, 0, family.refusal, CauseAlone());
    if (!family.warning.empty())
        config.Line(family.warning);
    // The sync word matters only for an image at address 0; elsewhere the problem is ignored. With
    // force, the refusal becomes a line of output and the run goes on.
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
    // The sum is made in 64 bits because it could wrap in 32: 0xFFFFFF00 plus 0x200 would come out
    // as 0x100 and seem to fit. An image that ends exactly at the capacity is accepted.
    if (std::uint64_t(offset) + image.size > chip.capacity)
        return Failed(context, config, 0, PastTheEnd(ImageAt(image.size, offset), chip.capacity), {}, kExitUsage);

    const FlashRange imageRange{offset, offset + image.size};
    // With 64 KB units, an image at 0x054000 to 0x054100 gives 0x050000 to 0x060000. The whole of
    // that is erased, and the part outside imageRange is what has to be kept.
    const FlashRange rewritten = RoundOutToEraseUnits(chip, imageRange);
    if (std::optional<CommandOutcome> stop = EnsurePageLayout(config, chip, context))
        return *stop;
    // Checks the rounded range rather than the image's own, as the neighbouring bytes in those
    // units are erased and rewritten too.
    if (std::optional<CommandOutcome> stop = CheckUnprotected(config, chip, rewritten, "program", context))
        return *stop;

    // Placed after the last refusal and before the first erase; moved up, a mere refusal would
    // leave the FPGA held.
    session.SetEnding(BoardSession::Ending::KeepHeld);
    config.Line("Writing " + ByteCount(image.size) + " at " + HexAddress(offset) + " (" +
                DescribeRange(imageRange) + "); the rest of " + DescribeRange(rewritten) +
                " is kept");
    progress.SetDefaultPhase(FlashPhase::Write);
    // Declared outside the write call because a failure is described from it afterwards: its
    // error, its unit and what the flash now holds.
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
    // The write itself succeeded, so a failed comparison is reported as NotVerified rather than as
    // an incomplete write.
    FlashState notVerified = CauseAlone();
    notVerified.holds = FlashHolds::NotVerified;
    if (verified != 0)
        return Failed(context, config, verified, DescribeVerifyFailure(config, context.device, verified, offset),
                      notVerified);

    // From here on the image is known to be in the flash. A failure to release the lines or to
    // reboot is therefore reported together with a written image.
    FlashState newImage = CauseAlone();
    newImage.holds = FlashHolds::Written;
    newImage.scope = FlashScope::ImageAt;
    if (const std::uint32_t status = config.ReleaseSpiLines(kBoardPort))
        return Failed(context, config, status,
                      DescribeBoardFailure(config, context.device, "releasing the SPI lines", status), newImage);
    // With the dialog log the result is announced before the reboot. Without it, one line after
    // the reboot gives the result, the time taken and whether the FPGA was restarted or is held.
    if (config.dialogLog())
        config.Line("Programmed and verified " + ByteCount(image.size) + " at " + HexAddress(offset));
    if (reboot) {
        if (std::optional<CommandOutcome> stop = RebootAfterWrite(context, config, newImage))
            return *stop;
    }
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
