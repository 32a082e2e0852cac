#include "cli/commands/UpdateStop.h"

#include <string>

#include "board/spartanConfig.h"
#include "cli/output/ByteArgument.h"
#include "cli/output/Messages.h"
#include "cli/session/ConsoleConfigurator.h"
#include "cli/session/KeptBytesFile.h"

namespace vetra::cli {

namespace {

constexpr const char* kStartsAsBefore = "; the FPGA starts as it did before";

// The image the FPGA starts from after a run that ended in a state.
enum class StartImage
{
    AsBefore,     // the slot has not been looked at: whatever it started from
    Old,          // the update image that was there
    Golden,
    New,
    OldOrGolden,  // the slot's first erase or write may or may not have reached the flash
    NewOrGolden,  // the first page's write may or may not have
};

StartImage StartsFrom(const UpdateState& state, const ConsoleConfigurator& config, std::uint32_t firstUnit)
{
    const StartImage before =
        !state.oldKnown ? StartImage::AsBefore : state.oldUpdateStarts ? StartImage::Old : StartImage::Golden;
    const FlashActivity& activity = config.m_lastRun.activity;
    const std::uint32_t at = state.layout.update.first;
    const bool inFirstUnit = std::uint32_t(activity.address) >= at && std::uint32_t(activity.address) < at + firstUnit;
    switch (state.phase) {
    case UpdatePhase::Checking:
        return before;
    case UpdatePhase::WritingRest: {
        // The slot's first unit goes first, and the units one after the other: once the run is past
        // it, the old image is gone; until its erase or first write, it is whole. With requests in
        // flight the step named may be an earlier one than the last that went out, so an erase begun
        // counts even where the step named is the unit's read.
        const bool pastFirstUnit = activity.step != FlashActivity::Step::None && !inFirstUnit;
        if (pastFirstUnit)
            return StartImage::Golden;
        if (!activity.eraseStarted && activity.step != FlashActivity::Step::WritePage)
            return before;
        return before == StartImage::Old ? StartImage::OldOrGolden : StartImage::Golden;
    }
    case UpdatePhase::VerifyingRest:
        return StartImage::Golden;
    case UpdatePhase::WritingStart:
        return activity.step == FlashActivity::Step::WritePage ? StartImage::NewOrGolden : StartImage::Golden;
    case UpdatePhase::VerifyingWhole:
    case UpdatePhase::CheckingOthers:
        break;
    }
    return StartImage::New;
}

std::string StartWords(StartImage start, const MultiBootLayout& layout)
{
    const std::string golden = "the golden image at " + HexAddress(layout.golden.first);
    switch (start) {
    case StartImage::AsBefore:
        return kStartsAsBefore;
    case StartImage::Old:
        return "; the FPGA starts from the update image already there";
    case StartImage::Golden:
        break;
    case StartImage::New:
        return "; the update image is written whole: the FPGA starts from it";
    case StartImage::OldOrGolden:
        return "; the FPGA starts from the update image already there if the update slot's first erase or write "
               "did not reach the flash, else from " + golden;
    case StartImage::NewOrGolden:
        return "; the FPGA starts from the new update image if its first page was written, else from " + golden;
    }
    return "; the FPGA starts from " + golden + " (the update slot holds no whole image)";
}

} // namespace

FlashState UpdateStopState(const ConsoleConfigurator& config, const UpdateState& state, const KeptBytesFile& kept,
                           std::uint32_t firstUnit)
{
    FlashState flash;
    flash.scope = FlashScope::ImageAt;
    flash.range = state.layout.update;
    flash.noteAlone = true;
    std::string holds;
    if (kept.pending()) {
        flash.holds = FlashHolds::Incomplete;
        holds = "; " + kept.DescribePending();
    } else if (!config.m_lastRun.activity.eraseStarted) {
        flash.holds = FlashHolds::Unchanged;
        holds = std::string("; ") + FlashStateWords({}, FailureCause::None);
    } else if (state.phase < UpdatePhase::VerifyingWhole) {
        flash.holds = FlashHolds::Incomplete;
        holds = "; only the update slot " + DescribeRange(state.layout.update) +
                " was touched: run the update again";
    } else {
        flash.holds = state.phase == UpdatePhase::VerifyingWhole ? FlashHolds::NotVerified : FlashHolds::Written;
    }
    const std::string starts =
        state.layoutKnown ? StartWords(StartsFrom(state, config, firstUnit), state.layout) : kStartsAsBefore;
    // Both parts begin "; ", which the record puts between the cause and its consequence.
    flash.note = (holds + starts).substr(2);
    return flash;
}

} // namespace vetra::cli
