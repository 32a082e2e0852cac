#include "cli/BitOrder.h"

#include <algorithm>
#include <cstring>

namespace vetra::cli {

namespace {

constexpr std::uint8_t kSync[] = {0xAA, 0x99, 0x55, 0x66};
constexpr std::uint8_t kSwappedSync[] = {0x55, 0x99, 0xAA, 0x66};

// The advice shared by both refusals.
constexpr const char* kMakeForSpi =
    "make the PROM file for SPI flash (the PROM tool's SPI flash type or interface), or write the "
    ".bit or .bin file instead";

} // namespace

bool StartsBitSwapped(const std::uint8_t* data, std::size_t size, std::size_t search, long& at)
{
    const std::size_t end = std::min(size, search);
    for (std::size_t k = 0; k + sizeof kSync <= end; ++k) {
        if (std::memcmp(data + k, kSync, sizeof kSync) == 0)
            return false;
        if (std::memcmp(data + k, kSwappedSync, sizeof kSwappedSync) == 0) {
            at = static_cast<long>(k);
            return true;
        }
    }
    return false;
}

std::string BitSwappedRefusal(const std::string& name, long at)
{
    return name + " is bit-swapped: its sync word reads 55 99 AA 66 (at byte " + std::to_string(at) +
           "), each byte's bits reversed as for a parallel configuration mode; the FPGA reading the SPI "
           "flash would never find its configuration; " + kMakeForSpi + "; nothing was erased";
}

std::string DataOnlyHexRefusal(const std::string& name)
{
    return name + " holds hex digits without ':' records: a data-only .hex file, with no addresses and "
                  "possibly bit-swapped, not Intel HEX; " + std::string(kMakeForSpi) +
           " (as .mcs it has its addresses); nothing was erased";
}

} // namespace vetra::cli
