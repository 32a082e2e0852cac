// Where in the flash a command works: --offset and --size, read and checked
// against the largest supported part before the port is opened, then
// against the part identified.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/images/ImageFiles.h"
#include "flash/FlashChips.h"

namespace vetra::cli {

struct FlashPlace
{
    std::optional<std::uint32_t> offset;
    std::optional<std::uint32_t> size;
};

// --offset and --size as numbers into place (nothing where not given; an
// empty text is bad input, not an option left out); why they cannot be used,
// or nothing.
std::optional<std::string> ReadFlashPlace(const std::optional<std::string>& offsetText,
                                          const std::optional<std::string>& sizeText, FlashPlace& place);

// program's and verify's words as files: one FILE (at --offset, 0 without
// it), or ADDR FILE pairs (no --offset then). Why they cannot be used, or
// nothing.
std::optional<std::string> ReadImageWords(const std::vector<std::string>& words, const FlashPlace& place,
                                          std::vector<ImageFileArgument>& files);

// Why place does not lie inside the identified part, or nothing when it does.
std::optional<std::string> CheckPlaceOnPart(const FlashPlace& place, const FlashChip& chip);

} // namespace vetra::cli
