// The commands that leave the flash as it is: verify, dump, detect.
// Each hands the board back afterwards (SPI lines released, FPGA rebooted
// from the unchanged flash), after a failure too once the FPGA was held; a
// success says in its last line that the FPGA restarted.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <system_error>

#include "board/ComPorts.h"
#include "board/spartanConfig.h"
#include "cli/platform/AtomicFile.h"
#include "cli/platform/ErrnoWords.h"
#include "cli/session/BoardOpening.h"
#include "cli/session/BoardSession.h"
#include "cli/output/ByteArgument.h"
#include "cli/commands/Commands.h"
#include "cli/session/ConsoleConfigurator.h"
#include "cli/images/ImageLoader.h"
#include "cli/images/IntelHex.h"
#include "cli/output/Messages.h"
#include "cli/multiboot/MultiBootCommands.h"
#include "cli/platform/Port.h"
#include "cli/output/NetPortMessages.h"
#include "cli/platform/UsbIdentity.h"
#include "flash/FlashOps.h"
#include "flash/FlashRange.h"
#include "flash/RunLines.h"

namespace vetra::cli {

namespace {

// Where dump puts what it read. A regular file, or a path that does not
// exist yet, is replaced whole once the data is complete (cli/AtomicFile.h),
// so a failed dump leaves an existing FILE as it was. Anything else - a
// device, a FIFO, "-" for standard output - is written in place, every
// write and the close checked.
class DumpTarget
{
public:
    DumpTarget() = default;
    // The object owns the stream it opened, and a copy would close that stream a second time.
    DumpTarget(const DumpTarget&) = delete;
    DumpTarget& operator=(const DumpTarget&) = delete;
    ~DumpTarget()
    {
        // A stream is still set here only when Commit never ran, as after a failed connect or
        // read, because Commit clears the pointer. Standard output belongs to the process and is
        // left open.
        if (output_ && output_ != stdout)
            std::fclose(output_);
    }

    // What the final line names: the path given, or "standard output".
    const std::string& name() const { return name_; }

    // Chooses how Commit will write: on success exactly one of replacing_ and output_ is set, and
    // Commit tells the two ways apart by replacing_ alone. The name is kept first, so that later
    // messages can use it.
    bool Open(const std::string& file, std::string& error)
    {
        namespace fs = std::filesystem;
        name_ = file;
        if (file == "-") {
            name_ = "standard output";
            output_ = stdout;
            return true;
        }
        // This overload reports trouble through ec instead of throwing. ec itself is not looked
        // at: a missing path shows in st as not found and takes the replacing branch below. Links
        // are followed, so a link to a device counts as the device.
        std::error_code ec;
        const fs::file_status st = fs::status(file, ec);
        if (fs::is_directory(st)) {
            error = "cannot write " + file + ": it is a directory";
            return false;
        }
        if (!fs::exists(st) || fs::is_regular_file(st)) {
            replacing_ = std::make_unique<AtomicFile>();
            return replacing_->Open(file, error);
        }
        // Binary mode matters because the dump is raw bytes: a text stream may translate line ends
        // on some platforms.
        output_ = std::fopen(file.c_str(), "wb");
        if (!output_) {
            error = "cannot open " + file + ": " + ErrnoWords(errno);
            return false;
        }
        return true;
    }

