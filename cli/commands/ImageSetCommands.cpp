/*
 * Writes or verifies several images in one board session. File arguments become an ImageSet in
 * LoadFiles, and RunProgramImages or RunVerifyImages then opens the board for the whole set. The
 * set is checked twice: against the largest listed chip before connecting, which catches bad input
 * early, and against the real chip afterwards. Both commands share these checks; programming adds
 * the content, page layout and protection checks, all of them before its first erase.
 */
#include "cli/commands/ImageSetCommands.h"

#include <chrono>
#include <iostream>

#include "board/spartanConfig.h"
#include "cli/images/BitOrder.h"
#include "cli/session/BoardOpening.h"
#include "cli/session/BoardSession.h"
#include "cli/output/ByteArgument.h"
#include "cli/session/ConsoleConfigurator.h"
#include "cli/commands/FlashChecks.h"
#include "cli/images/ImageLoader.h"
#include "cli/session/KeptBytesFile.h"
#include "cli/output/Messages.h"
#include "flash/FlashRange.h"
#include "flash/RunLines.h"

namespace vetra::cli {

namespace {

// The end is exclusive, so 0x8000 bytes at 0x10000 give 0x10000 to 0x18000.
FlashRange RangeOf(const FlashImage& image)
{
    return {image.address, static_cast<std::uint32_t>(image.end())};
}

// Serves as the limit while the chip is still unknown: an image past this end fits no listed part.
// An empty list would give 0.
std::uint32_t LargestPartCapacity()
{
    std::uint32_t largest = 0;
    for (const FlashChip& chip : ListedFlashChips())
        largest = std::max(largest, chip.capacity);
    return largest;
}

// "2 images, 680,000 bytes" or "340,604 bytes".
std::string SetWords(const ImageSet& images)
{
    const std::string bytes = GroupedBytes(ImageSetBytes(images));
    return images.size() == 1 ? bytes : std::to_string(images.size()) + " images, " + bytes;
}

// Why the set cannot go to address 0 and the rest: a bit-swapped image, or an
// image at 0 the FPGA cannot configure from (a warning line with force).
bool CheckImageContent(ConsoleConfigurator& config, const ImageSet& images, bool force, std::string& error)
{
    // Every image is tested wherever it goes, and force does not lift this refusal.
    for (const FlashImage& image : images) {
        long at = 0;
        if (StartsBitSwapped(image.bytes.data(), image.bytes.size(), kSyncWordSearch, at)) {
            error = BitSwappedRefusal(ImageName(image.source) + " at " + HexAddress(image.address), at);
            return false;
        }
    }
    // Only the image at address 0 needs a sync word, as the FPGA configures from there. A set
    // without one skips the test.
    if (const FlashImage* first = ImageAtZero(images)) {
        // A stand-alone description that carries just the size and the sync word's offset, since
        // images in a set are not held as LoadedImage.
        LoadedImage probe;
        probe.size = static_cast<std::uint32_t>(first->bytes.size());
        probe.syncOffset = FindSyncWord(first->bytes.data(), probe.size, kSyncWordSearch);
        if (const std::string problem = SyncWordProblem(probe); !problem.empty()) {
            if (!force) {
                error = ImageName(first->source) + ": " + SyncWordRefusal(problem);
                return false;
            }
            config.Line(SyncWordForced(problem));
        }
    }
    return true;
}

// The first two causes come from kept, so it must be the object ProgramImages worked with; other
// statuses are described by the step that failed.
std::string DescribeImagesCause(const ConsoleConfigurator& config, const std::string& device,
                                const KeptBytesFile& kept, std::uint32_t status)
{
    if (status == kStatusUnitNotKept)
        return "the bytes to keep around the images could not be saved before erasing (" + kept.error() + ")";
    if (status == kStatusUnitNotRestored)
        return DescribeRange(kept.unit()) + " read back different from what was written to it";
    return DescribeBoardFailure(config, device, FlashStepWordsOr(config, "programming the flash"), status);
}

// The checks every command on the set makes before the port is opened.
std::optional<CommandOutcome> CheckBeforeOpening(const ToolContext& context, ConsoleConfigurator& config,
                                                 const ImageSet& images)
{
    // Passing false marks the capacity as a guess from the chip list, so the message does not
    // speak of a connected chip.
    if (const std::string problem = DescribeImageSetProblem(images, LargestPartCapacity(), false); !problem.empty())
        return Failed(context, config, 0, problem, CauseAlone(), kExitUsage);
    // Called only for a set that passed the check, and before the port is used.
    if (context.imagesPlanned)
        context.imagesPlanned(images);
    // ByAddress gives indexes, so the lines come in address order while the set keeps its own
    // order.
    for (const std::size_t index : ByAddress(images))
        config.Line("Image at " + DescribeImageIn(images[index]));
    return std::nullopt;
}

// Connects and checks the set against the chip.
std::optional<CommandOutcome> ConnectForImages(BoardOpening& opened, const ToolContext& context,
                                               const ImageSet& images)
{
    // front() needs at least one image. CheckBeforeOpening has refused an empty set, so it must
    // run before this function.
    const std::uint32_t lowest = images[ByAddress(images).front()].address;
    if (std::optional<CommandOutcome> stop = ConnectForPlace(opened, context, {lowest, std::nullopt}))
        return stop;
    // Repeated with the real capacity: if the largest listed part has 16 MiB and the connected one
    // 8 MiB, an image ending at 0xA00000 passes the first check and is refused here.
    if (const std::string problem = DescribeImageSetProblem(images, opened.session.chip()->capacity, true);
        !problem.empty())
        return Failed(context, opened.config, 0, problem, CauseAlone(), kExitUsage);
    return std::nullopt;
}

} // namespace

std::string DescribeImageIn(const FlashImage& image)
{
    return DescribeRange(RangeOf(image)) + " (" + GroupedBytes(image.bytes.size()) + ") from " +
           ImageName(image.source);
}

namespace {

// A read-back that differs, named by its first address and, when known, the
// image (images[mismatched]) it falls in.
std::string DescribeImagesMismatch(const spartanConfig& config, const std::string& device, std::uint32_t status,
                                   const ImageSet& images, std::size_t mismatched)
{
    // Callers start mismatched at images.size(), which is no valid index, so a failure that names
    // no image leaves it unknown and the text goes without one.
    const bool known = mismatched < images.size();
    std::string cause = DescribeVerifyFailure(config, device, status, known ? images[mismatched].address : 0);
    if (known)
        cause += " (in " + DescribeImageIn(images[mismatched]) + ")";
    return cause;
}

} // namespace

// Returns an empty string when the set is in order, which callers test as "no problem". Otherwise
// the problem's indexes are looked up in images, so it must be the same set that was checked.
std::string DescribeImageSetProblem(const ImageSet& images, std::uint64_t capacity, bool chipKnown)
{
    const std::optional<ImageSetProblem> problem = CheckImageSet(images, capacity);
    if (!problem)
        return "";
    switch (problem->kind) {
    case ImageSetProblem::Kind::Empty:
        // This kind covers both a set without images and an image without bytes. The set is tested
        // first because index first would not exist in an empty one.
        if (images.empty())
            return "no image to write";
        return ImageName(images[problem->first].source) + " at " + HexAddress(images[problem->first].address) +
               " is empty: there is no image in it";
    case ImageSetProblem::Kind::Overlap: {
        const FlashImage& a = images[problem->first];
        const FlashImage& b = images[problem->second];
        // The shared part starts at b's address and stops at whichever image ends first, which
        // relies on b not starting below a. With a at 0x0 to 0x20000 and b at 0x10000 to 0x18000
        // it is 0x10000 to 0x18000.
        return "the images overlap: " + DescribeImageIn(a) + " and " + DescribeImageIn(b) +
               " share " + DescribeRange({b.address, static_cast<std::uint32_t>(std::min(a.end(), b.end()))}) +
               "; nothing was erased";
    }
    case ImageSetProblem::Kind::PastTheEnd: {
        const FlashImage& image = images[problem->first];
        return PastTheEnd(ImageAt(image.bytes.size(), image.address) + " from " + ImageName(image.source),
                          static_cast<std::uint32_t>(capacity), chipKnown) +
               "; nothing was erased";
    }
    }
    return "";
}

// Refusals come first, then one write pass over the set, one verify pass, release of the SPI lines
// and the optional reboot. A failure in any stage returns at once with what the flash holds by
// then.
CommandOutcome RunProgramImages(const ToolContext& context, const ImageSet& images, bool reboot, bool force)
{
    const auto started = std::chrono::steady_clock::now();
    // Refusals before anything is erased hand the board back; after that a
    // failure leaves the FPGA held, as the Program run does.
    BoardOpening opened(context, BoardSession::Ending::HandBack);
    auto& [progress, config, session] = opened;

    if (std::optional<CommandOutcome> stop = CheckBeforeOpening(context, config, images))
        return *stop;
    std::string error;
    // Needs no board, so unsuitable content is refused before connecting.
    if (!CheckImageContent(config, images, force, error))
        return Failed(context, config, 0, error, CauseAlone());

    if (std::optional<CommandOutcome> stop = ConnectForImages(opened, context, images))
        return *stop;
    const FlashChip& chip = *session.chip();
    // The erase units the images touch, as ranges. They depend on the unit size, so they can be
    // worked out only once the chip is known.
    const std::vector<FlashRange> rewritten = ImageUnits(images, EraseUnitSize(chip));
    if (std::optional<CommandOutcome> stop = EnsurePageLayout(config, chip, context))
        return *stop;
    // Every range must be free of protection before the first one is erased; otherwise the set
    // could stop half written at a guarded range.
    for (const FlashRange& range : rewritten) {
        if (std::optional<CommandOutcome> stop = CheckUnprotected(config, chip, range, "program", context))
            return *stop;
    }

    // The last point where a return hands the board back. From here the units may be erased, so
    // the FPGA must not be started from them after a failure.
    session.SetEnding(BoardSession::Ending::KeepHeld);
    std::string units;
    for (const FlashRange& range : rewritten)
        units += (units.empty() ? "" : ", ") + DescribeRange(range);
    config.Line("Writing " + SetWords(images) + " in one pass; the rest of " + units + " is kept");
    progress.SetDefaultPhase(FlashPhase::Write);
    KeptBytesFile kept(config, context.device);
    const std::uint32_t written = ProgramImages(config, kBoardPort, chip, images, &kept);
    progress.Finish(written == 0);
    // The range is left empty because the Images scope can cover several separate ranges.
    if (written != 0)
        return Failed(context, config, written, DescribeImagesCause(config, context.device, kept, written),
                      StateAfterKeepingWrite(config, kept, FlashScope::Images, {}));

    config.Line("Verifying " + SetWords(images));
    progress.SetDefaultPhase(FlashPhase::Verify);
    // Starts one past the last index, meaning no image known; VerifyImages may set it to the image
    // that differs.
    std::size_t mismatched = images.size();
    const std::uint32_t verified = VerifyImages(config, kBoardPort, images, mismatched);
    progress.Finish(verified == 0);
    if (verified != 0) {
        const std::string cause = DescribeImagesMismatch(config, context.device, verified, images, mismatched);
        FlashState notVerified = CauseAlone();
        notVerified.holds = FlashHolds::NotVerified;
        return Failed(context, config, verified, cause, notVerified);
    }

    // Both remaining steps can fail without touching the images, so their failures report the set
    // as written.
    FlashState newImages = CauseAlone();
    newImages.holds = FlashHolds::Written;
    newImages.scope = FlashScope::Images;
    // Comes before the reboot, because the FPGA loads itself over the same lines.
    if (const std::uint32_t status = config.ReleaseSpiLines(kBoardPort))
        return Failed(context, config, status,
                      DescribeBoardFailure(config, context.device, "releasing the SPI lines", status), newImages);
    if (reboot) {
        if (std::optional<CommandOutcome> stop = RebootAfterWrite(context, config, newImages))
            return *stop;
    }
    // Counted from the start of this function, so time spent reading files in RunProgramFiles is
    // not included.
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    config.Line("programmed and verified " + SetWords(images) + " in " + Seconds(took.count()) +
                (reboot ? "; FPGA restarted" : "; the FPGA stays held in reset ('vetra-flash reboot' starts it)"));
    return Succeeded(FlashHolds::Written);
}

// Only reads the flash, so the board is handed back at the end whether the images match or not.
CommandOutcome RunVerifyImages(const ToolContext& context, const ImageSet& images)
{
    const auto started = std::chrono::steady_clock::now();
    BoardOpening opened(context, BoardSession::Ending::HandBack);
    auto& [progress, config, session] = opened;

    if (std::optional<CommandOutcome> stop = CheckBeforeOpening(context, config, images))
        return *stop;
    if (std::optional<CommandOutcome> stop = ConnectForImages(opened, context, images))
        return *stop;

    config.DialogLine(kLineVerifying);
    progress.SetDefaultPhase(FlashPhase::Verify);
    std::size_t mismatched = images.size();
    const std::uint32_t status = VerifyImages(config, kBoardPort, images, mismatched);
    progress.Finish(status == 0);
    if (status != 0) {
        const std::string cause = DescribeImagesMismatch(config, context.device, status, images, mismatched);
        // The outcome is built while the session is still open, so its cause describes the verify
        // run; the session is ended only after that.
        const CommandOutcome failed = Failed(context, config, status, cause, CauseAlone());
        session.End();
        return failed;
    }
    session.End();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    config.Line("verified " + SetWords(images) + " in " + Seconds(took.count()) + "; the flash matches every image");
    return Succeeded(FlashHolds::Unchanged);
}

namespace {

// The files read into images with their lines shown; the outcome to stop with when they cannot be.
std::optional<CommandOutcome> LoadFiles(const ToolContext& context, const std::vector<ImageFileArgument>& files,
                                        bool raw, bool forProgram, bool force, ImageSet& images)
{
    // This progress display and configurator serve the loading alone and are gone on return. The
    // images live on in the caller's set, and the command that follows opens its own.
    ProgressDisplay progress = ContextProgress(context);
    ConsoleConfigurator config(context, progress);
    std::vector<std::string> lines;
    std::string error;
    const bool loaded = LoadImageFiles(config, files, raw, forProgram, force, LargestPartCapacity(), images, lines, error);
    // The lines gathered are shown even when loading failed, so the user sees how far it got
    // before the error.
    for (const std::string& line : lines)
        config.Line(line);
    if (!loaded)
        return Failed(context, config, 0, error, CauseAlone());
    return std::nullopt;
}

} // namespace

CommandOutcome RunProgramFiles(const ToolContext& context, const std::vector<ImageFileArgument>& files, bool raw,
                               std::optional<bool> reboot, bool force)
{
    ImageSet images;
    if (std::optional<CommandOutcome> stop = LoadFiles(context, files, raw, true, force, images))
        return *stop;
    // Without an explicit choice the FPGA is restarted only if the set has an image at address 0.
    // A set with a single image at 0x80000 therefore leaves it held, and an explicit true or false
    // wins either way.
    return RunProgramImages(context, images, reboot.value_or(ImageAtZero(images) != nullptr), force);
}

CommandOutcome RunVerifyFiles(const ToolContext& context, const std::vector<ImageFileArgument>& files, bool raw)
{
    ImageSet images;
    // The two false values say that this is not for programming and that nothing is forced.
    if (std::optional<CommandOutcome> stop = LoadFiles(context, files, raw, false, false, images))
        return *stop;
    return RunVerifyImages(context, images);
}

bool IsHexSource(const std::string& path, bool raw)
{
    // Raw wins over both other tests, so even a file with a hex extension is then taken byte for
    // byte.
    if (raw)
        return false;
    if (path == kStandardInput)
        return std::cin.peek() == ':';
    return HasHexExtension(path);
}

} // namespace vetra::cli
