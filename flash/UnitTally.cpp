#include "flash/UnitTally.h"

#include <cstdio>

namespace vetra {

namespace {

std::string Units(int n, const char* unitName)
{
    return std::to_string(n) + " " + unitName + (n == 1 ? "" : "s");
}

// Every one of n units: "the sector", "both sectors", "all 6 sectors".
std::string AllUnits(int n, const char* unitName)
{
    if (n == 1)
        return std::string("the ") + unitName;
    return (n == 2 ? "both " : "all " + std::to_string(n) + " ") + std::string(unitName) + "s";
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
    if (tally.held == 0 && tally.erased == 0)
        return {};
    if (tally.held == tally.units)
        return AllUnits(tally.units, unitName) + " already held the image; nothing written";
    if (tally.erased == tally.units)
        return AllUnits(tally.units, unitName) + (tally.units == 1 ? " was" : " were") + " erased already";
    std::string text;
    if (tally.held > 0)
        text = std::to_string(tally.held) + " of " + Units(tally.units, unitName) + " already held the image";
    if (tally.erased > 0) {
        text += text.empty() ? std::to_string(tally.erased) + " of " + Units(tally.units, unitName)
                             : ", " + std::to_string(tally.erased);
        text += tally.erased == 1 ? " was erased already" : " were erased already";
    }
    return text;
}

std::string DescribeWrongGuess(std::uint32_t first, const char* unitName)
{
    char at[16];
    std::snprintf(at, sizeof at, "0x%X", static_cast<unsigned>(first));
    return std::string("the ") + unitName + " at " + at + " was not erased past its first bytes: writing it again";
}

std::string DescribeEraseSkips(const UnitTally& tally, const char* unitName)
{
    if (tally.held == 0)
        return {};
    if (tally.held == tally.units)
        return AllUnits(tally.units, unitName) + (tally.units == 1 ? " was" : " were") +
               " erased already; nothing erased";
    return std::to_string(tally.held) + " of " + Units(tally.units, unitName) + " " +
           (tally.held == 1 ? "was" : "were") + " erased already";
}

} // namespace vetra
