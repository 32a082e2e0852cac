// SPI flash access: chip select and the flash primitives of both command
// sets, each one flash command sent over a CompatBus (flash/CompatBus.h), the
// bus whose requests are these primitives'.
//
// Each primitive raises and lowers chip select (FlashReselect) before its
// opcode and raises it (FlashDeselect) at the end. The first board command
// that fails ends the primitive with its status; the rest, the closing
// deselect included, is skipped, so chip select may be left low. The next
// primitive recovers from that, since its reselect raises the line first.
//
// Addresses go out as three bytes, most significant first. Data is written
// in SPIWrite pieces of at most 64 bytes and read in SPIRead pieces of at
// most 32.
#include <algorithm>
#include <cstdint>

#include "board/spartanConfig.h"
#include "flash/CompatBus.h"
#include "flash/FlashChips.h"
#include "flash/FlashOps.h"
#include "flash/FlashQuery.h"
#include "flash/FlashStep.h"

using namespace vetra;

namespace {

// Page size of the identified page-buffer part, 0 when m_flashId names none.
std::int32_t BufferFlashPageSize(std::uint32_t flashId)
{
    const FlashChip* chip = FindFlashChipByPackedId(flashId);
    return chip && chip->type().commandSet == CommandSet::PageBuffer ? chip->pageSize : 0;
}

// The configurator's own primitives of a command set.
FlashPart Serial(const spartanConfig& config)
{
    return ConfiguredPart(config, CommandSet::Serial);
}

FlashPart PageBuffer(const spartanConfig& config)
{
    return ConfiguredPart(config, CommandSet::PageBuffer);
}

} // namespace

// ---- Chip select ----

std::uint32_t spartanConfig::FlashSelect(std::uint8_t port)
{
    FLASH_TRY(SPISetIODirection(port, kPinChipSelect, kDirOutput));
    return SPISetIOValue(port, kPinChipSelect, kLevelLow);
}

std::uint32_t spartanConfig::FlashDeselect(std::uint8_t port)
{
    FLASH_TRY(SPISetIODirection(port, kPinChipSelect, kDirOutput));
    return SPISetIOValue(port, kPinChipSelect, kLevelHigh);
}

std::uint32_t spartanConfig::FlashReselect(std::uint8_t port)
{
    FLASH_TRY(FlashDeselect(port));
    return FlashSelect(port);
}

// ---- Both command sets ----

std::uint32_t spartanConfig::ReadJedecId(std::uint8_t port, std::uint8_t* destination,
                                         std::uint8_t count)
{
    std::uint8_t id[3] = {0, 0, 0};
    CompatBus bus(*this, port);
    FLASH_TRY(ReadFlashId(bus, id));
    std::copy_n(id, std::min<int>(count, 3), destination);
    return kStatusOk;
}

// A read-back is the same on both command sets: the default part serves.
std::uint32_t spartanConfig::ReadFlash(std::uint8_t port, std::uint8_t* destination,
                                       std::int32_t address, std::int32_t length)
{
    return WithCompatOps(*this, port, FlashPart{}, [&](FlashOps& ops) {
        return ops.Read(destination, address, length, true);
    });
}

std::uint32_t spartanConfig::ReadFlashNoProgress(std::uint8_t port, std::uint8_t* destination,
                                                 std::int32_t address, std::int32_t length)
{
    return WithCompatOps(*this, port, FlashPart{}, [&](FlashOps& ops) {
        return ops.Read(destination, address, length, false);
    });
}

// ---- Serial flash (types 1 and 3) ----

std::uint32_t spartanConfig::WriteEnable(std::uint8_t port)
{
    return WithCompatOps(*this, port, Serial(*this), [](FlashOps& ops) { return ops.WriteEnable(); });
}

std::uint32_t spartanConfig::ReadStatusRegister(std::uint8_t port, std::uint8_t* destination)
{
    CompatBus bus(*this, port);
    return ReadFlashStatus(bus, CommandSet::Serial, *destination);
}

// Does not wait: the caller polls ReadStatusRegister until the chip is ready.
std::uint32_t spartanConfig::PageProgram(std::uint8_t port, const std::uint8_t* source,
                                         std::int32_t address, std::int32_t length)
{
    if (length > kSerialPageSize)
        return kStatusPageOverflow;
    return WithCompatOps(*this, port, Serial(*this), [&](FlashOps& ops) {
        return ops.PageProgram(address, source, length);
    });
}

// Does not wait: the caller polls ReadStatusRegister until the chip is ready.
std::uint32_t spartanConfig::SectorErase(std::uint8_t port, std::int32_t address)
{
    return WithCompatOps(*this, port, Serial(*this), [&](FlashOps& ops) { return ops.SectorErase(address); });
}

// ---- Page-buffer flash (type 2) ----

std::uint32_t spartanConfig::ReadBufferFlashStatus(std::uint8_t port, std::uint8_t* destination)
{
    CompatBus bus(*this, port);
    return ReadFlashStatus(bus, CommandSet::PageBuffer, *destination);
}

// The switch to power-of-two pages is permanent and takes effect only after a
// power cycle, hence 13 after sending it: the chip cannot be used in this run.
std::uint32_t spartanConfig::EnsurePowerOfTwoPages(std::uint8_t port)
{
    return WithCompatOps(*this, port, PageBuffer(*this), [](FlashOps& ops) { return ops.EnsurePowerOfTwoPages(); });
}

// Waits for the erase itself, up to m_link.waitLimits.blockEraseMs.
std::uint32_t spartanConfig::EraseFlashBlock(std::uint8_t port, std::int32_t address)
{
    return WithCompatOps(*this, port, PageBuffer(*this), [&](FlashOps& ops) {
        FLASH_TRY(ops.BlockErase(address));
        return ops.WaitReady(m_link.waitLimits.blockEraseMs);
    });
}

std::uint32_t spartanConfig::WritePageBuffer(std::uint8_t port, const std::uint8_t* source,
                                             std::int32_t offset, std::int32_t length)
{
    // Only the listed page-buffer parts have a known page to check against.
    const std::int32_t pageSize = BufferFlashPageSize(m_flashId);
    if (pageSize != 0 && length > pageSize)
        return kStatusPageOverflow;
    return WithCompatOps(*this, port, PageBuffer(*this), [&](FlashOps& ops) {
        return ops.BufferWrite(offset, source, length);
    });
}

// Does not wait: the caller polls ReadBufferFlashStatus until the chip is ready.
std::uint32_t spartanConfig::ProgramBufferToPage(std::uint8_t port, std::int32_t address)
{
    return WithCompatOps(*this, port, PageBuffer(*this), [&](FlashOps& ops) { return ops.BufferToPage(address); });
}
