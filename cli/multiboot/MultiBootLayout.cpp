/*
 * Works out where the header, the update slot and the golden slot lie on a chip, and which
 * block-protect value covers the golden slot. The layout comes either from the addresses in a
 * header already on the flash (LayoutOfHeader) or from the golden image's size and the user's
 * wishes (ChooseLayout). Both pass their two addresses through AddressProblem before SlotsFor
 * turns them into ranges, because SlotsFor checks nothing itself. A range's end is the first
 * address after it, so neighbouring slots share that number. The functions that can fail return
 * nothing and put the reason in problem.
 */
#include "cli/multiboot/MultiBootLayout.h"

#include <algorithm>

#include "cli/output/ByteArgument.h"
#include "cli/output/Messages.h"

namespace vetra::cli {

namespace {

// Rounds up to a multiple of unit.
std::uint32_t RoundUp(std::uint32_t value, std::uint32_t unit)
{
    // With a unit of 65536, 100000 becomes 131072; a multiple of unit, 0 included, stays as it is.
    return (value + unit - 1) / unit * unit;
}

// The slots for a header at 0 and images at the two addresses: each slot up
// to the next address or the end.
MultiBootLayout SlotsFor(std::uint32_t updateAt, std::uint32_t goldenAt, std::uint32_t capacity)
{
    MultiBootLayout layout;
    // The images may come in either order, and the lower one ends where the other starts. On a
    // 0x200000-byte flash with update at 0x010000 and golden at 0x180000, the header gets 0 to
    // 0x010000, update runs to 0x180000 and golden to 0x200000. Equal addresses would give both
    // slots the same range, so they must be ruled out first.
    layout.header = {0, std::min(updateAt, goldenAt)};
    layout.update = {updateAt, goldenAt > updateAt ? goldenAt : capacity};
    layout.golden = {goldenAt, updateAt > goldenAt ? updateAt : capacity};
    return layout;
}

// Reports the first problem found, the update address before the golden one. headerEnd is the
// header's length in bytes, so an address equal to it is accepted.
std::optional<std::string> AddressProblem(std::uint32_t updateAt, std::uint32_t goldenAt, std::uint32_t capacity,
                                          std::uint32_t headerEnd)
{
    const auto check = [&](const char* what, std::uint32_t at) -> std::optional<std::string> {
        if (at >= capacity)
            return std::string(what) + " " + HexAddress(at) + " is past the end of the flash, which holds " +
                   ByteCount(capacity);
        if (at < headerEnd)
            return std::string(what) + " " + HexAddress(at) + " lies inside the MultiBoot header (" +
                   DescribeRange({0, headerEnd}) + ")";
        return std::nullopt;
    };
    if (auto problem = check("the update address", updateAt))
        return problem;
    if (auto problem = check("the golden address", goldenAt))
        return problem;
    if (updateAt == goldenAt)
        return "the update and the golden image would both start at " + HexAddress(updateAt);
    return std::nullopt;
}

} // namespace

std::optional<MultiBootLayout> LayoutOfHeader(const bitstream::MultiBootHeader& header, const FlashChip& chip,
                                              std::string& problem)
{
    if (auto found = AddressProblem(header.updateAddress, header.goldenAddress, chip.capacity,
                                    std::uint32_t(header.size))) {
        problem = *found;
        return std::nullopt;
    }
    return SlotsFor(header.updateAddress, header.goldenAddress, chip.capacity);
}

std::optional<MultiBootLayout> ChooseLayout(const FlashChip& chip, std::uint32_t goldenSize,
                                            std::optional<std::uint32_t> updateAt,
                                            std::optional<std::uint32_t> goldenAt, std::string& problem)
{
    const std::uint32_t unit = EraseUnitSize(chip);
    if (!goldenAt) {
        // The smallest top range that holds the golden image: one a block-protect value covers on
        // serial parts, whole erase units on the others.
        std::uint32_t top = RoundUp(std::max<std::uint32_t>(goldenSize, 1), unit);
        // Tries the values from the smallest range up and stops at the first that holds the image:
        // with ranges of 64, 128, 256 and 512 KiB, an image of 340,538 bytes takes 512 KiB and
        // starts at 0x180000 on a 2 MiB flash. If none is large enough, the rounded erase units
        // stand. The shift by 2 moves bp to the place of its bits in the status register.
        if (chip.type().blockProtect) {
            for (std::uint8_t bp = 1; bp <= 7; ++bp) {
                const FlashRange guarded = ProtectedRange(chip, std::uint8_t(bp << 2));
                if (guarded.size() >= goldenSize) {
                    top = guarded.size();
                    break;
                }
            }
        }
        // Must come before the subtraction below, which would wrap round if top were larger than
        // the capacity.
        if (top >= chip.capacity) {
            problem = "the golden image of " + ByteCount(goldenSize) + " leaves no room for a header and an update "
                      "slot on this flash of " + ByteCount(chip.capacity);
            return std::nullopt;
        }
        goldenAt = chip.capacity - top;
    }
    // With 64 KiB units and a golden image of 340,538 bytes placed at 0x010000, the image takes
    // six units and the update slot starts at 0x070000.
    if (!updateAt)  // the unit after the header's, or after a golden image placed there
        updateAt = *goldenAt == unit ? unit + RoundUp(goldenSize, unit) : unit;
    // Given and default addresses are checked alike, as a given one can collide with a default.
    if (auto found = AddressProblem(*updateAt, *goldenAt, chip.capacity,
                                    std::uint32_t(bitstream::MultiBootHeaderSize()))) {
        problem = *found;
        return std::nullopt;
    }
    return SlotsFor(*updateAt, *goldenAt, chip.capacity);
}

std::optional<std::uint8_t> BlockProtectForGolden(const FlashChip& chip, const MultiBootLayout& layout,
                                                  std::string& problem)
{
    // Comes before the block-protect test so that these parts get their own reason.
    if (chip.type().commandSet == CommandSet::PageBuffer) {
        problem = "the page-buffer parts' sector protection is outside the command set vetra-flash uses; the "
                  "golden image stays unprotected";
        return std::nullopt;
    }
    if (!chip.type().blockProtect) {
        problem = "this part has no block-protect bits";
        return std::nullopt;
    }
    // The ranges end at the top of the flash, so a golden slot that stops earlier, as when the
    // update slot lies above it, could not be covered without the update slot.
    if (layout.golden.end != chip.capacity) {
        problem = "the block-protect bits guard a range at the top of the flash, and the golden slot " +
                  DescribeRange(layout.golden) + " does not end there";
        return std::nullopt;
    }
    for (std::uint8_t bp = 1; bp <= 7; ++bp) {
        const FlashRange guarded = ProtectedRange(chip, std::uint8_t(bp << 2));
        // Both ranges end at the top, so an equal start means an equal range. The value returned
        // is the plain 1 to 7, not yet shifted into its status register place.
        if (guarded.first == layout.golden.first)
            return bp;
    }
    problem = "no block-protect range is the golden slot " + DescribeRange(layout.golden) +
              " alone (the ranges are the top 64 KiB, 128 KiB, 256 KiB ... of the flash)";
    return std::nullopt;
}

std::string DescribeSlot(const FlashRange& slot)
{
    return DescribeRange(slot) + " (" + ShortSize(slot.size()) + ")";
}

} // namespace vetra::cli
