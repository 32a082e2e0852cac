// The checks the commands that write by address make before they erase.
#pragma once

#include <string>

#include "flash/FlashChips.h"
#include "flash/FlashRange.h"

namespace vetra::cli {

class ConsoleConfigurator;
struct ToolContext;

// A page-buffer part must use power-of-two pages before anything is written
// by address; the switch needs a power cycle. False with error when it does.
bool EnsurePageLayoutFor(ConsoleConfigurator& config, const FlashChip& chip, const ToolContext& context,
                         std::string& error);

// The protection bits refuse work on `range`: false with error when they
// cover any of it, or when they cannot be read.
bool CheckUnprotectedFor(ConsoleConfigurator& config, const FlashChip& chip, const FlashRange& range,
                         const std::string& what, const ToolContext& context, std::string& error);

} // namespace vetra::cli
