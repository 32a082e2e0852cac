/*
 * Turns the command line's offset, size and image words into numbers and refuses what cannot be
 * used. Reading is bounded by the largest capacity in the chip list; a place is then measured
 * again against one given chip, which may be smaller. The checks return the words of a refusal, or
 * nothing when the caller can go on, and the numbers go out through reference parameters.
 */
#include "cli/images/FlashPlace.h"

#include <algorithm>

#include "cli/output/ByteArgument.h"
#include "cli/output/Messages.h"

namespace vetra::cli {

namespace {

// Gives 0 for an empty chip list, and then every offset and address is refused.
std::uint32_t LargestPart()
{
    std::uint32_t largest = 0;
    for (const FlashChip& chip : ListedFlashChips())
        largest = std::max(largest, chip.capacity);
    return largest;
}

// "--offset 0x300000 with --size 4096", "--size 4096".
std::string OffsetWithSize(const FlashPlace& place, std::uint64_t size)
{
    return (place.offset ? "--offset " + HexAddress(*place.offset) + " with " : std::string()) + "--size " +
           std::to_string(size);
}

} // namespace

std::optional<std::string> ReadFlashPlace(const std::optional<std::string>& offsetText,
                                          const std::optional<std::string>& sizeText, FlashPlace& place)
{
    const std::uint32_t largest = LargestPart();
    if (offsetText) {
        const std::optional<std::uint64_t> offset = ParseByteArgument(*offsetText);
        if (!offset)
            return "--offset wants an address (" + std::string(kNumberForms) + "), not '" + *offsetText + "'";
        // Compared as a 64-bit value, before the cast below could cut it. An offset equal to the
        // capacity is refused too, being one past the last byte.
        if (*offset >= largest)
            return PastTheEnd("--offset " + HexAddress(*offset), largest, false);
        // Stored before the size is read because the size check adds it; it stays set even if the
        // size is then refused.
        place.offset = static_cast<std::uint32_t>(*offset);
    }
    if (sizeText) {
        const std::optional<std::uint64_t> size = ParseByteArgument(*sizeText);
        if (!size)
            return "--size wants a byte count (" + std::string(kNumberForms) + "), not '" + *sizeText + "'";
        if (*size == 0)
            return std::string("--size 0: there is nothing to do");
        if (place.offset.value_or(0) + *size > largest)
            return PastTheEnd(OffsetWithSize(place, *size), largest, false);
        place.size = static_cast<std::uint32_t>(*size);
    }
    return std::nullopt;
}

std::optional<std::string> ReadImageWords(const std::vector<std::string>& words, const FlashPlace& place,
                                          std::vector<ImageFileArgument>& files)
{
    if (words.size() == 1) {
        files.push_back({place.offset.value_or(0), words.front()});
        return std::nullopt;
    }
    if (place.offset)
        return std::string("--offset is for one FILE; with several images each has its address: ADDR FILE [ADDR FILE ...]");
    if (words.size() % 2 != 0)
        return "several images go as ADDR FILE pairs; '" + words.back() + "' has no file after it or no address "
               "before it";
    const std::uint32_t largest = LargestPart();
    // The even count makes at + 1 a valid index. The words 0 a.bit 0x100000 b.bin give a.bit at 0
    // and b.bin at 0x100000; pairs read before a refused one stay in files.
    for (std::size_t at = 0; at < words.size(); at += 2) {
        const std::optional<std::uint64_t> address = ParseByteArgument(words[at]);
        if (!address)
            return "'" + words[at] + "' is not a flash address (" + std::string(kNumberForms) +
                   "); several images go as ADDR FILE pairs";
        if (*address >= largest)
            return PastTheEnd("the address " + HexAddress(*address) + " of " + words[at + 1], largest, false);
        files.push_back({static_cast<std::uint32_t>(*address), words[at + 1]});
    }
    return std::nullopt;
}

std::optional<std::string> CheckPlaceOnPart(const FlashPlace& place, const FlashChip& chip)
{
    const std::uint64_t offset = place.offset.value_or(0);
    if (offset >= chip.capacity)
        return PastTheEnd("--offset " + HexAddress(offset), chip.capacity);
    // The sum is 64 bits wide, so it cannot wrap, and an end equal to the capacity fits: on a part
    // of 0x400000 bytes, offset 0x3FF000 takes size 0x1000 but not 0x1001.
    if (place.size && offset + *place.size > chip.capacity)
        return PastTheEnd(OffsetWithSize(place, *place.size), chip.capacity);
    return std::nullopt;
}

} // namespace vetra::cli