    // Writes the data and completes the target. False with the cause in
    // words when any of it failed.
    bool Commit(const std::uint8_t* data, std::size_t length, std::string& error)
    {
        // Commit runs only after a complete Write, so a short write never takes the place of an
        // existing file.
        if (replacing_)
            return replacing_->Write(data, length, error) && replacing_->Commit(error);
        // Cleared first, so that an older error is not reported as the cause if fwrite comes up
        // short without setting errno; in that case the message below falls back to EIO. The flush
        // is part of the test because standard output is not closed here, and a full disk or
        // closed pipe might otherwise show only after success was reported.
        errno = 0;
        bool ok = std::fwrite(data, 1, length, output_) == length && std::fflush(output_) == 0;
        // Saved at once, since the fclose below may overwrite errno.
        int why = errno;
        if (output_ != stdout) {
            const int closed = std::fclose(output_);
            // A failed close counts only when nothing failed before it, so the first cause is the
            // one told.
            if (ok && closed != 0) {
                ok = false;
                why = errno;
            }
        }
        // fclose gives up the stream even when it fails, so the pointer is cleared on both
        // outcomes to keep the destructor from closing it again. A target therefore takes one
        // Commit only.
        output_ = nullptr;
        if (!ok) {
            error = "cannot write " + name_ + ": " + ErrnoWords(why ? why : EIO);
            return false;
        }
        return true;
    }

private:
    std::string name_;
    std::unique_ptr<AtomicFile> replacing_;  // a regular file or a new one
    std::FILE* output_ = nullptr;
};

} // namespace

// Loads the file before connecting, so a bad file name costs no board traffic, then checks that
// the image fits behind the offset and compares it with the flash. A mismatch and a board failure
// both arrive as a nonzero status from VerifyAt.
CommandOutcome RunVerify(const ToolContext& context, const std::string& file, bool raw, std::uint32_t offset)
{
    const auto started = std::chrono::steady_clock::now();
    BoardOpening opened(context, BoardSession::Ending::HandBack);
    auto& [progress, config, session] = opened;

    LoadedImage image;
    if (std::optional<CommandOutcome> stop = LoadCommandImage(context, config, file, raw, image))
        return *stop;

    if (std::optional<CommandOutcome> stop = ConnectForPlace(opened, context, {offset, std::nullopt}))
        return *stop;
    const FlashChip& chip = *session.chip();
    // Added in 64 bits because a 32-bit sum could wrap and pass: 0xFFFFFF00 + 0x200 would become
    // 0x100. An image that ends exactly at the capacity is accepted; on a part of 0x400000 bytes,
    // 0x20 bytes at 0x3FFFF0 end at 0x400010 and are refused.
    if (std::uint64_t(offset) + image.size > chip.capacity)
        return Failed(context, config, 0, PastTheEnd(ImageAt(image.size, offset), chip.capacity) + ", so they cannot match",
                      CauseAlone(), kExitUsage);

    config.DialogLine(kLineVerifying);
    progress.SetDefaultPhase(FlashPhase::Verify);
    const std::uint32_t status = VerifyAt(config, kBoardPort, offset, image.size);
    progress.Finish(status == 0);
    if (status != 0) {
        // Worded before the session ends: handing the board back talks to it.
        const CommandOutcome failed =
            Failed(context, config, status, DescribeVerifyFailure(config, context.device, status, offset), CauseAlone());
        session.End();
        return failed;
    }
    // Ended before the last line is worded, because that line tells whether the hand back
    // restarted the FPGA.
    session.End();
    if (config.dialogLog()) {
        config.Line("The flash matches " + ImageName(file) + ": " + std::to_string(image.size) + " bytes compared" +
                    (offset ? " at " + HexAddress(offset) : std::string()));
    } else {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        config.Line(DescribeVerified(image.size, offset, took.count(), ImageName(file)) + "; " +
                    AfterHandBack(session.fpgaRestarted()));
    }
    return Succeeded(FlashHolds::Unchanged);
}

// Opens the target, reads the whole range into the read buffer, hands the board back and only then
// writes the target. Without a size it reads to the end of the flash, or as much as the buffer
// holds.
CommandOutcome RunDump(const ToolContext& context, const std::string& file, std::optional<std::uint64_t> size,
                       std::uint32_t offset, DumpFormat format)
{
    BoardOpening opened(context, BoardSession::Ending::HandBack);
    auto& [progress, config, session] = opened;

    // A file the user may not write is refused before the board is asked anything.
    DumpTarget target;
    std::string error;
    if (!target.Open(file, error))
        return Failed(context, config, 0, error, CauseAlone());

    // The cast drops the upper bits of a huge size: 0x100000010 becomes 0x10 here. The check
    // against readable further down uses the full 64-bit value and refuses it.
    const std::optional<std::uint32_t> placeSize =
        size ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*size)) : std::nullopt;
    if (std::optional<CommandOutcome> stop = ConnectForPlace(opened, context, {offset, placeSize}))
        return *stop;
    const FlashChip& chip = *session.chip();
    // The flash is read into the read buffer in one go.
    const std::uint64_t past = chip.capacity - offset;  // bytes from the offset to the end
    const std::uint64_t readable = std::min<std::uint64_t>(past, vetra::kImageBufferSize);
    // Only a dump without a size is shortened, and it says so; an explicit size that does not fit
    // is refused below instead.
    if (!size && readable < past)
        config.Line("Reading the first " + ByteCount(readable) + ", the most one dump holds");
    const std::uint64_t length = size.value_or(readable);
    if (length > readable)
        return Failed(context, config, 0,
                      "--size " + std::to_string(length) + " is more than one dump holds (" + ByteCount(readable) + ")",
                      CauseAlone());

    progress.SetDefaultPhase(FlashPhase::Read);
    const std::uint32_t status =
        ReadRange(config, kBoardPort, config.m_readBuffer, offset, static_cast<std::uint32_t>(length), true);
    progress.Finish(status == 0);
    if (status != 0) {
        // Worded before the session ends: handing the board back talks to it.
        const CommandOutcome failed = Failed(
            context, config, status,
            DescribeBoardFailure(config, context.device, FlashStepWordsOr(config, "reading the flash"), status),
            CauseAlone());
        session.End();
        return failed;
    }
    // The file is written after the hand back, so a slow disk or a blocked pipe does not keep the
    // FPGA waiting. The bytes must stay in m_readBuffer across this call.
    session.End();
    std::string hex;
    // The hex text is built whole in memory, since the target takes its data in a single Commit.
    // It is declared outside this block because Commit reads it below, and the offset goes in so
    // that the records can carry flash addresses.
    if (format == DumpFormat::IntelHex) {
        std::ostringstream text;
        WriteIntelHex(text, config.m_readBuffer, static_cast<std::size_t>(length), offset);
        hex = text.str();
    }
    const bool committed = format == DumpFormat::IntelHex
                               ? target.Commit(reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size(), error)
                               : target.Commit(config.m_readBuffer, length, error);
    if (!committed)
        return Failed(context, config, 0, error, CauseAlone());
    config.Line("Read " + ByteCount(length) + " from the flash" +
                (offset ? " at " + HexAddress(offset) : std::string()) + " into " + target.name() +
                (config.dialogLog() ? std::string() : "; " + AfterHandBack(session.fpgaRestarted())));
    return Succeeded(FlashHolds::Unchanged);
}

