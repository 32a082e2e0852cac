// Where writing at an address puts the content of a unit that holds bytes to
// keep before that unit is erased, so that a run that ends between the erase
// and the unit's rewrite loses nothing: the copy holds the unit's whole new
// content (the bytes kept around the image and the image's own bytes), so
// writing it back at the unit's first address restores all of it at once.
#pragma once

#include <cstdint>

namespace vetra {

// A unit with bytes to keep could not be kept (UnitKeeper::Keep failed); it
// was not erased.
constexpr std::uint32_t kStatusUnitNotKept = 0xEFFF0002;
// A rewritten unit read back different from its new content.
constexpr std::uint32_t kStatusUnitNotRestored = 0xEFFF0003;
// The bytes to keep in a unit read differently every time (kKeptReadsAtMost
// reads, no two in a row alike); the unit was not erased.
constexpr std::uint32_t kStatusKeptBytesUnsteady = 0xEFFF0004;
constexpr int kKeptReadsAtMost = 4;

class UnitKeeper
{
public:
    virtual ~UnitKeeper() = default;
    // Before the unit at first (size bytes, content its new content) is
    // erased: the copy made and on stable storage. False when it could not
    // be; the unit is then not erased.
    virtual bool Keep(std::uint32_t first, const std::uint8_t* content, std::uint32_t size) = 0;
    // The unit was written and read back equal to its content: the copy goes.
    virtual void Release(std::uint32_t first) = 0;
    // A stop was asked for while the unit at first was between its erase and
    // the end of its rewrite; the rewrite goes on to its end first.
    virtual void FinishingBeforeStop(std::uint32_t first, std::uint32_t size) = 0;
    // The unit's rewrite failed, or it read back different: its copy stays.
    // erased: an erase of it (or of a page in it) had been sent.
    virtual void Unfinished(std::uint32_t first, bool erased) = 0;
};

} // namespace vetra
