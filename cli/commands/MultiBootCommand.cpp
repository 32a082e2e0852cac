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
#include <optional>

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

// Goes into header_.source, where the other two images carry their file name, so a read-back
// mismatch in the header names it in the same form as one in a file.
constexpr const char* kHeaderSource = "the MultiBoot header";

// One image as the steps need it: loaded is what LoadImage reported about the file, image owns a
// copy of the bytes to write, and walk is the packet walk over that copy. image.address is not set
// by the loading; PlanSlots fills it in once the layout is chosen.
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
    // A refusal returns before the copy and the packet walk below, so after false the slot is half
    // filled and must not be used.
    if (const std::string refusal = SlotImageProblem(config, file, slot.loaded, force); !refusal.empty()) {
        error = refusal;
        return false;
    }
    // The bytes are copied out because both images are loaded through the same config and its one
    // m_imageBuffer. Without the copy, loading the update image would replace the golden bytes.
    slot.image.bytes.assign(config.m_imageBuffer, config.m_imageBuffer + slot.loaded.size);
    slot.image.source = file;
    slot.walk = bitstream::WalkPackets(slot.image.bytes.data(), slot.image.bytes.size());
    return true;
}

// "6slx9tqg144" from "xc6slx9tqg144" or "6SLX9TQG144".
std::string PartName(const std::string& part)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char may hold.
    std::string name;
    for (const char c : part)
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The prefix is tested after lower-casing, so "XC" and "xc" are both dropped: "XC6SLX9"
    // becomes "xc6slx9" and then "6slx9". rfind with position 0 matches at the start of the name
    // and nowhere else.
    return name.rfind("xc", 0) == 0 ? name.substr(2) : name;
}

// Why the two images are for different parts, or "".
std::string PartMismatch(const SlotImage& golden, const SlotImage& update)
{
    // With two .bit files the part names of their headers are compared first, so that the message
    // can quote both names as the files give them.
    if (golden.loaded.bitFile && update.loaded.bitFile &&
        PartName(golden.loaded.header.part) != PartName(update.loaded.header.part))
        return "the golden image " + ImageName(golden.file) + " is for the " + golden.loaded.header.part +
               ", the update image " + ImageName(update.file) + " for the " + update.loaded.header.part +
               ": both must be for the board's FPGA";
    // The second comparison uses part codes and also covers raw images, which have no .bit header
    // to compare. It runs as well for two .bit files whose names agree. If either image yields no
    // code there is nothing to compare, and the pair is accepted.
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
    // Both slots are checked for alignment before either size is looked at, so a misplaced slot is
    // reported ahead of an image that is too long.
    for (const auto& [what, slot] : {std::pair<const char*, FlashRange>{"update", layout.update},
                                     std::pair<const char*, FlashRange>{"golden", layout.golden}}) {
        // With an erase unit of 0x10000, a slot at 0x50000 leaves no remainder and passes, while
        // one at 0x54000 leaves 0x4000 and is refused.
        if (slot.first % unit != 0)
            return std::string("the ") + what + " slot at " + HexAddress(slot.first) + " does not begin a " +
                   unitWords + ", so rewriting one slot would erase part of another; give an address that is a "
                   "multiple of " + ShortSize(unit);
    }
    for (const auto& [what, image, slot] :
         {std::tuple<const char*, const SlotImage*, FlashRange>{"golden", &golden, layout.golden},
          std::tuple<const char*, const SlotImage*, FlashRange>{"update", &update, layout.update}}) {
        // A slot's end is one past its last byte, so an image of exactly slot.size() bytes still
        // fits. The extra words about the next slot are added when the slot ends before the chip
        // does.
        if (image->image.bytes.size() > slot.size())
            return std::string("the ") + what + " image " + ImageName(image->file) + " of " +
                   GroupedBytes(image->image.bytes.size()) + " does not fit its slot " + DescribeSlot(slot) +
                   (slot.end < chip.capacity ? ", which ends where the next one begins" : "");
    }
    return "";
}

// How far the run has come. StopState turns it into the words for the user, so phase_ has to be
// set before the step it stands for begins; set late, a failure would be described as one of the
// step before.
enum class Phase
{
    Checking,
    Images,     // writing and reading back the two images
    Header,
    Protecting,
};

