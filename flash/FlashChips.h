// The flash chips the configurator knows: one row per part, and one row per
// flash type for what every part of that type does the same way.
//
// The identification (JEDEC 0x9F) bytes select the part's row; its flashType
// is the value the configurator keeps in m_flashType (1, 2 or 3), which
// selects the type's row. The primitives and the procedures read their
// strategy from the type's row and their geometry from the part's row (or the
// geometry fields ConfigureBoard fills from it); nothing else tells the types
// apart.
#pragma once

#include <cstdint>

namespace vetra {

// The two command sets.
enum class CommandSet
{
    Serial,      // write enable, page program 0x02, sector erase 0xD8, status 0x05
    PageBuffer,  // status 0xD7, power-of-two switch, block erase 0x50, buffer 0x84, 0x83
};

// How a serial flash command's address goes out after its opcode (page
// program, sector erase).
enum class AddressOut
{
    OneWrite,     // one SPIWrite of the three bytes
    SingleBytes,  // three one-byte transfers
};

// What ConfigureBoard erases before writing.
enum class EraseScope
{
    TwoSectors,         // both 64 KiB sectors of the part, whatever the image size
    SectorsUnderImage,  // every 64 KiB sector from 0 up to the one holding byte imageSize
    BlockPass,          // eraseBlockCount blocks of eraseBlockSize bytes from 0
};

struct FlashType
{
    std::int32_t number;          // m_flashType: 1, 2 or 3
    CommandSet commandSet;
    EraseScope erase;
    AddressOut addressOut;        // serial flash only
    bool verifyShowsProgress;     // VerifyFlash reads back with progress callbacks
    bool bulkErase;               // chip erase 0xC7 (after write enable) empties the whole part
    bool blockProtect;            // status register 0x05 carries block-protect bits, written by 0x01
    const char* eraseLine;        // logged as the erase phase starts, or nullptr
    const char* programLine;      // logged as the write phase starts, or nullptr
    const char* eraseUnitName;    // what one erase unit is called, singular
};

struct FlashChip
{
    std::uint8_t id[3];              // identification bytes in the order received
    const char* name;                // for people: family and density
    std::uint32_t capacity;          // bytes the host can address
    std::int32_t flashType;          // 1, 2 or 3: the row of FindFlashType
    std::int32_t pageSize;           // bytes per page write
    std::int32_t eraseBlockCount;    // block pass: blocks erased (0 otherwise)
    std::int32_t eraseBlockSize;     // block pass: bytes per erase block (0 otherwise)
    std::uint32_t chipEraseMs;       // typical time of a whole-chip erase, where the type has one (0 otherwise)

    const FlashType& type() const;
};

// A range over rows, in table order: for (const FlashChip& chip : ListedFlashChips()) ...
template <typename Row>
struct RowRange
{
    const Row* first;
    const Row* last;
    const Row* begin() const { return first; }
    const Row* end() const { return last; }
};
using FlashChipRange = RowRange<FlashChip>;

FlashChipRange ListedFlashChips();
RowRange<FlashType> FlashTypes();

// The row for these identification bytes, or nullptr for a part not listed.
const FlashChip* FindFlashChip(const std::uint8_t id[3]);
// The same for identification bytes packed as by PackFlashId (m_flashId).
const FlashChip* FindFlashChipByPackedId(std::uint32_t packedId);
// The row for an m_flashType value, or nullptr for a value outside 1..3.
const FlashType* FindFlashType(std::int32_t number);

// Serial flash: every page write is one whole page; the erase unit is a
// 64 KiB sector. Status 0x05 bit 0 is set while a write or erase runs.
constexpr std::int32_t kSerialPageSize = 256;
constexpr std::int32_t kSerialSectorSize = 0x10000;
constexpr std::uint8_t kSerialStatusBusy = 0x01;
// Serial flash status: bits 4..2 block protect (BP2..BP0), bit 7 status
// register write disable.
constexpr std::uint8_t kSerialStatusBlockProtect = 0x1C;
constexpr std::uint8_t kSerialStatusWriteDisable = 0x80;
// Page-buffer flash status 0xD7: bit 7 set when ready, bit 0 set when the
// chip works with power-of-two pages.
constexpr std::uint8_t kBufferStatusReady = 0x80;
constexpr std::uint8_t kBufferStatusPowerOfTwo = 0x01;

// Whether a status byte of the command set says the chip is ready.
constexpr bool StatusSaysReady(CommandSet set, std::uint8_t status)
{
    return set == CommandSet::Serial ? (status & kSerialStatusBusy) == 0
                                     : (status & kBufferStatusReady) != 0;
}

// Identification bytes packed as the configurator keeps them: first byte lowest.
constexpr std::uint32_t PackFlashId(const std::uint8_t id[3])
{
    return std::uint32_t(id[0]) | (std::uint32_t(id[1]) << 8) | (std::uint32_t(id[2]) << 16);
}

} // namespace vetra
