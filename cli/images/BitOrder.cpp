/*
 * Looks through the start of an image for a sync word in either bit order, and words the refusals
 * for files not made for SPI flash. The scan reports a byte position and the bit-swapped refusal
 * takes one to print; nothing is kept between calls.
 */
#include "cli/images/BitOrder.h"

#include <algorithm>
#include <cstring>

#include "image/BitFile.h"

namespace vetra::cli {

namespace {

// The advice shared by both refusals.
constexpr const char* kMakeForSpi =
    "make the PROM file for SPI flash (the PROM tool's SPI flash type or interface), or write the "
    ".bit or .bin file instead";

} // namespace

bool StartsBitSwapped(const std::uint8_t* data, std::size_t size, std::size_t search, long& at)
{
    const std::size_t end = std::min(size, search);
    // The word has to lie wholly before end: with a four-byte word and end at 10, the last k is 6.
    // Data shorter than the word gives no pass.
    for (std::size_t k = 0; k + sizeof kSyncWord <= end; ++k) {
        // The first match decides, so a reversed pattern further on in the data cannot condemn a
        // normal image.
        if (std::memcmp(data + k, kSyncWord, sizeof kSyncWord) == 0)
            return false;
        if (std::memcmp(data + k, kBitSwappedSyncWord, sizeof kBitSwappedSyncWord) == 0) {
            at = static_cast<long>(k);
            return true;
        }
    }
    return false;
}

std::string BitSwappedRefusal(const std::string& name, long at)
{
    return name + " is bit-swapped: its sync word reads " + SyncWordText(kBitSwappedSyncWord) + " (at byte " +
           std::to_string(at) + "), each byte's bits reversed as for a parallel configuration mode; the FPGA "
           "reading the SPI flash would never find its configuration; " + kMakeForSpi + "; nothing was erased";
}

std::string DataOnlyHexRefusal(const std::string& name)
{
    return name + " holds hex digits without ':' records: a data-only .hex file, with no addresses and "
                  "possibly bit-swapped, not Intel HEX; " + std::string(kMakeForSpi) +
           " (as .mcs it has its addresses); nothing was erased";
}

} // namespace vetra::cli
