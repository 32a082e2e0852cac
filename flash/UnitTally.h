// What a fast-sequence run found in the erase units it looked at, and the
// line that tells the user what it therefore skipped.
#pragma once

#include <cstdint>
#include <string>

#include "flash/FlashOps.h"

namespace vetra {

struct UnitTally
{
    int units = 0;   // looked at
    int held = 0;    // already held what they should: neither erased nor written
    int erased = 0;  // erased where they differed: written without an erase

    void Count(FlashOps::UnitFound found);
};

// What the fast sequence skipped, said after it looked at every unit:
// "all 6 sectors already held the image; nothing written", "2 sectors were
// erased already", "4 of 6 sectors already held the image, 1 was erased
// already"; "" when it skipped nothing (every unit erased and written).
std::string DescribeWriteSkips(const UnitTally& tally, const char* unitName);
// A unit written on the guess that it was erased, read back different:
// "the sector at 0x10000 was not erased past its first bytes: writing it again".
std::string DescribeWrongGuess(std::uint32_t first, const char* unitName);
// What an erase skipped: "3 of 4 sectors were erased already", "all 4
// sectors were erased already; nothing erased"; "" when it skipped nothing.
std::string DescribeEraseSkips(const UnitTally& tally, const char* unitName);

} // namespace vetra
