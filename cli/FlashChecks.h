// The checks a command that writes by address makes before its first erase.
#pragma once

#include <string>

#include "cli/Commands.h"
#include "flash/FlashRange.h"

namespace vetra::cli {

// A page-buffer part must use power-of-two pages before anything is written
// by address; the switch needs a power cycle. False with error when it does.
bool EnsurePageLayout(ConsoleConfigurator& config, const FlashChip& chip, const ToolContext& context,
                      std::string& error);

// The protection bits refuse work on `range`: false with error when they
// cover any of it, or when they cannot be read. what: "program", "erase".
bool CheckUnprotected(ConsoleConfigurator& config, const FlashChip& chip, const FlashRange& range,
                      const std::string& what, const ToolContext& context, std::string& error);

} // namespace vetra::cli
