// erase: the whole flash or a range of it, rounded out to erase units.
#include "board/spartanConfig.h"
#include "cli/commands/Commands.h"
#include "cli/commands/FlashChecks.h"
#include "cli/output/Messages.h"
#include "cli/session/BoardOpening.h"
#include "cli/session/BoardSession.h"
#include "cli/session/ConsoleConfigurator.h"
#include "flash/FlashRange.h"

namespace vetra::cli {

namespace {

// "4 sectors of 64 KiB"
std::string UnitWords(const FlashChip& chip, const FlashRange& range)
{
    // The caller passes a range already rounded out to erase units, so the division leaves no
    // remainder: 0x20000 bytes in units of 0x10000 give "2 sectors" on a serial part and "2
    // blocks" on another kind.
    const std::uint32_t unit = EraseUnitSize(chip);
    const std::uint32_t count = range.size() / unit;
    const bool serial = chip.type().commandSet == CommandSet::Serial;
    return std::to_string(count) + (serial ? " sector" : " block") + (count == 1 ? "" : "s") +
           " of " + ShortSize(unit);
}

// What erasing range left in the flash when it failed.
FlashState StateAfterErase(const ConsoleConfigurator& config, const FlashRange& range)
{
    FlashState state;
    // Until an erase has started, the default state goes back with no scope or range filled in.
    if (!config.m_lastRun.activity.eraseStarted)
        return state;
    state.holds = FlashHolds::Incomplete;
    // The last recorded step decides the scope, because the same EraseRange call can run as a chip
    // erase or unit by unit.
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
    const FlashChip& chip = *session.chip();
    // A missing offset means address 0 and a missing size means up to the end of the chip.
    // ConnectForPlace has checked the place by now, so the sum is formed only for a place it
    // accepted. With 64 KiB units, offset 0x12000 and size 0x1000 give 0x12000 to 0x13000, rounded
    // out to 0x10000 to 0x20000.
    const std::uint32_t first = place.offset.value_or(0);
    const std::uint32_t end = place.size ? first + *place.size : chip.capacity;
    const FlashRange range = RoundOutToEraseUnits(chip, {first, end});

    if (std::optional<CommandOutcome> stop = EnsurePageLayout(config, chip, context))
        return *stop;
    if (std::optional<CommandOutcome> stop = CheckUnprotected(config, chip, range, "erase", context))
        return *stop;

    // Judged on the rounded range, so a typed range that grows to cover the chip also counts as
    // whole.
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
        return Failed(context, config, status,
                      DescribeBoardFailure(config, context.device, FlashStepWordsOr(config, "erasing the flash"), status),
                      StateAfterErase(config, range));
    session.End();
    config.Line("Erased " + DescribeRange(range) + ": " + ByteCount(range.size()));
    return Succeeded(FlashHolds::Erased);
}

} // namespace vetra::cli
