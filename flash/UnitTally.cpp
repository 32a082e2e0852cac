#include "flash/UnitTally.h"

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

std::string DescribeEraseSkips(const UnitTally& tally, const char* unitName)
{
    return std::to_string(tally.held) + " of " + Units(tally.units, unitName) + " " +
           (tally.held == 1 ? "was" : "were") + " already erased";
}

} // namespace vetra
