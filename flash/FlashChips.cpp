// The flash chips the configurator knows.
#include "flash/FlashChips.h"

#include <iterator>

namespace vetra {

namespace {

constexpr FlashType kFlashTypes[] = {
    // number, command set, erase, address out,
    //   verify progress, bulk erase, block protect, erase line, program line, erase unit
    {1, CommandSet::Serial, EraseScope::TwoSectors, AddressOut::OneWrite,
     false, true, true, nullptr, nullptr, "sector"},
    {2, CommandSet::PageBuffer, EraseScope::BlockPass, AddressOut::OneWrite,
     true, false, false, "Erasing onboard flash...", "Programming onboard flash...", "block"},
    {3, CommandSet::Serial, EraseScope::SectorsUnderImage, AddressOut::SingleBytes,
     true, true, true, "Erasing flash sectors", "Programming flash", "sector"},
};

// One row per part. Serial flash rows keep no erase geometry: their erase
// scope is in the type's row, the sector size is fixed.
constexpr FlashChip kFlashChips[] = {
    // id                name                                  capacity  type page blocks blockSize chip erase ms
    {{0x20, 0x40, 0x11}, "serial flash, 1 Mbit", 128 * 1024, 1, 256, 0, 0, 13000},
    {{0x1F, 0x23, 0x00}, "page-buffer flash, 2 Mbit", 256 * 1024, 2, 256, 30, 2048, 0},
    {{0x1F, 0x26, 0x00}, "page-buffer flash, 16 Mbit", 2048 * 1024, 2, 512, 15, 4096, 0},
    {{0x20, 0x20, 0x15}, "serial flash, 16 Mbit", 2048 * 1024, 3, 256, 0, 0, 13000},
};

} // namespace

const FlashType& FlashChip::type() const
{
    return *FindFlashType(flashType);
}

FlashChipRange ListedFlashChips()
{
    return {std::begin(kFlashChips), std::end(kFlashChips)};
}

RowRange<FlashType> FlashTypes()
{
    return {std::begin(kFlashTypes), std::end(kFlashTypes)};
}

const FlashChip* FindFlashChip(const std::uint8_t id[3])
{
    for (const FlashChip& chip : kFlashChips) {
        if (chip.id[0] == id[0] && chip.id[1] == id[1] && chip.id[2] == id[2])
            return &chip;
    }
    return nullptr;
}

const FlashChip* FindFlashChipByPackedId(std::uint32_t packedId)
{
    const std::uint8_t id[3] = {std::uint8_t(packedId), std::uint8_t(packedId >> 8),
                                std::uint8_t(packedId >> 16)};
    return packedId > 0xFFFFFF ? nullptr : FindFlashChip(id);
}

const FlashType* FindFlashType(std::int32_t number)
{
    for (const FlashType& type : kFlashTypes) {
        if (type.number == number)
            return &type;
    }
    return nullptr;
}

} // namespace vetra
