// A configuration image as it lies in a slot of the flash, read as far as
// the FPGA would walk it: from the slot's first byte to the end of its
// packets (DESYNC, a word that is no packet, or the end of the slot).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitstream/ConfigPackets.h"
#include "flash/FlashRange.h"

class spartanConfig;

namespace vetra::cli {

struct ImageInFlash
{
    std::vector<std::uint8_t> bytes;  // from the slot's start: at least up to the walk's end
    bitstream::WalkResult walk;

    bool Configures() const { return walk.end == bitstream::WalkEnd::Desync; }
    // Bytes from the slot's start to the DESYNC write's end (when it configures).
    std::uint32_t Size() const { return static_cast<std::uint32_t>(walk.endOffset); }
};

// Reads the image in slot (in growing pieces, until its walk ends). The
// board's status, 0 when the read went through.
std::uint32_t ReadImageInFlash(spartanConfig& config, const FlashRange& slot, ImageInFlash& image);

// "an image of 340,538 bytes for the 6SLX9 (ID code 0x04001093)", "no image
// (erased)", "no whole image: its packets end at 0x0A1234 (erased words)".
// slot: where it was read, for the addresses.
std::string DescribeImageInFlash(const ImageInFlash& image, const FlashRange& slot);

// "for the 6SLX9 (ID code 0x04001093)", "for the part of ID code 0x13631093",
// or "" for an image that writes no ID code.
std::string DescribeIdCode(const bitstream::WalkResult& walk);
// "the 6SLX9 (ID code 0x04001093)", "the part of ID code 0x13631093".
std::string DescribePartCode(std::uint32_t idCode);

} // namespace vetra::cli
