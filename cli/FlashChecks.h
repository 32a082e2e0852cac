// The checks a command that writes by address makes before its first erase.
#pragma once

#include <optional>
#include <string>

#include "cli/Commands.h"
#include "flash/FlashRange.h"

namespace vetra::cli {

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

} // namespace vetra::cli