// Prints each fact as soon as it is known and gathers the same facts in found. chipFound is called
// once the part is identified, detected only after every required read has succeeded.
CommandOutcome RunDetect(const ToolContext& context)
{
    BoardOpening opened(context, BoardSession::Ending::HandBack);
    auto& [progress, config, session] = opened;

    if (!session.Connect())
        return Failed(context, config, session.status(), session.error(), {});
    // Printed before the chip is looked up, so an unsupported part still shows its identification.
    config.Line("Identification: " + HexId(session.id()));
    if (!session.chip())
        return Failed(context, config, kStatusUnknownFlash, DescribeUnknownChip(session.id()), CauseAlone());
    const FlashChip& chip = *session.chip();
    if (context.chipFound)
        context.chipFound(chip);
    DetectedFlash found;
    found.chip = &chip;
    const bool pageBuffer = chip.type().commandSet == CommandSet::PageBuffer;
    config.Line(std::string("Part: ") + chip.name);
    config.Line("Capacity: " + ByteCount(chip.capacity));
    config.Line("Flash type: " + std::to_string(chip.flashType) +
                (pageBuffer ? " (page-buffer flash)" : " (serial flash)"));
    if (pageBuffer) {
        std::uint8_t status = 0;
        // A failed status read does not end the command here, unlike the protection read below:
        // the page size line is left out and powerOfTwoPages is not set.
        if (WithFlashOps(config, kBoardPort, PartOf(chip), [&](FlashOps& ops) { return ops.ReadStatus(status); }) ==
            0) {
            // The chip table gives the page size after the switch, so the wording has to say when
            // the chip does not use it yet.
            const bool powerOfTwo = (status & kBufferStatusPowerOfTwo) != 0;
            found.powerOfTwoPages = powerOfTwo;
            config.Line("Page size: " + std::to_string(chip.pageSize) +
                        (powerOfTwo ? " bytes (power-of-two pages)"
                                    : " bytes after the switch to power-of-two pages; the chip "
                                      "still uses its factory page size (the first program "
                                      "switches it and asks for a power cycle)"));
        }
    } else {
        config.Line("Page size: " + std::to_string(chip.pageSize) + " bytes");
    }
    if (chip.type().blockProtect) {
        std::uint8_t status = 0;
        FlashRange guarded;
        if (const std::uint32_t read = ReadProtection(config, kBoardPort, chip, status, guarded))
            return Failed(context, config, read,
                          DescribeBoardFailure(config, context.device, "reading the status register", read), {});
        config.Line("Status register: " + DescribeStatusRegister(status, guarded));
        found.statusRegister = status;
        found.guarded = guarded;
    }
    // Set by the call in the loop header. The lines it returns are printed before the status is
    // tested, so what was learned ahead of a failure is still shown.
    std::uint32_t read = 0;
    for (const std::string& line : DescribeMultiBootFlash(config, chip, found.guarded, read))
        config.Line(line);
    if (read != 0)
        return Failed(context, config, read,
                      DescribeBoardFailure(config, context.device, "reading the MultiBoot layout", read), {});
    if (context.detected)
        context.detected(found);
    session.End();
    if (!config.dialogLog())
        config.Line(AfterHandBack(session.fpgaRestarted()));
    return Succeeded(FlashHolds::Unchanged);
}


} // namespace vetra::cli