// What the flash holds after a failure or a stop in phase.
FlashState StopState(const ConsoleConfigurator& config, const KeptBytesFile& kept, Phase phase)
{
    FlashState flash;
    flash.scope = FlashScope::Images;
    // Looked at before the phase: while kept bytes are pending, their own note is the one
    // reported, whichever step was running.
    if (kept.pending()) {
        flash.holds = FlashHolds::Incomplete;
        flash.note = kept.DescribePending();
        flash.noteAlone = true;
        return flash;
    }
    if (!config.m_lastRun.activity.eraseStarted)
        return flash;
    flash.holds = FlashHolds::Incomplete;
    flash.noteAlone = true;
    switch (phase) {
    case Phase::Checking:
    case Phase::Images:
        flash.note = "the images are partly written and no MultiBoot header yet (it goes last); run the command again";
        return flash;
    case Phase::Header:
        flash.note = "both images are written and read back, the header at 0x000000 is partly written; run the "
                     "command again";
        return flash;
    // Leaves the switch to replace the Incomplete set above. By this phase the header and both
    // images have passed their read-back, and the status register alone is in doubt.
    case Phase::Protecting:
        break;
    }
    flash.holds = FlashHolds::Written;
    flash.note = "the header and both images are written and read back, the block protection may or may not be "
                 "set ('vetra-flash detect' shows it)";
    return flash;
}

// One run of multiboot on one board.
class MultiBootRun
{
public:
    // HandBack holds for the whole run, since no step of this class changes the session's ending:
    // a failure after the erase ends the session in the same way as a refusal.
    MultiBootRun(const ToolContext& context, const MultiBootRequest& request)
        : context_(context), request_(request), opened_(context, BoardSession::Ending::HandBack)
    {
    }

    // Runs the steps below in a fixed order. Each returns nullopt to go on, or a finished outcome
    // that Run hands back unchanged.
    CommandOutcome Run();

private:
    std::optional<CommandOutcome> LoadImages();
    std::optional<CommandOutcome> PlanSlots();
    // Needs chip_ and kept_ set, as it dereferences both.
    std::optional<CommandOutcome> WriteAndVerify(const ImageSet& set, const std::string& what);
    // With --protect: the block protection over the golden slot, set and read
    // back. protection: what the last line says of it.
    std::optional<CommandOutcome> Protect(std::string& protection);

    // A refusal before anything is erased.
    CommandOutcome Refused(const std::string& why) { return Failed(context_, opened_.config, 0, why, {}); }
    // A failure or a stop once the writing has begun.
    CommandOutcome Stopped(std::uint32_t status, const std::string& cause)
    {
        // Dereferences kept_, so this may be called only once Run has created it. Anything that
        // fails earlier has to go through Refused, which reports a default flash state.
        return Failed(context_, opened_.config, status, cause, StopState(opened_.config, *kept_, phase_));
    }
    CommandOutcome BoardFailed(std::uint32_t status, const std::string& what);

    // Both references must outlive the run. RunMultiBoot ensures this by keeping the object on its
    // own stack.
    const ToolContext& context_;
    const MultiBootRequest& request_;
    BoardOpening opened_;
    const FlashChip* chip_ = nullptr;  // once connected
    SlotImage golden_, update_;
    MultiBootLayout layout_;
    // Empty means that protection was not asked for. A request that cannot be met is refused in
    // PlanSlots, so Protect can take empty as "nothing to do".
    std::optional<std::uint8_t> protect_;  // --protect: the block-protect bits
    FlashImage header_;
    Phase phase_ = Phase::Checking;
    std::optional<KeptBytesFile> kept_;  // once the writing begins
};

std::optional<CommandOutcome> MultiBootRun::LoadImages()
{
    ConsoleConfigurator& config = opened_.config;
    std::string error;
    // The golden file comes first, and if it fails the update file is not read. The return below
    // needs the qualified name because the member Refused, which takes one argument, hides the
    // free function.
    if (!LoadSlotImage(config, request_.goldenFile, request_.raw, request_.force, golden_, error) ||
        !LoadSlotImage(config, request_.updateFile, request_.raw, request_.force, update_, error))
        return vetra::cli::Refused(context_, error);
    // Comes after both loads because it compares the headers and packet walks of the two images.
    if (const std::string problem = PartMismatch(golden_, update_); !problem.empty())
        return Refused(problem);
    return std::nullopt;
}

