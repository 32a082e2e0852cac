// Several images written in one run, each at its own flash address: the
// typed list a front end hands to the flash code, and the plan that checks it
// before the board is touched.
//
//   FlashImage  one image: its first flash address, its bytes and the file
//               (or section of a file) it came from, for the user's words
//   ImageSet    the images of one run, in any order; CheckImageSet sorts a
//               copy by address and refuses an empty image, two that overlap
//               and one past the end of the flash
//   ImageUnits  the erase units the images touch, each listed once, so that a
//               unit two images share is erased and written once
//
// ProgramImages writes a checked set in one pass over the flash, keeping
// every byte no image covers; VerifyImages reads every image back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/spartanConfig.h"
#include "board/Status.h"
#include "flash/FlashChips.h"
#include "flash/FlashRange.h"
#include "flash/UnitKeeper.h"

namespace vetra {

struct FlashImage
{
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
    std::string source;  // file name, or "FILE (section 2)"

    std::uint64_t end() const { return std::uint64_t(address) + bytes.size(); }
};

using ImageSet = std::vector<FlashImage>;

// Why a set of images cannot be written, found before any board request.
struct ImageSetProblem
{
    enum class Kind
    {
        Empty,      // no image, or image `first` has no bytes
        Overlap,    // images `first` and `second` share flash bytes
        PastTheEnd, // image `first` ends past the flash's capacity
    };
    Kind kind = Kind::Empty;
    std::size_t first = 0;   // index into the set as given
    std::size_t second = 0;  // Overlap only
};

// The problem of the set on a flash of `capacity` bytes, or nothing. With
// several problems the first by address is given (an overlap before a
// later image that runs past the end).
std::optional<ImageSetProblem> CheckImageSet(const ImageSet& images, std::uint64_t capacity);

// The indices of images in address order.
std::vector<std::size_t> ByAddress(const ImageSet& images);

// The erase units of unitSize bytes that the images touch, ascending, each
// once: adjoining units merged into one range.
std::vector<FlashRange> ImageUnits(const ImageSet& images, std::uint32_t unitSize);

// The bytes of all images together.
std::uint64_t ImageSetBytes(const ImageSet& images);

// The image that starts at flash address 0, or nullptr.
const FlashImage* ImageAtZero(const ImageSet& images);

// ---- Writing and reading back (over the bus of m_link.sequence) ----

// Writes a set that CheckImageSet accepted for chip in one pass: each unit
// the images touch is read where no image covers it, erased and written once
// with the bytes of every image that shares it, the bytes between and around
// the images kept; units no image touches are never read or erased. The
// keeper, the stop and the statuses are those of ProgramAt (one image at one
// address is the same as ProgramAt). Progress: image bytes written, of all
// images together.
Status ProgramImages(spartanConfig& config, std::uint8_t port, const FlashChip& chip,
                     const ImageSet& images, UnitKeeper* keeper = nullptr);

// Reads every image back in address order and compares it with its bytes;
// progress over the bytes of all images. Returns 0 when all match, a read's
// status when it failed, or 1 / 0xFFFFFFFF as VerifyAt does at the first
// image that differs: mismatched is then its index (otherwise images.size()),
// m_lastRun.firstMismatch the offset of its first difference into it,
// m_lastRun.mismatchCount how many of its bytes differ, and that image and its
// read-back are in m_imageBuffer and m_readBuffer (their first 2 MiB), as
// VerifyAt leaves them.
Status VerifyImages(spartanConfig& config, std::uint8_t port, const ImageSet& images,
                    std::size_t& mismatched);

} // namespace vetra
