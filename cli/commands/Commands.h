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
#include <optional>
#include <ostream>
#include <string>

#include "cli/images/FlashPlace.h"
#include "cli/output/Outcome.h"
#include "cli/output/ToolContext.h"

namespace vetra::cli {

struct BoardOpening;
class ConsoleConfigurator;
struct LoadedImage;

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
