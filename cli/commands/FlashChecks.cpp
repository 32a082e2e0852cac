/*
 * Turns the results of the shared board steps into command outcomes. An empty optional tells the
 * caller to carry on; a filled one is a finished failure that the caller returns as it is.
 * ConnectForPlace comes before the page layout and protection checks, since the chip they take is
 * the one the session found. StateAfterKeepingWrite and RebootAfterWrite serve the later stage,
 * when the flash may already have changed and the outcome has to say so.
 */
#include "cli/commands/FlashChecks.h"

#include "board/spartanConfig.h"
#include "cli/images/ImageLoader.h"
#include "cli/output/Messages.h"
#include "cli/session/BoardOpening.h"
#include "cli/session/BoardSession.h"
#include "cli/session/ConsoleConfigurator.h"
#include "flash/RunLines.h"

namespace vetra::cli {

std::optional<CommandOutcome> EnsurePageLayout(ConsoleConfigurator& config, const FlashChip& chip,
                                               const ToolContext& context)
{
    // The qualifier names the function in the outer namespace, which talks to the board; this one
    // only translates its status.
    const std::uint32_t status = vetra::EnsurePageLayout(config, kBoardPort, chip);
    if (status == kStatusOk)
        return std::nullopt;
    // Here this status means that the page size was switched, so the user is told to power cycle
    // instead of getting a general board failure.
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
    if (const std::uint32_t result = ReadProtection(config, kBoardPort, chip, status, guarded))
        return Failed(context, config, result,
                      DescribeBoardFailure(config, context.device, "reading the status register", result), {});
    if (!guarded.Overlaps(range))
        return std::nullopt;
    // Status 0 goes in because the register was read without trouble: this is a refusal, not a
    // board error.
    return Failed(context, config, 0, DescribeProtectionRefusal(status, guarded, what), CauseAlone());
}

FlashState StateAfterKeepingWrite(const ConsoleConfigurator& config, const KeptBytesFile& kept, FlashScope scope,
                                  const FlashRange& range)
{
    FlashState state;
    state.scope = scope;
    state.range = range;
    state.ownLineWhenLong = scope == FlashScope::ImageAt;
    // Pending kept bytes are tested before eraseStarted, because only this branch adds the note
    // about them.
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
    // A refused size exits as a usage error, other load failures as a plain failure.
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
    if (!session.ConnectKnownChip())
        return Failed(context, config, session.status(), session.error(), {});
    config.Line("Flash: " + DescribeChip(*session.chip()));
    // The callback is optional, and it runs before the place is checked, so the caller learns the
    // chip even when the place is refused.
    if (context.chipFound)
        context.chipFound(*session.chip());
    if (const std::optional<std::string> problem = CheckPlaceOnPart(place, *session.chip()))
        return Failed(context, config, 0, *problem, CauseAlone(), kExitUsage);
    return std::nullopt;
}

std::optional<CommandOutcome> RebootAfterWrite(const ToolContext& context, ConsoleConfigurator& config,
                                               FlashState written)
{
    config.DialogLine(kLineRebooting);
    if (const std::uint32_t status = config.DriveRebootLine(kBoardPort, kLevelHigh)) {
        // Set on this function's own copy, so the caller's state stays as it was.
        written.said = true;
        return Failed(context, config, status, DescribeBoardFailure(config, context.device, RunStep::Reboot, status),
                      written);
    }
    config.DialogLine(kLineDone);
    return std::nullopt;
}

} // namespace vetra::cli
