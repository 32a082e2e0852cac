// dump: the flash, or a range of it, read into a file.
// It leaves the flash as it is and hands the board back afterwards (SPI
// lines released, FPGA rebooted from the unchanged flash), after a failure
// too once the FPGA was held; a success says in its last line that the FPGA
// restarted.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <system_error>

#include "board/spartanConfig.h"
#include "cli/commands/Commands.h"
#include "cli/commands/FlashChecks.h"
#include "cli/images/IntelHex.h"
#include "cli/output/ByteArgument.h"
#include "cli/output/Messages.h"
#include "cli/session/BoardOpening.h"
#include "cli/session/BoardSession.h"
#include "cli/session/ConsoleConfigurator.h"
#include "cli/platform/AtomicFile.h"
#include "cli/platform/ErrnoWords.h"
#include "flash/FlashRange.h"
#include "flash/RunLines.h"

namespace vetra::cli {

namespace {

// Where dump puts what it read. A regular file, or a path that does not
// exist yet, is replaced whole once the data is complete (cli/platform/AtomicFile.h),
// so a failed dump leaves an existing FILE as it was. Anything else - a
// device, a FIFO, "-" for standard output - is written in place, every
// write and the close checked.
class DumpTarget
{
public:
    DumpTarget() = default;
    DumpTarget(const DumpTarget&) = delete;
    DumpTarget& operator=(const DumpTarget&) = delete;
    ~DumpTarget()
    {
        if (output_ && output_ != stdout)
            std::fclose(output_);
    }

    // What the final line names: the path given, or "standard output".
    const std::string& name() const { return name_; }

    bool Open(const std::string& file, std::string& error)
    {
        namespace fs = std::filesystem;
        name_ = file;
        if (file == "-") {
            name_ = "standard output";
            output_ = stdout;
            return true;
        }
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
        if (replacing_)
            return replacing_->Write(data, length, error) && replacing_->Commit(error);
        errno = 0;
        bool ok = std::fwrite(data, 1, length, output_) == length && std::fflush(output_) == 0;
        int why = errno;
        if (output_ != stdout) {
            const int closed = std::fclose(output_);
            if (ok && closed != 0) {
                ok = false;
                why = errno;
            }
        }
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

    const std::optional<std::uint32_t> placeSize =
        size ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*size)) : std::nullopt;
    if (std::optional<CommandOutcome> stop = ConnectForPlace(opened, context, {offset, placeSize}))
        return *stop;
    const FlashChip& chip = *session.chip();
    // The flash is read into the read buffer in one go.
    const std::uint64_t past = chip.capacity - offset;  // bytes from the offset to the end
    const std::uint64_t readable = std::min<std::uint64_t>(past, vetra::kImageBufferSize);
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
    session.End();
    std::string hex;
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

} // namespace vetra::cli
