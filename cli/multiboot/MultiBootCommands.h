// What the commands of a MultiBoot flash (a header at 0, an update slot and
// a golden slot, cli/multiboot/MultiBootLayout.h) share, and what detect
// shows of one. The commands: cli/commands/Commands.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/images/ImageLoader.h"
#include "cli/multiboot/MultiBootLayout.h"

namespace vetra::cli {

class ConsoleConfigurator;

// The refusal of an image loaded into config's image buffer for a slot, or
// "" when it can be one: a .bit file for another FPGA family (refused, as
// the FPGA starts from a slot, unless force, which shows a warning line
// instead), no sync word in reach of the slot's start, packets that do not
// reach DESYNC. Nothing was erased when it is refused, and the text says so.
std::string SlotImageProblem(ConsoleConfigurator& config, const std::string& file, const LoadedImage& image,
                             bool force);

// The ID code of the part an image is for: the part its .bit header names,
// else the ID code its packets write; nothing when neither tells.
std::optional<std::uint32_t> ImagePartCode(const LoadedImage& image, const bitstream::WalkResult& walk);

// "Layout: header 0x000000-0x00FFFF, update slot 0x010000-0x17FFFF (1.4 MiB),
// golden slot 0x180000-0x1FFFFF (512.0 KiB)"
std::string DescribeLayout(const MultiBootLayout& layout);

// detect's lines for a MultiBoot flash: the header's addresses, each slot
// with the image it holds and the part that image is for, and whether the
// block-protect bits (guarded) cover the golden slot. Empty when the flash
// holds no MultiBoot header; the board's status of a read that failed in
// status.
std::vector<std::string> DescribeMultiBootFlash(ConsoleConfigurator& config, const FlashChip& chip,
                                                const FlashRange& guarded, std::uint32_t& status);

} // namespace vetra::cli
