// The commands of vetra-flash. Each returns its outcome (cli/output/Outcome.h),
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
//   multiboot the MultiBoot header, a golden and an update image in one run
//   update   a new image into the update slot of a MultiBoot flash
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
    IntelHex,  // Intel HEX at the flash addresses (cli/images/IntelHex.h)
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

// multiboot: what the command line asks for.
struct MultiBootRequest
{
    std::string goldenFile;
    std::string updateFile;
    bool raw = false;
    std::optional<std::uint32_t> updateAt;  // --update-at, else the default layout's
    std::optional<std::uint32_t> goldenAt;  // --golden-at
    bool protect = false;                   // --protect: block-protect bits over the golden slot
    bool force = false;                     // --force: .bit files for another FPGA family
};

// multiboot: the header at 0, the golden and the update image, in one run.
CommandOutcome RunMultiBoot(const ToolContext& context, const MultiBootRequest& request);

// update: the image into the update slot the flash's header names; the
// header and the golden image read back unchanged at the end. force: a .bit
// file for another FPGA family written with a warning.
CommandOutcome RunUpdate(const ToolContext& context, const std::string& file, bool raw, bool force);

} // namespace vetra::cli
