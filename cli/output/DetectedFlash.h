// What detect found out about a listed flash chip beyond its table row, for
// the consoles that show it as data (--json).
#pragma once

#include <cstdint>
#include <optional>

#include "flash/FlashChips.h"
#include "flash/FlashRange.h"

namespace vetra::cli {

struct DetectedFlash
{
    const FlashChip* chip = nullptr;
    // Page-buffer parts: whether the chip uses power-of-two pages already
    // (nothing when its status could not be read).
    std::optional<bool> powerOfTwoPages;
    // Parts with block-protect bits: the status register, and the stretch
    // of the flash those bits protect (empty: none).
    std::optional<std::uint8_t> statusRegister;
    FlashRange guarded;
};

} // namespace vetra::cli
