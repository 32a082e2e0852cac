// The flash chips the configurator knows, one row per part.
//
// The identification (JEDEC 0x9F) bytes select the row; the row gives the
// flash type the configurator works with and the part's geometry.
//   type 1, 3: serial flash (write enable, page program 0x02, sector erase
//              0xD8, status 0x05 bit 0 busy); type 1 erases two sectors,
//              type 3 the sectors the image covers.
//   type 2:    page-buffer flash (status 0xD7 bit 7 ready, power-of-two page
//              switch, block erase 0x50, buffer write 0x84, buffer-to-page 0x83).
#pragma once

#include <cstdint>

namespace vetra {

struct FlashChip
{
    std::uint8_t id[3];              // identification bytes in the order received
    const char* name;                // for people: family and density
    std::uint32_t capacity;          // bytes the host can address
    std::int32_t flashType;          // 1, 2 or 3
    std::int32_t pageSize;           // bytes per page write
    std::int32_t eraseBlockCount;    // type 2: blocks in the erase pass (0 otherwise)
    std::int32_t eraseBlockSize;     // type 2: bytes per erase block (0 otherwise)
};

// Every listed part, in table order:
//   for (const FlashChip& chip : ListedFlashChips()) ...
struct FlashChipRange
{
    const FlashChip* first;
    const FlashChip* last;
    const FlashChip* begin() const { return first; }
    const FlashChip* end() const { return last; }
};
FlashChipRange ListedFlashChips();

// The row for these identification bytes, or nullptr for a part not listed.
const FlashChip* FindFlashChip(const std::uint8_t id[3]);
// The same for identification bytes packed as by PackFlashId (m_flashId).
const FlashChip* FindFlashChipByPackedId(std::uint32_t packedId);

// Serial flash (types 1 and 3): every page write is one whole page; the erase
// unit is a 64 KiB sector.
constexpr std::int32_t kSerialPageSize = 256;
constexpr std::int32_t kSerialSectorSize = 0x10000;

// Identification bytes packed as the configurator keeps them: first byte lowest.
constexpr std::uint32_t PackFlashId(const std::uint8_t id[3])
{
    return std::uint32_t(id[0]) | (std::uint32_t(id[1]) << 8) | (std::uint32_t(id[2]) << 16);
}

} // namespace vetra
