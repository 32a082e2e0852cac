// program and verify with several images in one run, each at its own flash
// address: the pair form "program ADDR FILE [ADDR FILE ...]", an Intel HEX
// file's sections, or images a front end puts together itself (a MultiBoot
// layout). The images come as a typed set (flash/ImageSet.h): address, bytes
// and source file of each.
//
// Before the port is opened the set is refused when it is empty, two images
// overlap, one runs past the end of the largest part, one is bit-swapped, or
// (without force) the image at address 0 has no sync word within the FPGA's
// reach; once the chip is known, an image past its end, and block protection
// over any unit to rewrite. Then one pass over the flash: the units the images
// touch, each erased and written once with the bytes of every image in it,
// the bytes around every image kept (saved to a file first where a unit holds
// bytes to keep, as program --offset does), one read-back of every image.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/commands/Commands.h"
#include "cli/images/ImageFiles.h"
#include "flash/ImageSet.h"

namespace vetra::cli {

// reboot: raise the FPGA's reboot line afterwards (the run leaves it held
// otherwise).
CommandOutcome RunProgramImages(const ToolContext& context, const ImageSet& images, bool reboot, bool force = false);

// Compares the flash with every image of the set.
CommandOutcome RunVerifyImages(const ToolContext& context, const ImageSet& images);

// "0x000000-0x05327B (340,604 bytes) from golden.bit": one image in words.
std::string DescribeImageIn(const FlashImage& image);

// The refusal of a set that CheckImageSet refused, or "" when it is fine;
// capacity: the identified chip's, or with chipKnown false the largest part's.
std::string DescribeImageSetProblem(const ImageSet& images, std::uint64_t capacity, bool chipKnown);

} // namespace vetra::cli

namespace vetra::cli {

// program with image files: each read into the set (cli/images/ImageFiles.h), then
// RunProgramImages. reboot empty: the FPGA is rebooted when an image lies at
// address 0 and stays held otherwise, as program --offset does.
CommandOutcome RunProgramFiles(const ToolContext& context, const std::vector<ImageFileArgument>& files, bool raw,
                               std::optional<bool> reboot, bool force);
CommandOutcome RunVerifyFiles(const ToolContext& context, const std::vector<ImageFileArgument>& files, bool raw);

// Whether program or verify of the one file path takes the image-set way: an
// Intel HEX file by its name, or standard input that starts with ':'.
bool IsHexSource(const std::string& path, bool raw);

} // namespace vetra::cli
