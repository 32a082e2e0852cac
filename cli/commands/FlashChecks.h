// The steps the board commands share: the image loaded, the chip connected,
// the checks a command that writes by address makes before its first erase,
// and what such a write leaves in the flash when it fails.
#pragma once

#include <optional>
#include <string>

#include "cli/commands/Commands.h"
#include "cli/session/KeptBytesFile.h"
#include "flash/FlashRange.h"

namespace vetra::cli {

struct BoardOpening;
class ConsoleConfigurator;
struct LoadedImage;

// What a write by address that keeps the bytes around it left in the flash
// when it failed: a unit whose kept bytes are saved in a file says so
// itself; otherwise the flash is unchanged until erasing began, then the
// scope's range partly written.
FlashState StateAfterKeepingWrite(const ConsoleConfigurator& config, const KeptBytesFile& kept, FlashScope scope,
                                  const FlashRange& range);

// A page-buffer part must use power-of-two pages before anything is written
// by address; the switch needs a power cycle. The outcome to stop with when
// it does (its error line written), or nothing.
std::optional<CommandOutcome> EnsurePageLayout(ConsoleConfigurator& config, const FlashChip& chip,
                                               const ToolContext& context);

// The protection bits refuse work on `range`: the outcome to stop with when
// they cover any of it, or when they cannot be read; nothing otherwise.
// what: "program", "erase".
std::optional<CommandOutcome> CheckUnprotected(ConsoleConfigurator& config, const FlashChip& chip,
                                               const FlashRange& range, const std::string& what,
                                               const ToolContext& context);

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

// After a write that was verified: the FPGA restarted from the flash, with
// the dialog's lines around it. Returns the outcome to stop with when the
// board did not take the reboot (`written`: what the flash holds), or nothing.
std::optional<CommandOutcome> RebootAfterWrite(const ToolContext& context, ConsoleConfigurator& config,
                                               FlashState written);

} // namespace vetra::cli
