// The commands of vetra-flash. Each returns the process exit code.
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
#include "cli/PhaseTimes.h"
#include "cli/Progress.h"
#include "board/FlashActivity.h"
#include "board/FlashSequence.h"
#include "flash/FlashChips.h"
#include "flash/ImageSet.h"

namespace vetra::cli {

class BoardSession;
class ConsoleConfigurator;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the operation failed
constexpr int kExitUsage = 2;   // the command line was wrong or the port ambiguous

// Where in the flash a command works: --offset and --size as given (checked
// against the largest part before the port is opened).
struct FlashPlace
{
    std::optional<std::uint32_t> offset;
    std::optional<std::uint32_t> size;
};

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
    // Told what the flash procedures did last once the command is over (the
    // board handed back), or empty.
    std::function<void(const FlashActivity&)> flashActivity{};
    // A failure is written as one line whatever its length (a board of several).
    bool oneLineFailures = false;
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
    config.m_flashSequence = context.sequence;
    config.m_requestsInFlight = context.requestsInFlight;
    config.m_requestsInFlightFitLink = context.requestsFitLink;
}

// reboot false: the FPGA stays held after the run (--no-reboot); force:
// program a .bit file whose part is not of the board's FPGA family.
int RunProgram(const ToolContext& context, const std::string& file, bool raw, bool reboot = true,
               bool force = false);
// program --offset: the image written at offset, the rest of the flash kept.
// At offset 0 an image without the FPGA's sync word within reach is refused
// unless force.
int RunProgramAt(const ToolContext& context, const std::string& file, bool raw,
                 std::uint32_t offset, bool reboot, bool force = false);
int RunVerify(const ToolContext& context, const std::string& file, bool raw,
              std::uint32_t offset = 0);
// How dump writes what it read.
enum class DumpFormat
{
    Binary,    // the bytes as read
    IntelHex,  // Intel HEX at the flash addresses (cli/IntelHex.h)
};
int RunDump(const ToolContext& context, const std::string& file, std::optional<std::uint64_t> size,
            std::uint32_t offset = 0, DumpFormat format = DumpFormat::Binary);
int RunDetect(const ToolContext& context);
int RunPorts(std::ostream& out);
// --json ports: one event per USB serial device, with its USB identity.
int RunPortsJson(std::ostream& out);
int RunReboot(const ToolContext& context);
int RunErase(const ToolContext& context, const FlashPlace& place);
int RunUnprotect(const ToolContext& context);

// Why place does not lie inside the identified part, or nothing when it does.
std::optional<std::string> CheckPlaceOnPart(const FlashPlace& place, const FlashChip& chip);

// The start every command on a place of the flash shares: connect to a listed
// chip, log its "Flash:" line and check that place lies on it. Returns the
// exit code to stop with (the cause written to context.err), or nothing.
std::optional<int> ConnectForPlace(BoardSession& session, ConsoleConfigurator& config,
                                   const ToolContext& context, const FlashPlace& place);

// Writes "vetra-flash: <message>" to err and returns kExitFailed.
constexpr const char* kErrorPrefix = "vetra-flash: ";
int Fail(std::ostream& err, const std::string& message);
// A failure in two parts: its cause, then what the flash holds and what to
// run. One line "vetra-flash: <cause>; <then>" where that is short enough to
// read, or for a board of several (its console keeps the message as one);
// otherwise the cause on the first line and `then` on an indented second.
constexpr std::size_t kLongestFailureLine = 160;
int Fail(const ToolContext& context, const std::string& cause, const std::string& then);
// An error line Fail wrote as its message alone.
std::string WithoutErrorPrefix(const std::string& line);

} // namespace vetra::cli
