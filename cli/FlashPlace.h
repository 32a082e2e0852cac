// Where in the flash a command works: --offset and --size, read and checked
// against the largest supported part before the port is opened, then
// against the part identified.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "flash/FlashChips.h"

namespace vetra::cli {

struct FlashPlace
{
    std::optional<std::uint32_t> offset;
    std::optional<std::uint32_t> size;
};

// --offset and --size as numbers into place ("" where not given); why they
// cannot be used, or nothing.
std::optional<std::string> ReadFlashPlace(const std::string& offsetText, const std::string& sizeText,
                                          FlashPlace& place);

// Why place does not lie inside the identified part, or nothing when it does.
std::optional<std::string> CheckPlaceOnPart(const FlashPlace& place, const FlashChip& chip);

} // namespace vetra::cli