// The layout on the chip, the images and the header at their addresses,
// and every unit they touch free to erase.
std::optional<CommandOutcome> MultiBootRun::PlanSlots()
{
    ConsoleConfigurator& config = opened_.config;
    const FlashChip& chip = *chip_;
    std::string problem;
    // The golden image's size is the one size passed in, so whether the update image fits is left
    // to FitProblem below. When no layout comes back, problem holds the reason.
    const std::optional<MultiBootLayout> layout = ChooseLayout(chip, std::uint32_t(golden_.image.bytes.size()),
                                                               request_.updateAt, request_.goldenAt, problem);
    if (!layout)
        return Refused(problem);
    layout_ = *layout;
    config.Line(DescribeLayout(layout_));
    if (const std::string fit = FitProblem(chip, layout_, golden_, update_); !fit.empty())
        return Refused(fit);
    if (request_.protect) {
        // Worked out before anything is erased, so that a golden slot the block-protect bits
        // cannot cover alone stops the run with the flash unchanged.
        protect_ = BlockProtectForGolden(chip, layout_, problem);
        if (!protect_)
            return Refused("--protect: " + problem);
    }

    // The addresses must be in place before the set check and the unit list below, which both work
    // from them.
    golden_.image.address = layout_.golden.first;
    update_.image.address = layout_.update.first;
    // The update address goes first and the golden address second. Both are plain numbers, so
    // swapping them would compile without complaint and exchange their roles in the header.
    header_.bytes = bitstream::BuildMultiBootHeader(layout_.update.first, layout_.golden.first);
    header_.source = kHeaderSource;
    // Checks the two file images against each other and against the identified chip's capacity.
    // The header is not part of this set; it joins for the protection check below.
    if (const std::string set = DescribeImageSetProblem({update_.image, golden_.image}, chip.capacity, true);
        !set.empty())
        return Refused(set);
    if (std::optional<CommandOutcome> stop = EnsurePageLayout(config, chip, context_))
        return stop;
    // The header's unit is checked here too, although it is written in a later pass. Found only
    // then, protection over it would stop the run with both images already rewritten.
    for (const FlashRange& range : ImageUnits({update_.image, golden_.image, header_}, EraseUnitSize(chip)))
        if (std::optional<CommandOutcome> stop = CheckUnprotected(config, chip, range, "multiboot", context_))
            return stop;
    return std::nullopt;
}

// Words a non-zero status from a flash step. The two statuses about kept bytes are explained from
// kept_, which knows the error and the unit; the rest get the general board message, with what
// describing the step. The result goes through Stopped, so the state of the flash is reported as
// well.
CommandOutcome MultiBootRun::BoardFailed(std::uint32_t status, const std::string& what)
{
    ConsoleConfigurator& config = opened_.config;
    std::string cause;
    if (status == kStatusUnitNotKept)
        cause = "the bytes to keep around the images could not be saved before erasing (" + kept_->error() + ")";
    else if (status == kStatusUnitNotRestored)
        cause = DescribeRange(kept_->unit()) + " read back different from what was written to it";
    else
        cause = DescribeBoardFailure(config, context_.device, FlashStepWordsOr(config, what), status);
    return Stopped(status, cause);
}

std::optional<CommandOutcome> MultiBootRun::WriteAndVerify(const ImageSet& set, const std::string& what)
{
    auto& [progress, config, session] = opened_;
    config.Line("Writing " + what);
    progress.SetDefaultPhase(FlashPhase::Write);
    // kept_ is passed along so that bytes which share an erase unit with an image, but belong to
    // none, can be saved before the erase and written back.
    std::uint32_t status = ProgramImages(config, kBoardPort, *chip_, set, &*kept_);
    // Called before the status is tested, so the progress display is closed on failure as well as
    // on success.
    progress.Finish(status == 0);
    if (status != 0)
        return BoardFailed(status, "writing " + what);
    progress.SetDefaultPhase(FlashPhase::Verify);
    // Starts at set.size(), meaning "no image". For the set of two, 0 is the update image, 1 the
    // golden image and 2 none, so a failure not tied to an image does not index past the end
    // below.
    std::size_t mismatched = set.size();
    status = VerifyImages(config, kBoardPort, set, mismatched);
    progress.Finish(status == 0);
    if (status != 0) {
        const std::uint32_t at = mismatched < set.size() ? set[mismatched].address : 0;
        std::string cause = DescribeVerifyFailure(config, context_.device, status, at);
        if (mismatched < set.size())
            cause += " (in " + DescribeImageIn(set[mismatched]) + ")";
        // Goes straight to Stopped, because the cause is already worded here and BoardFailed would
        // put its own in its place.
        return Stopped(status, cause);
    }
    return std::nullopt;
}

