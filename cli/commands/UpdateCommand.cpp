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
#include <optional>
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
#include "cli/commands/UpdateStop.h"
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

// The flash as the update finds it: the header, the golden image and what
// the update slot holds before the run.
struct FoundFlash
{
    std::vector<std::uint8_t> header;  // the header's bytes as read
    MultiBootLayout layout;
    ImageInFlash golden;
};

// One run of update on one board.
class UpdateRun
{
public:
    explicit UpdateRun(const ToolContext& context)
        : context_(context), opened_(context, BoardSession::Ending::HandBack)
    {
    }

    CommandOutcome Run(const std::string& file, bool raw, bool force);

private:
    std::optional<CommandOutcome> LoadUpdateImage(const std::string& file, bool raw, bool force);
    std::optional<CommandOutcome> ReadFlash(const std::string& file, FoundFlash& found);
    std::optional<CommandOutcome> WriteSlot(const MultiBootLayout& layout);
    std::optional<CommandOutcome> CheckOthersUnchanged(const FoundFlash& found);

    // A failure or a stop once the board is connected: the record with what
    // the flash holds and the image the FPGA starts from, then the flash
    // left to finish what it was doing.
    CommandOutcome Stopped(const std::string& cause, std::uint32_t status);
    CommandOutcome BoardFailed(const std::string& what, std::uint32_t status)
    {
        return Stopped(DescribeBoardFailure(opened_.config, context_.device, what, status), status);
    }
    // A refusal before anything is erased.
    CommandOutcome Refused(const std::string& why) { return Failed(context_, opened_.config, 0, why, {}); }
    // A read-back after the update that found the header or the golden image changed.
    CommandOutcome ChangedAfterUpdate(const std::string& what);

    const ToolContext& context_;
    BoardOpening opened_;
    const FlashChip* chip_ = nullptr;  // once connected
    UpdateState state_;
    std::optional<KeptBytesFile> kept_;  // once connected
    LoadedImage image_;
    bitstream::WalkResult walk_;  // the new image's packets
};

CommandOutcome UpdateRun::Stopped(const std::string& cause, std::uint32_t status)
{
    const CommandOutcome outcome =
        Failed(context_, opened_.config, status, cause,
               UpdateStopState(opened_.config, state_, *kept_, FirstUnitSize(*chip_)));
    LetTheFlashFinish(opened_.config, *chip_);
    return outcome;
}

CommandOutcome UpdateRun::ChangedAfterUpdate(const std::string& what)
{
    FlashState flash = CauseAlone();
    flash.holds = FlashHolds::Written;
    CommandOutcome outcome = Failed(context_, opened_.config, 0, what + " reads back changed after the update", flash);
    outcome.cause = FailureCause::Mismatch;
    return outcome;
}

std::optional<CommandOutcome> UpdateRun::LoadUpdateImage(const std::string& file, bool raw, bool force)
{
    ConsoleConfigurator& config = opened_.config;
    std::string error;
    if (!LoadImage(config, file, raw, image_, error))
        return vetra::cli::Refused(context_, error);
    config.Line(DescribeImage(file, image_));
    if (const std::string refusal = SlotImageProblem(config, file, image_, force); !refusal.empty())
        return vetra::cli::Refused(context_, refusal);
    walk_ = bitstream::WalkPackets(config.m_imageBuffer, image_.size);
    return std::nullopt;
}

// The header, the golden image and what the update slot holds now.
std::optional<CommandOutcome> UpdateRun::ReadFlash(const std::string& file, FoundFlash& found)
{
    ConsoleConfigurator& config = opened_.config;
    const FlashChip& chip = *chip_;
    if (const std::uint32_t status = ReadBytes(config, 0, std::min(kHeaderRead, chip.capacity), found.header))
        return BoardFailed("reading the MultiBoot header", status);
    std::string problem;
    const std::optional<bitstream::MultiBootHeader> header =
        bitstream::ReadMultiBootHeader(found.header.data(), found.header.size(), problem);
    if (!header)
        return Refused("the flash holds no MultiBoot header at 0x000000 (" + problem +
                       "); 'vetra-flash multiboot GOLDEN UPDATE' writes one with both images");
    const std::optional<MultiBootLayout> layout = LayoutOfHeader(*header, chip, problem);
    if (!layout)
        return Refused("the MultiBoot header at 0x000000 is of no use on this flash: " + problem);
    found.header.resize(header->size);
    found.layout = *layout;
    state_.layout = *layout;
    state_.layoutKnown = true;
    config.Line(DescribeLayout(*layout));
    if (image_.size > layout->update.size())
        return Refused(ImageAt(image_.size, 0) + " does not fit the update slot " + DescribeSlot(layout->update));

    ImageInFlash& golden = found.golden;
    if (const std::uint32_t status = ReadImageInFlash(config, layout->golden, golden))
        return BoardFailed("reading the golden image", status);
    config.Line("Golden slot " + DescribeRange(layout->golden) + ": " + DescribeImageInFlash(golden, layout->golden));
    if (!golden.Configures())
        return Refused("the golden slot holds no whole image, so an update cut short would leave the FPGA "
                       "nothing to start from; write both images with 'vetra-flash multiboot'");
    const std::optional<std::uint32_t> part = ImagePartCode(image_, walk_);
    if (golden.walk.idCode && part && !bitstream::SamePart(*golden.walk.idCode, *part))
        return Refused(ImageName(file) + " is for " + DescribePartCode(*part) + ", the golden image for " +
                       DescribePartCode(*golden.walk.idCode) + ": they are for different FPGA parts");
    ImageInFlash old;
    if (const std::uint32_t status = ReadImageInFlash(config, layout->update, old))
        return BoardFailed("reading the update slot", status);
    state_.oldKnown = true;
    state_.oldUpdateStarts = old.Configures();
    config.Line("Update slot " + DescribeRange(layout->update) + ": " + DescribeImageInFlash(old, layout->update) +
                " before the update");
    return std::nullopt;
}

