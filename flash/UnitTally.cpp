#include "flash/UnitTally.h"

#include <cstdio>

namespace vetra {

namespace {

std::string Units(int n, const char* unitName)
{
    return std::to_string(n) + " " + unitName + (n == 1 ? "" : "s");
}

} // namespace

void UnitTally::Count(FlashOps::UnitFound found)
{
    ++units;
    if (found == FlashOps::UnitFound::Held)
        ++held;
    else if (found == FlashOps::UnitFound::Erased)
        ++erased;
}

std::string DescribeWriteSkips(const UnitTally& tally, const char* unitName)
{
    return std::to_string(tally.held) + " of " + Units(tally.units, unitName) + " already held the image, " +
           std::to_string(tally.erased) + " needed no erase";
}

std::string DescribeWrongGuess(std::uint32_t first, const char* unitName)
{
    char at[16];
    std::snprintf(at, sizeof at, "0x%X", static_cast<unsigned>(first));
    return std::string("the ") + unitName + " at " + at + " was not erased past its first bytes: writing it again";
}

std::string DescribeEraseSkips(const UnitTally& tally, const char* unitName)
{
    return std::to_string(tally.held) + " of " + Units(tally.units, unitName) + " " +
           (tally.held == 1 ? "was" : "were") + " already erased";
}

} // namespace vetra
