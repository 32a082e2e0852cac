// multiboot: the MultiBoot header, the golden image and the update image in
// one run, on the several-images path (flash/ImageSet.h).
//
// Everything is checked before the first erase: each image a whole
// configuration image for the board's FPGA family (another with --force),
// both for the same part, each inside its slot, the slots on erase-unit
// boundaries (so that an update never erases a unit of the header or of the
// golden image), and with --protect a block-protect range that is the golden
// slot alone. The two
// images are written and read back first, the header last: until it is
// there, nothing sends the FPGA to an image that is not whole.
#include <algorithm>
#include <cctype>
#include <chrono>

#include "bitstream/MultiBootHeader.h"
#include "board/spartanConfig.h"
#include "cli/session/BoardOpening.h"
#include "cli/session/BoardSession.h"
#include "cli/output/ByteArgument.h"
#include "cli/commands/Commands.h"
#include "cli/session/ConsoleConfigurator.h"
#include "cli/commands/FlashChecks.h"
#include "cli/multiboot/ImageInFlash.h"
#include "cli/commands/ImageSetCommands.h"
#include "cli/session/KeptBytesFile.h"
#include "cli/output/Messages.h"
#include "cli/multiboot/MultiBootCommands.h"
#include "flash/ImageSet.h"

namespace vetra::cli {

namespace {

constexpr const char* kHeaderSource = "the MultiBoot header";

struct SlotImage
{
    std::string file;
    LoadedImage loaded;
    FlashImage image;
    bitstream::WalkResult walk;
};

// Loads file into image: the bytes (a .bit file's bitstream), its .bit part and its packets.
bool LoadSlotImage(ConsoleConfigurator& config, const std::string& file, bool raw, bool force, SlotImage& slot,
                   std::string& error)
{
    slot.file = file;
    if (!LoadImage(config, file, raw, slot.loaded, error))
        return false;
    config.Line(DescribeImage(file, slot.loaded));
    if (const std::string refusal = SlotImageProblem(config, file, slot.loaded, force); !refusal.empty()) {
        error = refusal;
        return false;
    }
    slot.image.bytes.assign(config.m_imageBuffer, config.m_imageBuffer + slot.loaded.size);
    slot.image.source = file;
    slot.walk = bitstream::WalkPackets(slot.image.bytes.data(), slot.image.bytes.size());
    return true;
}

// "6slx9tqg144" from "xc6slx9tqg144" or "6SLX9TQG144".
std::string PartName(const std::string& part)
{
    std::string name;
    for (const char c : part)
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.rfind("xc", 0) == 0 ? name.substr(2) : name;
}

// Why the two images are for different parts, or "".
std::string PartMismatch(const SlotImage& golden, const SlotImage& update)
{
    if (golden.loaded.bitFile && update.loaded.bitFile &&
        PartName(golden.loaded.header.part) != PartName(update.loaded.header.part))
        return "the golden image " + ImageName(golden.file) + " is for the " + golden.loaded.header.part +
               ", the update image " + ImageName(update.file) + " for the " + update.loaded.header.part +
               ": both must be for the board's FPGA";
    const std::optional<std::uint32_t> goldenPart = ImagePartCode(golden.loaded, golden.walk);
    const std::optional<std::uint32_t> updatePart = ImagePartCode(update.loaded, update.walk);
    if (goldenPart && updatePart && !bitstream::SamePart(*goldenPart, *updatePart))
        return "the golden image " + ImageName(golden.file) + " is for " + DescribePartCode(*goldenPart) +
               ", the update image " + ImageName(update.file) + " for " + DescribePartCode(*updatePart) +
               ": both must be for the board's FPGA";
    return "";
}

// Why the images do not go into the layout's slots on chip, or "".
std::string FitProblem(const FlashChip& chip, const MultiBootLayout& layout, const SlotImage& golden,
                       const SlotImage& update)
{
    const std::uint32_t unit = EraseUnitSize(chip);
    const std::string unitWords = ShortSize(unit) + " " + chip.type().eraseUnitName;
    for (const auto& [what, slot] : {std::pair<const char*, FlashRange>{"update", layout.update},
                                     std::pair<const char*, FlashRange>{"golden", layout.golden}}) {
        if (slot.first % unit != 0)
            return std::string("the ") + what + " slot at " + HexAddress(slot.first) + " does not begin a " +
                   unitWords + ", so rewriting one slot would erase part of another; give an address that is a "
                   "multiple of " + ShortSize(unit);
    }
    for (const auto& [what, image, slot] :
         {std::tuple<const char*, const SlotImage*, FlashRange>{"golden", &golden, layout.golden},
          std::tuple<const char*, const SlotImage*, FlashRange>{"update", &update, layout.update}}) {
        if (image->image.bytes.size() > slot.size())
            return std::string("the ") + what + " image " + ImageName(image->file) + " of " +
                   GroupedBytes(image->image.bytes.size()) + " does not fit its slot " + DescribeSlot(slot) +
                   (slot.end < chip.capacity ? ", which ends where the next one begins" : "");
    }
    return "";
}

enum class Phase
{
    Checking,
    Images,     // writing and reading back the two images
    Header,
    Protecting,
};

std::string DescribeStop(const ConsoleConfigurator& config, const KeptBytesFile& kept, Phase phase,
                         const std::string& cause)
{
    if (kept.pending())
        return cause + "; " + kept.DescribePending();
    if (!config.m_lastRun.activity.eraseStarted)
        return cause + "; " + FlashStateWords({}, FailureCause::None);
    switch (phase) {
    case Phase::Checking:
    case Phase::Images:
        return cause + "; the images are partly written and no MultiBoot header yet (it goes last); run the "
                       "command again";
    case Phase::Header:
        return cause + "; both images are written and read back, the header at 0x000000 is partly written; run "
                       "the command again";
    case Phase::Protecting:
        break;
    }
    return cause + "; the header and both images are written and read back, the block protection may or may "
                   "not be set ('vetra-flash detect' shows it)";
}

} // namespace

int RunMultiBoot(const ToolContext& context, const MultiBootRequest& request)
{
    const auto started = std::chrono::steady_clock::now();
    BoardOpening opened(context, BoardSession::Ending::HandBack);
    auto& [progress, config, session] = opened;

    SlotImage golden, update;
    std::string error;
    if (!LoadSlotImage(config, request.goldenFile, request.raw, request.force, golden, error) ||
        !LoadSlotImage(config, request.updateFile, request.raw, request.force, update, error))
        return Fail(context.err, error);
    if (const std::string problem = PartMismatch(golden, update); !problem.empty())
        return Fail(context.err, problem + "; nothing was erased, the flash is unchanged");

    if (const std::optional<CommandOutcome> stop = ConnectForPlace(opened, context, {}))
        return stop->exitCode;
    const FlashChip& chip = *session.chip();
    const auto refused = [&](const std::string& why) {
        return Fail(context.err, why + "; nothing was erased, the flash is unchanged");
    };
    std::string problem;
    const std::optional<MultiBootLayout> layout =
        ChooseLayout(chip, std::uint32_t(golden.image.bytes.size()), request.updateAt, request.goldenAt, problem);
    if (!layout)
        return refused(problem);
    config.Line(DescribeLayout(*layout));
    if (const std::string fit = FitProblem(chip, *layout, golden, update); !fit.empty())
        return refused(fit);
    std::optional<std::uint8_t> protect;
    if (request.protect) {
        protect = BlockProtectForGolden(chip, *layout, problem);
        if (!protect)
            return refused("--protect: " + problem);
    }

    golden.image.address = layout->golden.first;
    update.image.address = layout->update.first;
    const ImageSet images = {update.image, golden.image};
    FlashImage headerImage;
    headerImage.bytes = bitstream::BuildMultiBootHeader(layout->update.first, layout->golden.first);
    headerImage.source = kHeaderSource;
    const ImageSet header = {headerImage};
    if (const std::string set = DescribeImageSetProblem(images, chip.capacity, true); !set.empty())
        return refused(set);
    if (const std::optional<CommandOutcome> stop = EnsurePageLayout(config, chip, context))
        return stop->exitCode;
    for (const FlashRange& range : ImageUnits({update.image, golden.image, headerImage}, EraseUnitSize(chip)))
        if (const std::optional<CommandOutcome> stop = CheckUnprotected(config, chip, range, "multiboot", context))
            return stop->exitCode;

    Phase phase = Phase::Images;
    KeptBytesFile kept(config, context.device);
    const auto stopped = [&](std::uint32_t status, const std::string& what) {
        std::string cause;
        if (status == kStatusUnitNotKept)
            cause = "the bytes to keep around the images could not be saved before erasing (" + kept.error() + ")";
        else if (status == kStatusUnitNotRestored)
            cause = DescribeRange(kept.unit()) + " read back different from what was written to it";
        else
            cause = DescribeBoardFailure(config, context.device, FlashStepWordsOr(config, what), status);
        return Fail(context.err, DescribeStop(config, kept, phase, cause));
    };
    const auto writeAndVerify = [&](const ImageSet& set, const std::string& what) -> std::uint32_t {
        config.Line("Writing " + what);
        progress.SetDefaultPhase(FlashPhase::Write);
        std::uint32_t status = ProgramImages(config, kBoardPort, chip, set, &kept);
        progress.Finish(status == 0);
        if (status != 0) {
            stopped(status, "writing " + what);
            return kExitFailed;
        }
        progress.SetDefaultPhase(FlashPhase::Verify);
        std::size_t mismatched = set.size();
        status = VerifyImages(config, kBoardPort, set, mismatched);
        progress.Finish(status == 0);
        if (status != 0) {
            const std::uint32_t at = mismatched < set.size() ? set[mismatched].address : 0;
            std::string cause = DescribeVerifyFailure(config, context.device, status, at);
            if (mismatched < set.size())
                cause += " (in " + DescribeImageIn(set[mismatched]) + ")";
            Fail(context.err, DescribeStop(config, kept, phase, cause));
            return kExitFailed;
        }
        return kExitOk;
    };
    if (writeAndVerify(images, "the update image at " + HexAddress(update.image.address) + " and the golden image at " +
                                   HexAddress(golden.image.address)) != kExitOk)
        return kExitFailed;
    phase = Phase::Header;
    if (writeAndVerify(header, "the MultiBoot header at 0x000000") != kExitOk)
        return kExitFailed;

    std::string protection = "the golden image is not protected";
    if (protect) {
        phase = Phase::Protecting;
        if (const std::uint32_t status = WriteStatusRegister(config, kBoardPort, std::uint8_t(*protect << 2)))
            return stopped(status, "writing the status register");
        std::uint8_t status = 0;
        FlashRange guarded;
        if (const std::uint32_t read = ReadProtection(config, kBoardPort, chip, status, guarded))
            return stopped(read, "reading the status register");
        if (guarded.first != layout->golden.first || guarded.end != layout->golden.end)
            return Fail(context.err, "the status register reads " + DescribeStatusRegister(status, guarded) +
                                         " after setting the protection of the golden slot " +
                                         DescribeRange(layout->golden) + "; the chip's write-protect pin may hold it");
        protection = "block protection (BP2..BP0 = " + std::to_string(*protect) + ") covers the golden slot " +
                     DescribeRange(layout->golden) + " alone";
    } else if (chip.type().commandSet == CommandSet::PageBuffer) {
        protection = "the golden image is not protected (the page-buffer parts' sector protection is outside "
                     "the command set vetra-flash uses)";
    }
    session.End();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    config.Line("wrote and verified the MultiBoot header, the update image at " + HexAddress(update.image.address) +
                " and the golden image at " + HexAddress(golden.image.address) + " in " + Seconds(took.count()) +
                "; " + protection + "; FPGA restarted");
    return kExitOk;
}

} // namespace vetra::cli