// The slot written with the image's first page left erased, read back, then
// the first page written and the whole image read back.
std::optional<CommandOutcome> UpdateRun::WriteSlot(const MultiBootLayout& layout)
{
    ProgressDisplay& progress = opened_.progress;
    ConsoleConfigurator& config = opened_.config;
    const FlashChip& chip = *chip_;
    // The image padded with erased bytes to the end of its last erase unit (inside the slot): the old
    // image's tail goes too, and nothing in the slot needs keeping.
    const std::uint32_t unit = EraseUnitSize(chip);
    const std::uint32_t at = layout.update.first;
    const std::uint32_t padded = std::min(layout.update.end, (at + image_.size + unit - 1) / unit * unit) - at;
    std::fill(config.m_imageBuffer + image_.size, config.m_imageBuffer + padded, 0xFF);
    const FlashRange written{at, at + padded};
    if (std::optional<CommandOutcome> stop =
            CheckUnprotected(config, chip, RoundOutToEraseUnits(chip, written), "update", context_))
        return stop;

    const std::uint32_t page = std::min(PageSizeOf(chip), padded);
    std::vector<std::uint8_t> start(config.m_imageBuffer, config.m_imageBuffer + page);
    std::fill(config.m_imageBuffer, config.m_imageBuffer + page, 0xFF);
    config.Line("Writing " + ByteCount(image_.size) + " into the update slot at " + HexAddress(at) +
                ", its first page last");
    state_.phase = UpdatePhase::WritingRest;
    config.m_lastRun.activity.Set(FlashActivity::Step::None, 0);  // the reads above are not this phase's steps
    progress.SetDefaultPhase(FlashPhase::Write);
    std::uint32_t status = ProgramAt(config, kBoardPort, chip, config.m_imageBuffer, at, padded, &*kept_);
    progress.Finish(status == 0);
    if (status != 0)
        return BoardFailed(FlashStepWordsOr(config, "writing the update slot"), status);
    state_.phase = UpdatePhase::VerifyingRest;
    progress.SetDefaultPhase(FlashPhase::Verify);
    status = VerifyAt(config, kBoardPort, at, padded);
    progress.Finish(status == 0);
    if (status != 0)
        return Stopped(DescribeVerifyFailure(config, context_.device, status, at), status);

    std::copy(start.begin(), start.end(), config.m_imageBuffer);
    state_.phase = UpdatePhase::WritingStart;
    status = WriteFirstPage(config, chip, at, page);
    if (status != 0)
        return BoardFailed(FlashStepWordsOr(config, "writing the update image's first page"), status);
    state_.phase = UpdatePhase::VerifyingWhole;
    config.Line("Verifying " + DescribeRange({at, at + image_.size}));
    progress.SetDefaultPhase(FlashPhase::Verify);
    status = VerifyAt(config, kBoardPort, at, image_.size);
    progress.Finish(status == 0);
    if (status != 0)
        return Stopped(DescribeVerifyFailure(config, context_.device, status, at), status);
    return std::nullopt;
}

// The header and the golden image, as they were.
std::optional<CommandOutcome> UpdateRun::CheckOthersUnchanged(const FoundFlash& found)
{
    ConsoleConfigurator& config = opened_.config;
    state_.phase = UpdatePhase::CheckingOthers;
    std::vector<std::uint8_t> after;
    if (const std::uint32_t status = ReadBytes(config, 0, std::uint32_t(found.header.size()), after))
        return BoardFailed("reading the MultiBoot header back", status);
    if (after != found.header)
        return ChangedAfterUpdate("the MultiBoot header at 0x000000");
    if (const std::uint32_t status = ReadBytes(config, found.layout.golden.first, found.golden.Size(), after))
        return BoardFailed("reading the golden image back", status);
    if (!std::equal(after.begin(), after.end(), found.golden.bytes.begin()))
        return ChangedAfterUpdate("the golden image at " + HexAddress(found.layout.golden.first));
    return std::nullopt;
}

CommandOutcome UpdateRun::Run(const std::string& file, bool raw, bool force)
{
    const auto started = std::chrono::steady_clock::now();
    ConsoleConfigurator& config = opened_.config;
    BoardSession& session = opened_.session;
    if (std::optional<CommandOutcome> stop = LoadUpdateImage(file, raw, force))
        return *stop;

    // A failure or a stop hands the board back: the FPGA restarts from whichever image is whole.
    if (std::optional<CommandOutcome> stop = ConnectForPlace(opened_, context_, {}))
        return *stop;
    chip_ = session.chip();
    kept_.emplace(config, context_.device);
    if (std::optional<CommandOutcome> stop = EnsurePageLayout(config, *chip_, context_))
        return *stop;

    FoundFlash found;
    if (std::optional<CommandOutcome> stop = ReadFlash(file, found))
        return *stop;
    if (std::optional<CommandOutcome> stop = WriteSlot(found.layout))
        return *stop;
    if (std::optional<CommandOutcome> stop = CheckOthersUnchanged(found))
        return *stop;
    session.End();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    config.Line("updated and verified " + GroupedBytes(image_.size) + " at " + HexAddress(found.layout.update.first) +
                " in " + Seconds(took.count()) +
                "; the header and the golden image read back unchanged; FPGA restarted");
    return Succeeded(FlashHolds::Written);
}

} // namespace

CommandOutcome RunUpdate(const ToolContext& context, const std::string& file, bool raw, bool force)
{
    UpdateRun run(context);
    return run.Run(file, raw, force);
}

} // namespace vetra::cli
