// Loading the configuration image into the configurator's image buffer.
//
// Raw files go through spartanConfig::LoadFile unchanged. For a .bit file the
// header is parsed here and only the raw bitstream (field e) is read, straight
// into m_imageBuffer, so no second image-sized buffer is ever allocated. Both
// ways keep the 2 MiB limit of the buffer: a larger image is refused, never
// cut short.
#pragma once

#include <cstdint>
#include <string>

#include "image/BitFile.h"

class spartanConfig;

namespace vetra::cli {

struct LoadedImage
{
    bool bitFile = false;   // the header was stripped
    BitHeader header;       // valid when bitFile
    std::uint32_t size = 0; // bytes now in the image buffer
    long syncOffset = -1;   // first sync word in the image, -1 if none near the start
    // Set when LoadImage refused the image for its size (empty, or larger
    // than the image buffer): the command asked for what cannot be done.
    bool sizeRefused = false;
};

// The path that stands for standard input.
constexpr const char* kStandardInput = "-";

// Loads path into config's image buffer (kStandardInput: standard input, read
// to its end; there a .bit file is known by its first bytes, not by a name). raw: the file's bytes as they are,
// whatever the file name; otherwise a name ending in .bit is parsed as a .bit
// file and other files are raw. On failure returns false and error names the
// cause in words (the file's name included), and image.sizeRefused tells a
// refusal for the image's size. An empty image (an empty raw file, a .bit
// file whose bitstream has length 0) is refused.
bool LoadImage(spartanConfig& config, const std::string& path, bool raw, LoadedImage& image,
               std::string& error);

// The path for people: "standard input" for kStandardInput.
std::string ImageName(const std::string& path);

// "Image: FILE: design ..., part ..., DATE TIME; bitstream N bytes" or, for a
// raw file, "Image: FILE: N bytes as stored". Header bytes outside printable
// ASCII are shown as \xNN.
std::string DescribeImage(const std::string& path, const LoadedImage& image);

// What keeps the FPGA from configuring from the image at address 0: the
// sync word lies beyond its reach, or is not in the first kSyncWordSearch
// bytes at all; "" when it is within reach.
std::string SyncWordProblem(const LoadedImage& image);

// The refusal of an image with a SyncWordProblem at address 0 (problem
// included), or, with force, the warning line that programs it anyway.
std::string SyncWordRefusal(const std::string& problem);
std::string SyncWordForced(const std::string& problem);

// The FPGA family of the board: Spartan-6 LX. True when a .bit header's part
// ("6slx9tqg144", "xc6slx16csg324") is of that family; otherwise family
// names the part's family in words ("Artix-7", "Spartan-6 LXT", "an unknown
// family").
bool IsBoardFamily(const std::string& part, std::string& family);
constexpr const char* kBoardFamily = "Spartan-6 LX";

// For a .bit file whose part is not of the board's family: "FILE is for a
// PART (FAMILY), not for the board's Spartan-6 LX" (header bytes shown as in
// DescribeImage), or "FILE names no FPGA part (its part field is empty), so
// it may not be for the board's Spartan-6 LX"; "" for any other image.
std::string FamilyMismatch(const std::string& path, const LoadedImage& image);

// The family check wherever a .bit file is written. Where the FPGA starts
// from (fpgaStartsThere: address 0, a MultiBoot slot) a FamilyMismatch is
// refused unless force, which writes it with a warning; at any other address
// it is written with a warning that names the address. Both texts empty for
// an image of the board's family.
struct FamilyCheck
{
    std::string refusal;  // the error that stops the command, or ""
    std::string warning;  // the "Warning: ..." line shown before writing, or ""
};
FamilyCheck CheckFamily(const std::string& path, const LoadedImage& image, bool fpgaStartsThere,
                        std::uint32_t address, bool force);

// Why path cannot be read, in words ("no such file", "permission denied", ...).
std::string DescribeFileProblem(const std::string& path);

} // namespace vetra::cli
