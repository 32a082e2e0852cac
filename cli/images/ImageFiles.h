// The image files of one program or verify run read into a typed image set
// (flash/ImageSet.h), before the port is opened:
//
//   raw files and .bit files   one image each, at the address given for it
//                              (.bit: the bitstream without its header)
//   Intel HEX (.mcs, .hex, or  one image per run of bytes without a gap, at
//   ':' records on standard    the file's own addresses, moved up by the
//   input)                     address given for it
//
// A data-only .hex (hex digits, no ':' records) is refused with the advice to
// make the file for SPI flash. Standard input ("-") is read once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flash/ImageSet.h"

class spartanConfig;

namespace vetra::cli {

// One FILE of the command line and the flash address it goes to.
struct ImageFileArgument
{
    std::uint32_t address = 0;
    std::string path;
};

// Whether path names an Intel HEX file by its extension (.mcs, .hex, any case).
bool HasHexExtension(const std::string& path);

// Reads every file into images (the config's image buffer serves as the
// loading space for .bit and raw files), one "Image: ..." line per file into
// lines. raw: every file's bytes as they are. limit: the largest flash, for a
// HEX file's data past it. When programming (forProgram) a .bit file for
// another FPGA family is refused at address 0 unless force, and taken with a
// warning line elsewhere (CheckFamily). False with error naming the file (and
// for a HEX file its line).
bool LoadImageFiles(spartanConfig& config, const std::vector<ImageFileArgument>& files, bool raw,
                    bool forProgram, bool force,
                    std::uint64_t limit, ImageSet& images, std::vector<std::string>& lines, std::string& error);

} // namespace vetra::cli