// Runs after the header has been verified. protection is filled on every path that returns
// nullopt, because Run puts it into its closing line.
std::optional<CommandOutcome> MultiBootRun::Protect(std::string& protection)
{
    ConsoleConfigurator& config = opened_.config;
    const FlashChip& chip = *chip_;
    protection = "the golden image is not protected";
    // Without --protect the status register is neither written nor read, and the phase stays as it
    // was.
    if (!protect_) {
        if (chip.type().commandSet == CommandSet::PageBuffer)
            protection = "the golden image is not protected (the page-buffer parts' sector protection is outside "
                         "the command set vetra-flash uses)";
        return std::nullopt;
    }
    phase_ = Phase::Protecting;
    // The three block-protect bits sit at bits 2 to 4 of the status register, hence the shift: a
    // value of 3 is passed as 0x0C, with all other bits zero.
    if (const std::uint32_t status = WriteStatusRegister(config, kBoardPort, std::uint8_t(*protect_ << 2)))
        return BoardFailed(status, "writing the status register");
    std::uint8_t status = 0;
    FlashRange guarded;
    if (const std::uint32_t read = ReadProtection(config, kBoardPort, chip, status, guarded))
        return BoardFailed(read, "reading the status register");
    // Both ends must match exactly. A wider range would lock flash outside the golden slot, such
    // as the update slot, and a narrower one would leave part of the golden image open to erasing.
    if (guarded.first != layout_.golden.first || guarded.end != layout_.golden.end) {
        FlashState written = CauseAlone();
        written.holds = FlashHolds::Written;
        CommandOutcome outcome = Failed(context_, config, 0,
                                        "the status register reads " + DescribeStatusRegister(status, guarded) +
                                            " after setting the protection of the golden slot " +
                                            DescribeRange(layout_.golden) + "; the chip's write-protect pin may hold it",
                                        written);
        // Failed was given status 0, since the register write and read both succeeded and only the
        // value is wrong, so the cause is set explicitly here.
        outcome.cause = FailureCause::Other;
        return outcome;
    }
    // std::to_string takes the uint8_t as an int and gives its digits; joined to the string
    // directly, it would be added as a character.
    protection = "block protection (BP2..BP0 = " + std::to_string(*protect_) + ") covers the golden slot " +
                 DescribeRange(layout_.golden) + " alone";
    return std::nullopt;
}

CommandOutcome MultiBootRun::Run()
{
    // Taken before the files are loaded, so the time in the last line covers loading and
    // connecting as well as writing.
    const auto started = std::chrono::steady_clock::now();
    ConsoleConfigurator& config = opened_.config;
    BoardSession& session = opened_.session;
    if (std::optional<CommandOutcome> stop = LoadImages())
        return *stop;
    // The place is left empty because the layout is chosen in PlanSlots, once the chip is known.
    if (std::optional<CommandOutcome> stop = ConnectForPlace(opened_, context_, {}))
        return *stop;
    // Has to be set before PlanSlots, WriteAndVerify and Protect, which all dereference it.
    chip_ = session.chip();
    if (std::optional<CommandOutcome> stop = PlanSlots())
        return *stop;

    phase_ = Phase::Images;
    // Created before the first write because WriteAndVerify and Stopped dereference it. The same
    // object serves both passes, the images and the header.
    kept_.emplace(config, context_.device);
    if (std::optional<CommandOutcome> stop =
            WriteAndVerify({update_.image, golden_.image}, "the update image at " + HexAddress(update_.image.address) +
                                                               " and the golden image at " +
                                                               HexAddress(golden_.image.address)))
        return *stop;
    // Reached only when both images have read back correctly. Writing the header any earlier could
    // direct the FPGA to an image that is not whole.
    phase_ = Phase::Header;
    if (std::optional<CommandOutcome> stop = WriteAndVerify({header_}, "the MultiBoot header at 0x000000"))
        return *stop;
    std::string protection;
    if (std::optional<CommandOutcome> stop = Protect(protection))
        return *stop;
    // Ends the session before the closing line, which tells the user that the FPGA has restarted.
    session.End();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    config.Line("wrote and verified the MultiBoot header, the update image at " + HexAddress(update_.image.address) +
                " and the golden image at " + HexAddress(golden_.image.address) + " in " + Seconds(took.count()) +
                "; " + protection + "; FPGA restarted");
    return Succeeded(FlashHolds::Written);
}

} // namespace

CommandOutcome RunMultiBoot(const ToolContext& context, const MultiBootRequest& request)
{
    MultiBootRun run(context, request);
    return run.Run();
}

} // namespace vetra::cli
