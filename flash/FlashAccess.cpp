// SPI flash access: chip select and the flash primitives of both command
// sets, built on the board commands.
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
#include <array>
#include <cstdint>

#include "board/spartanConfig.h"
#include "flash/FlashChips.h"
#include "flash/FlashBus.h"
#include "flash/FlashStep.h"
#include "flash/FlashWait.h"

using namespace vetra;

namespace {

// length bytes from data as SPIWrite pieces of at most 64 bytes.
std::uint32_t WriteInPieces(spartanConfig& config, std::uint8_t port, const std::uint8_t* data,
                            std::int32_t length)
{
    for (std::int32_t offset = 0; offset < length; offset += kMaxWritePiece) {
        const int piece = std::min<std::int32_t>(kMaxWritePiece, length - offset);
        FLASH_TRY(config.SPIWrite(port, data + offset, piece));
    }
    return kStatusOk;
}

// Opcode followed by the address as single-byte writes (the page-buffer
// commands without data, and type 3's sector erase).
std::uint32_t WriteOpcodeAndAddressBytes(spartanConfig& config, std::uint8_t port,
                                         std::uint8_t opcode, std::int32_t address)
{
    FLASH_TRY(config.SPIWriteByte(port, opcode));
    for (std::uint8_t byte : AddressBytes(address))
        FLASH_TRY(config.SPIWriteByte(port, byte));
    return kStatusOk;
}

// The read-back behind ReadFlash and ReadFlashNoProgress.
std::uint32_t ReadFlashPieces(spartanConfig& config, std::uint8_t port, std::uint8_t* destination,
                              std::int32_t address, std::int32_t length, bool reportProgress)
{
    FLASH_TRY(TakeBusForReading(config, port, address));
    FLASH_TRY(config.FlashReselect(port));
    FLASH_TRY(config.SPIWriteByte(port, kOpRead));
    const auto addressBytes = AddressBytes(address);
    FLASH_TRY(config.SPIWrite(port, addressBytes.data(), 3));

    const auto readPiece = [&](std::uint8_t* piece, int n) { return config.SPIRead(port, piece, n); };
    FLASH_TRY(ReadInPieces(config, readPiece, destination, address, length, reportProgress));
    return config.FlashDeselect(port);
}

// Page size of the identified page-buffer part, 0 when m_flashId names none.
std::int32_t BufferFlashPageSize(std::uint32_t flashId)
{
    const FlashChip* chip = FindFlashChipByPackedId(flashId);
    return chip && chip->type().commandSet == CommandSet::PageBuffer ? chip->pageSize : 0;
}

// How page program and sector erase send their address for m_flashType; a
// value outside the table sends it as one write.
AddressOut AddressOutFor(std::int32_t flashType)
{
    const FlashType* type = FindFlashType(flashType);
    return type ? type->addressOut : AddressOut::OneWrite;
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
    FLASH_TRY(FlashReselect(port));
    FLASH_TRY(SPIWriteByte(port, kOpReadId));
    std::uint8_t id[3] = {0, 0, 0};
    FLASH_TRY(SPIRead(port, id, 3));
    std::copy_n(id, std::min<int>(count, 3), destination);
    return FlashDeselect(port);
}

std::uint32_t spartanConfig::ReadFlash(std::uint8_t port, std::uint8_t* destination,
                                       std::int32_t address, std::int32_t length)
{
    return ReadFlashPieces(*this, port, destination, address, length, true);
}

std::uint32_t spartanConfig::ReadFlashNoProgress(std::uint8_t port, std::uint8_t* destination,
                                                 std::int32_t address, std::int32_t length)
{
    return ReadFlashPieces(*this, port, destination, address, length, false);
}

// ---- Serial flash (types 1 and 3) ----

std::uint32_t spartanConfig::WriteEnable(std::uint8_t port)
{
    FLASH_TRY(FlashReselect(port));
    FLASH_TRY(SPIWriteByte(port, kOpWriteEnable));
    return FlashDeselect(port);
}

std::uint32_t spartanConfig::ReadStatusRegister(std::uint8_t port, std::uint8_t* destination)
{
    FLASH_TRY(FlashReselect(port));
    FLASH_TRY(SPIWriteByte(port, kOpReadStatus));
    FLASH_TRY(SPIRead(port, destination, 1));
    return FlashDeselect(port);
}

// Does not wait: the caller polls ReadStatusRegister until the chip is ready.
std::uint32_t spartanConfig::PageProgram(std::uint8_t port, const std::uint8_t* source,
                                         std::int32_t address, std::int32_t length)
{
    if (length > kSerialPageSize)
        return kStatusPageOverflow;
    FLASH_TRY(WriteEnable(port));
    FLASH_TRY(FlashReselect(port));
    FLASH_TRY(SPIWriteByte(port, kOpPageProgram));
    // The address as three one-byte writes or as one write of three.
    const auto addressBytes = AddressBytes(address);
    if (AddressOutFor(m_flashType) == AddressOut::SingleBytes) {
        for (const std::uint8_t& byte : addressBytes)
            FLASH_TRY(SPIWrite(port, &byte, 1));
    } else {
        FLASH_TRY(SPIWrite(port, addressBytes.data(), 3));
    }
    FLASH_TRY(WriteInPieces(*this, port, source, length));
    return FlashDeselect(port);
}

// Does not wait: the caller polls ReadStatusRegister until the chip is ready.
std::uint32_t spartanConfig::SectorErase(std::uint8_t port, std::int32_t address)
{
    FLASH_TRY(WriteEnable(port));
    FLASH_TRY(FlashReselect(port));
    // The opcode and address as four single bytes, or the address as one write of three.
    if (AddressOutFor(m_flashType) == AddressOut::SingleBytes) {
        FLASH_TRY(WriteOpcodeAndAddressBytes(*this, port, kOpSectorErase, address));
    } else {
        FLASH_TRY(SPIWriteByte(port, kOpSectorErase));
        const auto addressBytes = AddressBytes(address);
        FLASH_TRY(SPIWrite(port, addressBytes.data(), 3));
    }
    return FlashDeselect(port);
}

// ---- Page-buffer flash (type 2) ----

std::uint32_t spartanConfig::ReadBufferFlashStatus(std::uint8_t port, std::uint8_t* destination)
{
    FLASH_TRY(FlashReselect(port));
    FLASH_TRY(SPIWriteByte(port, kOpBufferStatus));
    FLASH_TRY(SPIRead(port, destination, 1));
    return FlashDeselect(port);
}

// The switch to power-of-two pages is permanent and takes effect only after a
// power cycle, hence 13 after sending it: the chip cannot be used in this run.
std::uint32_t spartanConfig::EnsurePowerOfTwoPages(std::uint8_t port)
{
    std::uint8_t status = 0;
    FLASH_TRY(ReadBufferFlashStatus(port, &status));
    if (status & kBufferStatusPowerOfTwo)
        return kStatusOk;
    FLASH_TRY(FlashReselect(port));
    for (std::uint8_t byte : kOpPowerOfTwoPages)
        FLASH_TRY(SPIWriteByte(port, byte));
    FLASH_TRY(FlashDeselect(port));
    return kStatusUnknownFlash;
}

// Waits for the erase itself, up to m_waitLimits.blockEraseMs.
std::uint32_t spartanConfig::EraseFlashBlock(std::uint8_t port, std::int32_t address)
{
    FLASH_TRY(FlashReselect(port));
    FLASH_TRY(WriteOpcodeAndAddressBytes(*this, port, kOpBlockErase, address));
    FLASH_TRY(FlashDeselect(port));
    return WaitForChip(*this, port, CommandSet::PageBuffer, m_waitLimits.blockEraseMs);
}

std::uint32_t spartanConfig::WritePageBuffer(std::uint8_t port, const std::uint8_t* source,
                                             std::int32_t offset, std::int32_t length)
{
    // Only the listed page-buffer parts have a known page to check against.
    const std::int32_t pageSize = BufferFlashPageSize(m_flashId);
    if (pageSize != 0 && length > pageSize)
        return kStatusPageOverflow;
    FLASH_TRY(FlashReselect(port));
    FLASH_TRY(SPIWriteByte(port, kOpBufferWrite));
    const auto offsetBytes = AddressBytes(offset);
    FLASH_TRY(SPIWrite(port, offsetBytes.data(), 3));
    FLASH_TRY(WriteInPieces(*this, port, source, length));
    return FlashDeselect(port);
}

// Does not wait: the caller polls ReadBufferFlashStatus until the chip is ready.
std::uint32_t spartanConfig::ProgramBufferToPage(std::uint8_t port, std::int32_t address)
{
    FLASH_TRY(FlashReselect(port));
    FLASH_TRY(WriteOpcodeAndAddressBytes(*this, port, kOpBufferToPage, address));
    return FlashDeselect(port);
}
