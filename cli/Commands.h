// The commands of vetra-flash. Each returns its outcome (cli/Outcome.h),
// whose exitCode is the process exit code.
//
//   program  the dialog's Program sequence (its log lines with --dialog-log),
//            plus a pre-flight check of the chip and its capacity
//   verify   compare the flash with a file
//   dump     read the flash into a file
//   detect   identify the flash chip; the serial parts' status register
//   ports    list the COM numbers and the devices they map to
//   program --offset  write an image anywhere, keeping the bytes around it
//   erase    erase the whole flash or a range, rounded out to erase units
//   unprotect clear the serial parts' block-protect bits and read them back
//   reboot   pulse the FPGA reboot line (low, then high); no flash traffic
//
// Log lines and progress go to `out`, errors (one line naming the cause) to
// `err`. The board commands talk to `device`, already chosen by the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "board/spartanConfig.h"
#include "cli/DetectedFlash.h"
#include "cli/ExchangeTrace.h"
#include "cli/FlashPlace.h"
#include "cli/Outcome.h"
#include "cli/PhaseTimes.h"
#include "cli/Progress.h"
#include "board/FlashActivity.h"
#include "board/FlashSequence.h"
#include "flash/FlashChips.h"
#include "flash/ImageSet.h"

namespace vetra::cli {

struct BoardOpening;
class ConsoleConfigurator;
struct LoadedImage;

struct ToolContext
{
    std::ostream& out;
    std::ostream& err;
    ProgressStyle progress;
    std::string device;  // serial device of the board
    // The command sequence and the requests in flight (with the fast
    // sequence) of the commands: vetra-flash's default is FlashSequence::Fast
    // with kFastRequestsInFlight (--pipeline=N sets N), --compat FlashSequence::Default with 1.
    FlashSequence sequence = FlashSequence::Default;
    int requestsInFlight = 1;
    // Without --pipeline=N: on a network port the probe may keep more
    // requests in flight, enough to cover the link's round trip.
    bool requestsFitLink = false;
    ExchangeTrace* trace = nullptr;  // --trace, or nullptr
    // Told about the progress of every phase (--json), or empty.
    ProgressDisplay::Observer progressObserver{};
    // The width of the terminal the progress bar is drawn on, or empty.
    ProgressDisplay::Columns progressColumns{};
    // -v: each phase's time and board exchanges, or nullptr.
    PhaseTimes* times = nullptr;
    // --dialog-log: the dialog's log lines word for word (and the lines the
    // tool printed beside them before it had its own wording), in place of
    // the tool's own lines.
    bool dialogLog = false;
    // Told the chip once the command has identified a listed one, or empty.
    std::function<void(const FlashChip&)> chipFound{};
    // Told the error line (without the program's name) in place of err, or empty.
    std::function<void(const std::string&)> errorLine{};
    // Told what detect found on a listed chip, or empty.
    std::function<void(const DetectedFlash&)> detected{};
    // Told the images of a program or verify of several images (or of an
    // Intel HEX file) once they are checked, before the port opens; or empty.
    std::function<void(const ImageSet&)> imagesPlanned{};
};

// The progress display of a command run in context.
inline ProgressDisplay ContextProgress(const ToolContext& context)
{
    ProgressDisplay progress(context.out, context.progress);
    ProgressDisplay::Observer observer = context.progressObserver;
    if (PhaseTimes* times = context.times) {
        observer = [observer, times](const ProgressUpdate& update) {
            if (observer)
                observer(update);
            times->OnPhaseEnd(update);
        };
    }
    progress.SetObserver(std::move(observer));
    progress.SetColumns(context.progressColumns);
    return progress;
}

// The command sequence and the requests in flight of the context, set on the
// configurator of program, verify or dump.
inline void UseSequence(spartanConfig& config, const ToolContext& context)
{
    config.m_link.sequence = context.sequence;
    config.m_link.requests.inFlight = context.requestsInFlight;
    config.m_link.requests.fitLink = context.requestsFitLink;
}

// reboot false: the FPGA stays held after the run (--no-reboot); force:
// program a .bit file whose part is not of the board's FPGA family.
CommandOutcome RunProgram(const ToolContext& context, const std::string& file, bool raw, bool reboot = true,
               bool force = false);
// program --offset: the image written at offset, the rest of the flash kept.
// At offset 0 an image without the FPGA's sync word within reach is refused
// unless force.
CommandOutcome RunProgramAt(const ToolContext& context, const std::string& file, bool raw,
                 std::uint32_t offset, bool reboot, bool force = false);
CommandOutcome RunVerify(const ToolContext& context, const std::string& file, bool raw,
              std::uint32_t offset = 0);
// How dump writes what it read.
enum class DumpFormat
{
    Binary,    // the bytes as read
    IntelHex,  // Intel HEX at the flash addresses (cli/IntelHex.h)
};
CommandOutcome RunDump(const ToolContext& context, const std::string& file, std::optional<std::uint64_t> size,
                       std::uint32_t offset = 0, DumpFormat format = DumpFormat::Binary);
CommandOutcome RunDetect(const ToolContext& context);
int RunPorts(std::ostream& out);
// --json ports: one event per USB serial device, with its USB identity.
int RunPortsJson(std::ostream& out);
CommandOutcome RunReboot(const ToolContext& context);
CommandOutcome RunErase(const ToolContext& context, const FlashPlace& place);
CommandOutcome RunUnprotect(const ToolContext& context);

// The image of file loaded into the configurator's image buffer and its
// line shown. Returns the outcome to stop with (its error line written), or
// nothing.
std::optional<CommandOutcome> LoadCommandImage(const ToolContext& context, ConsoleConfigurator& config,
                                               const std::string& file, bool raw, LoadedImage& image);

// The start every command on a place of the flash shares: connect to a listed
// chip, log its "Flash:" line and check that place lies on it. Returns the
// outcome to stop with (the cause written to context.err), or nothing.
std::optional<CommandOutcome> ConnectForPlace(BoardOpening& opened, const ToolContext& context,
                                              const FlashPlace& place);

} // namespace vetra::cli
