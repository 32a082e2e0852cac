// Flash work on a part of the array rather than one image from address 0:
// erasing a range (or the whole part), writing an image at any address while
// keeping every byte around it, comparing a range with the image, and the
// block protection of the serial parts.
//
// Built on the units of flash/FlashOps.h over the bus of the configurator's
// m_link.sequence, and the rows of the chip table; every wait is bounded by
// m_link.waitLimits. As in the rest of the flash code, the first step that fails
// ends the procedure with its status (a unit in progress is redone only after
// the bus fell back to one request at a time, see FlashOps.h).
#pragma once

#include <cstdint>

#include "board/spartanConfig.h"
#include "board/Status.h"
#include "flash/FlashChips.h"
#include "flash/UnitKeeper.h"

namespace vetra {

// A stretch of the flash: bytes first .. end-1.
struct FlashRange
{
    std::uint32_t first = 0;
    std::uint32_t end = 0;

    std::uint32_t size() const { return end - first; }
    bool empty() const { return end <= first; }
    bool Overlaps(const FlashRange& other) const
    {
        return !empty() && !other.empty() && first < other.end && other.first < end;
    }
};

// Bytes one erase removes: the 64 KiB sector of a serial part, the block of
// a page-buffer part.
std::uint32_t EraseUnitSize(const FlashChip& chip);
// Bytes one page write covers.
std::uint32_t PageSizeOf(const FlashChip& chip);

// The range widened to whole erase units, clipped to the part.
FlashRange RoundOutToEraseUnits(const FlashChip& chip, FlashRange range);

// What ConfigureBoard erases for an image of imageSize bytes at address 0.
FlashRange ConfigureBoardEraseRange(const FlashChip& chip, std::uint32_t imageSize);

// ---- Block protection (parts whose type row has blockProtect) ----

// The range that the block-protect bits of a status byte guard: none for
// BP = 0, otherwise the top 64 KiB << (BP - 1) of the part, the whole part at
// most.
FlashRange ProtectedRange(const FlashChip& chip, std::uint8_t status);

// Reads the status register and the range it protects; parts without
// block-protect bits send nothing and report status 0, no range.
Status ReadProtection(spartanConfig& config, std::uint8_t port, const FlashChip& chip,
                      std::uint8_t& status, FlashRange& guarded);

// Write enable, write status register 0x01 with value, and the wait for it.
Status WriteStatusRegister(spartanConfig& config, std::uint8_t port, std::uint8_t value);

// A page-buffer part must use power-of-two pages before anything is written
// by address: 0 when it does (and for serial parts), kStatusUnknownFlash after
// switching it (a power cycle is needed), or the status read's failure.
Status EnsurePageLayout(spartanConfig& config, std::uint8_t port, const FlashChip& chip);

// ---- Erase ----

// Chip erase 0xC7 and the wait for it. Progress: the wait against the part's
// typical time (the bar stops short of the end until the chip is ready).
Status BulkErase(spartanConfig& config, std::uint8_t port);

// Erases range, which must be whole erase units inside the part: the whole
// part by chip erase where the type has it, otherwise unit by unit with
// progress in bytes. A page-buffer part must already use power-of-two pages.
Status EraseRange(spartanConfig& config, std::uint8_t port, const FlashChip& chip,
                  FlashRange range);

// ---- Writing and comparing at an address ----

// Writes length bytes of source to the flash from address on. Serial parts:
// each sector the image touches is read where the image does not cover it,
// erased and written back with the image in it. Page-buffer parts: the same
// per page, since a page write erases its page itself. Nothing outside the
// image changes. Progress: image bytes written. The caller has checked that
// the image fits.
//
// With a keeper, a unit that holds bytes to keep is handed to it (its whole
// new content) before its erase, and released once it reads back equal;
// between the two a stop (m_link.stopFlag) is held back until the unit is whole,
// and the keeper told (FinishingBeforeStop). kStatusUnitNotKept: the keeper
// could not keep a unit, which was then left as it was; kStatusUnitNotRestored:
// a unit read back different from what was written. The bytes kept are read
// twice at least and used once two reads agree; kStatusKeptBytesUnsteady when
// no two agree, the unit then left as it was.
Status ProgramAt(spartanConfig& config, std::uint8_t port, const FlashChip& chip,
                 const std::uint8_t* source, std::uint32_t address, std::uint32_t length,
                 UnitKeeper* keeper = nullptr);

// length bytes from address into destination, the FPGA held and the lines
// taken for reading; with progress, as ReadFlash reports it.
Status ReadRange(spartanConfig& config, std::uint8_t port, std::uint8_t* destination,
                 std::uint32_t address, std::uint32_t length, bool progress);

// Reads length bytes from address into m_readBuffer (with progress) and
// compares them with m_imageBuffer. Returns 0 when equal, the read's status
// when it failed, and 1 or 0xFFFFFFFF as VerifyFlash does at the first
// difference, whose image offset it leaves in m_lastRun.firstMismatch (and how many
// bytes differ in all in m_lastRun.mismatchCount).
Status VerifyAt(spartanConfig& config, std::uint8_t port, std::uint32_t address,
                std::uint32_t length);

} // namespace vetra
