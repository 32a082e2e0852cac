// Where a MultiBoot flash keeps its three parts: the header at address 0,
// the update slot and the golden slot. A slot runs from its image's address
// to the next part's address (or to the end of the flash); the header's
// part ends where the first slot begins.
//
// The default layout, for updates that cannot leave the board dead: the
// header alone in the first erase unit, the update slot from the next unit
// on, the golden image at the top of the flash, in the smallest top range a
// serial part's block-protect bits can cover (page-buffer parts: the
// smallest whole number of erase units).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bitstream/MultiBootHeader.h"
#include "flash/FlashChips.h"
#include "flash/FlashRange.h"

namespace vetra::cli {

struct MultiBootLayout
{
    FlashRange header;  // 0 .. the first slot
    FlashRange update;
    FlashRange golden;
};

// The slots a header's addresses set on chip; nothing, with problem in
// words, when an address lies past the end of the flash or inside the header,
// or both name the same address.
std::optional<MultiBootLayout> LayoutOfHeader(const bitstream::MultiBootHeader& header, const FlashChip& chip,
                                              std::string& problem);

// The layout for a golden image of goldenSize bytes on chip, with the
// addresses the user gave in place of the default ones. Nothing, with problem,
// when the addresses leave no room, overlap the header or each other.
std::optional<MultiBootLayout> ChooseLayout(const FlashChip& chip, std::uint32_t goldenSize,
                                            std::optional<std::uint32_t> updateAt,
                                            std::optional<std::uint32_t> goldenAt, std::string& problem);

// The block-protect value (BP2..BP0) whose range is the golden slot and
// covers nothing else, or nothing (with problem) when no value fits: a
// page-buffer part, a golden slot that does not end at the top of the flash,
// or one that starts where no range does.
std::optional<std::uint8_t> BlockProtectForGolden(const FlashChip& chip, const MultiBootLayout& layout,
                                                  std::string& problem);

// "0x010000-0x17FFFF (1.4 MiB)"
std::string DescribeSlot(const FlashRange& slot);

} // namespace vetra::cli
