// update: a new image into the update slot of a MultiBoot flash, the header
// and the golden image left as they are.
//
// The update image becomes startable only at its very last write: the slot
// is first written with the image's first page left erased (no sync word
// there, so the FPGA falls back to the golden image), read back, and only
// then is the first page written. A run stopped at any moment leaves either
// the image that was there before, an update slot the FPGA skips, or the new
// image whole; the stop message says which the FPGA starts from.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "bitstream/MultiBootHeader.h"
#include "board/spartanConfig.h"
#include "cli/session/BoardOpening.h"
#include "cli/session/BoardSession.h"
#include "cli/output/ByteArgument.h"
#include "cli/commands/Commands.h"
#include "cli/session/ConsoleConfigurator.h"
#include "cli/commands/FlashChecks.h"
#include "cli/multiboot/ImageInFlash.h"
#include "cli/images/ImageLoader.h"
#include "cli/session/KeptBytesFile.h"
#include "cli/output/Messages.h"
#include "cli/multiboot/MultiBootCommands.h"
#include "cli/multiboot/MultiBootLayout.h"
#include "flash/FlashOps.h"
#include "flash/FlashRange.h"

namespace vetra::cli {

namespace {

// How far into the flash the header is looked for.
constexpr std::uint32_t kHeaderRead = 4096;

constexpr const char* kStartsAsBefore = "; the FPGA starts as it did before";

// Where the run is, for what a stop leaves.
enum class UpdatePhase
{
    Checking,        // reading the header and the slots: nothing written
    WritingRest,     // the image without its first page
    VerifyingRest,
    WritingStart,    // the first page: the image becomes whole
    VerifyingWhole,
    CheckingOthers,  // the header and the golden image read back
};

struct UpdateState
{
    UpdatePhase phase = UpdatePhase::Checking;
    bool layoutKnown = false;
    MultiBootLayout layout;
    bool oldKnown = false;         // the update slot has been read
    bool oldUpdateStarts = false;  // it held a whole image before the run
};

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

// What the flash holds after a failure or a stop in state.
std::string DescribeUpdateStop(const ConsoleConfigurator& config, const UpdateState& state, const KeptBytesFile& kept,
                               std::uint32_t firstUnit, const std::string& cause)
{
    std::string holds;
    if (kept.pending())
        holds = "; " + kept.DescribePending();
    else if (!config.m_lastRun.activity.eraseStarted)
        holds = std::string("; ") + FlashStateWords({}, FailureCause::None);
    else if (state.phase < UpdatePhase::VerifyingWhole)
        holds = "; only the update slot " + DescribeRange(state.layout.update) +
                " was touched: run the update again";
    if (!state.layoutKnown)
        return cause + holds + kStartsAsBefore;
    return cause + holds + StartWords(StartsFrom(state, config, firstUnit), state.layout);
}

// Before the board is handed back after a failure: the flash finishes the
// erase or write the run left going, so that the FPGA, restarted at the hand
// back, reads the flash and not a busy chip. Bounded; a board that has gone
// fails at once.
void LetTheFlashFinish(ConsoleConfigurator& config, const FlashChip& chip)
{
    if (!config.m_lastRun.activity.eraseStarted)
        return;
    config.m_link.stopFlag = nullptr;  // the stop has been taken: these exchanges are the hand back's
    // Dropped on purpose: the failure is told already, and a chip that stays
    // busy is the hand back's to meet.
    (void)WithFlashOps(config, kBoardPort, PartOf(chip), [&](FlashOps& ops) {
        return ops.WaitReady(ops.UnitBusyLimit());
    });
}

// What the slot's writing takes in one piece: a serial part's sector, a
// page-buffer part's page (each page write erases its page).
std::uint32_t FirstUnitSize(const FlashChip& chip)
{
    return chip.type().commandSet == CommandSet::Serial ? EraseUnitSize(chip) : PageSizeOf(chip);
}

// The first page alone, programmed over its erased place, one request at a
// time: no lost reply makes the bus redo it by erasing its sector, and the
// image around it with it.
std::uint32_t WriteFirstPage(ConsoleConfigurator& config, const FlashChip& chip, std::uint32_t at, std::uint32_t size)
{
    const FlashSequence sequence = config.m_link.sequence;
    config.m_link.sequence = FlashSequence::Default;
    const std::uint32_t status = WithFlashOps(config, kBoardPort, PartOf(chip), [&](FlashOps& ops) {
        return ops.WritePages(config.m_imageBuffer, {at, size}, false, [](FlashSize) {});
    });
    config.m_link.sequence = sequence;
    return status;
}

// Reads [first, first + size) into bytes; the board's status.
std::uint32_t ReadBytes(ConsoleConfigurator& config, std::uint32_t first, std::uint32_t size,
                        std::vector<std::uint8_t>& bytes)
{
    bytes.resize(size);
    return ReadRange(config, kBoardPort, bytes.data(), first, size, false);
}

} // namespace

int RunUpdate(const ToolContext& context, const std::string& file, bool raw, bool force)
{
    const auto started = std::chrono::steady_clock::now();
    BoardOpening opened(context, BoardSession::Ending::HandBack);
    auto& [progress, config, session] = opened;

    LoadedImage image;
    std::string error;
    if (!LoadImage(config, file, raw, image, error))
        return Fail(context.err, error);
    config.Line(DescribeImage(file, image));
    if (const std::string refusal = SlotImageProblem(config, file, image, force); !refusal.empty())
        return Fail(context.err, refusal);
    const bitstream::WalkResult newWalk = bitstream::WalkPackets(config.m_imageBuffer, image.size);

    // A failure or a stop hands the board back: the FPGA restarts from whichever image is whole.
    if (const std::optional<CommandOutcome> stop = ConnectForPlace(opened, context, {}))
        return stop->exitCode;
    const FlashChip& chip = *session.chip();
    UpdateState state;
    KeptBytesFile kept(config, context.device);
    const auto stopped = [&](const std::string& cause) {
        const std::string message = DescribeUpdateStop(config, state, kept, FirstUnitSize(chip), cause);
        LetTheFlashFinish(config, chip);
        return Fail(context.err, message);
    };
    const auto failed = [&](const std::string& what, std::uint32_t status) {
        return stopped(DescribeBoardFailure(config, context.device, what, status));
    };
    const auto refused = [&](const std::string& why) {
        return Fail(context.err, why + "; nothing was erased, the flash is unchanged");
    };
    if (const std::optional<CommandOutcome> stop = EnsurePageLayout(config, chip, context))
        return stop->exitCode;

    // The header, the golden image and what the update slot holds now.
    std::vector<std::uint8_t> headerBytes;
    if (const std::uint32_t status = ReadBytes(config, 0, std::min(kHeaderRead, chip.capacity), headerBytes))
        return failed("reading the MultiBoot header", status);
    std::string problem;
    const std::optional<bitstream::MultiBootHeader> header =
        bitstream::ReadMultiBootHeader(headerBytes.data(), headerBytes.size(), problem);
    if (!header)
        return refused("the flash holds no MultiBoot header at 0x000000 (" + problem +
                       "); 'vetra-flash multiboot GOLDEN UPDATE' writes one with both images");
    const std::optional<MultiBootLayout> layout = LayoutOfHeader(*header, chip, problem);
    if (!layout)
        return refused("the MultiBoot header at 0x000000 is of no use on this flash: " + problem);
    headerBytes.resize(header->size);
    state.layout = *layout;
    state.layoutKnown = true;
    config.Line(DescribeLayout(*layout));
    if (image.size > layout->update.size())
        return refused(ImageAt(image.size, 0) + " does not fit the update slot " +
                       DescribeSlot(layout->update));

    ImageInFlash golden, old;
    if (const std::uint32_t status = ReadImageInFlash(config, layout->golden, golden))
        return failed("reading the golden image", status);
    config.Line("Golden slot " + DescribeRange(layout->golden) + ": " + DescribeImageInFlash(golden, layout->golden));
    if (!golden.Configures())
        return refused("the golden slot holds no whole image, so an update cut short would leave the FPGA "
                       "nothing to start from; write both images with 'vetra-flash multiboot'");
    const std::optional<std::uint32_t> part = ImagePartCode(image, newWalk);
    if (golden.walk.idCode && part && !bitstream::SamePart(*golden.walk.idCode, *part))
        return refused(ImageName(file) + " is for " + DescribePartCode(*part) + ", the golden image for " +
                       DescribePartCode(*golden.walk.idCode) + ": they are for different FPGA parts");
    if (const std::uint32_t status = ReadImageInFlash(config, layout->update, old))
        return failed("reading the update slot", status);
    state.oldKnown = true;
    state.oldUpdateStarts = old.Configures();
    config.Line("Update slot " + DescribeRange(layout->update) + ": " + DescribeImageInFlash(old, layout->update) +
                " before the update");

    // The image padded with erased bytes to the end of its last erase unit (inside the slot): the old
    // image's tail goes too, and nothing in the slot needs keeping.
    const std::uint32_t unit = EraseUnitSize(chip);
    const std::uint32_t at = layout->update.first;
    const std::uint32_t padded =
        std::min(layout->update.end, (at + image.size + unit - 1) / unit * unit) - at;
    std::fill(config.m_imageBuffer + image.size, config.m_imageBuffer + padded, 0xFF);
    const FlashRange written{at, at + padded};
    if (const std::optional<CommandOutcome> stop = CheckUnprotected(config, chip, RoundOutToEraseUnits(chip, written), "update", context))
        return stop->exitCode;

    const std::uint32_t page = std::min(PageSizeOf(chip), padded);
    std::vector<std::uint8_t> start(config.m_imageBuffer, config.m_imageBuffer + page);
    std::fill(config.m_imageBuffer, config.m_imageBuffer + page, 0xFF);
    config.Line("Writing " + ByteCount(image.size) + " into the update slot at " + HexAddress(at) +
                ", its first page last");
    state.phase = UpdatePhase::WritingRest;
    config.m_lastRun.activity.Set(FlashActivity::Step::None, 0);  // the reads above are not this phase's steps
    progress.SetDefaultPhase(FlashPhase::Write);
    std::uint32_t status = ProgramAt(config, kBoardPort, chip, config.m_imageBuffer, at, padded, &kept);
    progress.Finish(status == 0);
    if (status != 0)
        return failed(FlashStepWordsOr(config, "writing the update slot"), status);
    state.phase = UpdatePhase::VerifyingRest;
    progress.SetDefaultPhase(FlashPhase::Verify);
    status = VerifyAt(config, kBoardPort, at, padded);
    progress.Finish(status == 0);
    if (status != 0)
        return stopped(DescribeVerifyFailure(config, context.device, status, at));

    std::copy(start.begin(), start.end(), config.m_imageBuffer);
    state.phase = UpdatePhase::WritingStart;
    status = WriteFirstPage(config, chip, at, page);
    if (status != 0)
        return failed(FlashStepWordsOr(config, "writing the update image's first page"), status);
    state.phase = UpdatePhase::VerifyingWhole;
    config.Line("Verifying " + DescribeRange({at, at + image.size}));
    progress.SetDefaultPhase(FlashPhase::Verify);
    status = VerifyAt(config, kBoardPort, at, image.size);
    progress.Finish(status == 0);
    if (status != 0)
        return stopped(DescribeVerifyFailure(config, context.device, status, at));

    // The header and the golden image, as they were.
    state.phase = UpdatePhase::CheckingOthers;
    std::vector<std::uint8_t> after;
    if ((status = ReadBytes(config, 0, std::uint32_t(headerBytes.size()), after)) != 0)
        return failed("reading the MultiBoot header back", status);
    if (after != headerBytes)
        return Fail(context.err, "the MultiBoot header at 0x000000 reads back changed after the update");
    if ((status = ReadBytes(config, layout->golden.first, golden.Size(), after)) != 0)
        return failed("reading the golden image back", status);
    if (!std::equal(after.begin(), after.end(), golden.bytes.begin()))
        return Fail(context.err, "the golden image at " + HexAddress(layout->golden.first) +
                                     " reads back changed after the update");
    session.End();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    config.Line("updated and verified " + GroupedBytes(image.size) + " at " + HexAddress(at) + " in " +
                Seconds(took.count()) + "; the header and the golden image read back unchanged; FPGA restarted");
    return kExitOk;
}

} // namespace vetra::cli
