// Programming and verification: ConfigureBoard writes the loaded image into
// the flash from address 0, VerifyFlash reads it back and compares.
//
// A run: FPGA held (reboot line low) -> SPI master opened -> chip identified
// -> erase and writing for its type -> SPI lines released. The first failing
// step ends the run with its status; nothing is retried or rolled back.
//
//   type 1 (serial, 128 KiB): erase the two 64 KiB sectors, write the pages.
//   type 2 (page-buffer):     make sure of power-of-two pages, erase the
//                             block pass, write each page through the buffer.
//   type 3 (serial, 2 MiB):   erase the sectors under the image, write the pages.
//
// Every page write sends a whole page from the image buffer, so the last page
// carries whatever the buffer holds past the image. Only the image's bytes are
// compared by VerifyFlash.
//
// Waits for the chip are bounded by m_waitLimits (see FlashWait.h).
#include <cstdint>

#include "board/spartanConfig.h"
#include "flash/FlashChips.h"
#include "flash/FlashStep.h"
#include "flash/FlashWait.h"

using namespace vetra;

namespace {

constexpr std::uint32_t kVerifyImageGreater = 1;
constexpr std::uint32_t kVerifyImageSmaller = 0xFFFFFFFF;  // -1

// The image bytes a run programs and compares: m_imageSize, but never more
// than the image buffer holds.
std::uint32_t ImageLength(std::uint32_t imageSize)
{
    return imageSize < kImageBufferSize ? imageSize : kImageBufferSize;
}

// One status poll of a serial flash erase, for WaitUntilReady.
auto PollSerialStatus(spartanConfig& config, std::uint8_t port)
{
    return [&config, port](bool& ready) {
        std::uint8_t status = 0;
        const std::uint32_t result = config.ReadStatusRegister(port, &status);
        ready = SerialFlashReady(status);
        return result;
    };
}

} // namespace

std::uint32_t spartanConfig::ConfigureBoard(std::uint8_t port)
{
    FLASH_TRY(SPISetIODirection(port, kPinReboot, kDirOutput));
    FLASH_TRY(SPISetIOValue(port, kPinReboot, kLevelLow));
    FLASH_TRY(SPIOpen(port));

    std::uint8_t id[3] = {0, 0, 0};
    FLASH_TRY(ReadJedecId(port, id, 3));
    m_flashId = PackFlashId(id);

    const FlashChip* chip = FindFlashChip(id);
    if (!chip)
        return kStatusUnknownFlash;  // nothing erased or written, lines left as they are

    const auto imageSize = static_cast<std::int32_t>(ImageLength(m_imageSize));
    m_flashType = chip->flashType;
    switch (chip->flashType) {
    case 1:
        FLASH_TRY(WriteEnable(port));
        FLASH_TRY(EraseTwoSectors(port));
        FLASH_TRY(WriteEnable(port));
        FLASH_TRY(ProgramSerialFlash(port, m_imageBuffer, 0, imageSize));
        break;
    case 2:
        m_eraseBlockCount = chip->eraseBlockCount;
        m_pageSize = chip->pageSize;
        m_eraseBlockSize = chip->eraseBlockSize;
        FLASH_TRY(ProgramBufferFlash(port, m_imageBuffer, 0, imageSize));
        break;
    case 3:
        FLASH_TRY(WriteEnable(port));
        Log("Erasing flash sectors");
        FLASH_TRY(EraseSectors(port, imageSize));
        Log("Programming flash");
        FLASH_TRY(ProgramSerialFlash(port, m_imageBuffer, 0, imageSize));
        break;
    }

    // Release the SPI lines to the FPGA; its reboot line stays low until the
    // caller has verified the flash.
    FLASH_TRY(SPISetIODirection(port, kPinChipSelect, kDirReleased));
    FLASH_TRY(SPISetIODirection(port, 0, kDirReleased));
    FLASH_TRY(SPISetIODirection(port, 1, kDirReleased));
    return SPISetIODirection(port, 3, kDirReleased);
}

std::uint32_t spartanConfig::VerifyFlash(std::uint8_t port)
{
    const std::uint32_t size = ImageLength(m_imageSize);
    const auto length = static_cast<std::int32_t>(size);
    switch (m_flashType) {
    case 1:
        FLASH_TRY(ReadFlashNoProgress(port, m_readBuffer, 0, length));
        break;
    case 2:
    case 3:
        FLASH_TRY(ReadFlash(port, m_readBuffer, 0, length));
        break;
    default:
        return kStatusUnknownFlash;
    }
    for (std::uint32_t i = 0; i < size; ++i) {
        if (m_imageBuffer[i] != m_readBuffer[i])
            return m_imageBuffer[i] > m_readBuffer[i] ? kVerifyImageGreater : kVerifyImageSmaller;
    }
    return kStatusOk;
}

// ---- Serial flash (types 1 and 3) ----

// Type 1: the two sectors of the 128 KiB part, whatever the image size; no
// progress and no callbacks.
std::uint32_t spartanConfig::EraseTwoSectors(std::uint8_t port)
{
    for (std::int32_t address : {0x000000, 0x010000}) {
        FLASH_TRY(SectorErase(port, address));
        FLASH_TRY(WaitUntilReady(m_waitLimits.sectorEraseMs, PollSerialStatus(*this, port)));
    }
    return kStatusOk;
}

// Type 3: every sector from 0 up to and including the one holding byte
// `length` (so an image that ends on a sector boundary erases one more).
std::uint32_t spartanConfig::EraseSectors(std::uint8_t port, std::int32_t length)
{
    const std::uint32_t limit = static_cast<std::uint32_t>(length) | 0xFFFF;
    SetProgressRange(static_cast<std::int32_t>(limit));
    std::uint32_t address = 0;
    do {
        FLASH_TRY(SectorErase(port, static_cast<std::int32_t>(address)));
        FLASH_TRY(WaitUntilReady(m_waitLimits.sectorEraseMs, PollSerialStatus(*this, port)));
        SetProgress(static_cast<std::int32_t>(address));
        YieldToUi();
        address += kSerialSectorSize;
    } while (address < limit);
    return kStatusOk;
}

// Whole 256-byte pages from source to address onwards. Progress and a yield
// on every status poll keep the window alive while the chip programs.
std::uint32_t spartanConfig::ProgramSerialFlash(std::uint8_t port, const std::uint8_t* source,
                                                std::int32_t address, std::int32_t length)
{
    SetProgressRange(length);
    std::int32_t remaining = length;
    while (remaining > 0) {
        FLASH_TRY(PageProgram(port, source, address, kSerialPageSize));
        remaining = remaining > kSerialPageSize ? remaining - kSerialPageSize : 0;
        source += kSerialPageSize;
        address += kSerialPageSize;
        FLASH_TRY(WaitUntilReady(m_waitLimits.pageProgramMs, [&](bool& ready) {
            SetProgress(address);
            YieldToUi();
            std::uint8_t status = 0;
            const std::uint32_t result = ReadStatusRegister(port, &status);
            ready = SerialFlashReady(status);
            return result;
        }));
    }
    return kStatusOk;
}

// ---- Page-buffer flash (type 2) ----

// m_eraseBlockCount blocks of m_eraseBlockSize bytes from address 0, whatever
// the image size; EraseFlashBlock waits for each block itself.
std::uint32_t spartanConfig::EraseBufferFlash(std::uint8_t port)
{
    const std::int32_t blocks = m_eraseBlockCount;
    SetProgressRange(blocks);
    Log("Erasing onboard flash...");
    for (std::int32_t i = 0; i < blocks; ++i) {
        SetProgress(i);
        YieldToUi();
        FLASH_TRY(EraseFlashBlock(port, i * m_eraseBlockSize));
    }
    return kStatusOk;
}

// Checks the page layout, erases the block pass and writes whole pages
// through the chip's buffer. source is laid out like the flash: the page at
// `address` is taken from source + address. A chip that had to be switched to
// power-of-two pages is left alone for this run and 0 is returned after
// telling the user to power cycle.
std::uint32_t spartanConfig::ProgramBufferFlash(std::uint8_t port, const std::uint8_t* source,
                                                std::int32_t address, std::int32_t length)
{
    const FlashChip* chip = FindFlashChipByPackedId(m_flashId);
    if (!chip || chip->flashType != 2)
        return kStatusUnknownFlash;  // no page size known: send nothing
    const std::int32_t pageSize = chip->pageSize;

    if (EnsurePowerOfTwoPages(port) != kStatusOk) {
        Log("Please power cycle the board and try reconfiguring");
        return kStatusOk;
    }
    FLASH_TRY(EraseBufferFlash(port));
    Log("Programming onboard flash...");
    SetProgressRange(length);
    SetProgress(0);

    std::int32_t remaining = length;
    while (remaining > 0) {
        FLASH_TRY(WritePageBuffer(port, source + address, 0, pageSize));
        FLASH_TRY(ProgramBufferToPage(port, address));
        remaining = remaining > pageSize ? remaining - pageSize : 0;
        address += pageSize;
        FLASH_TRY(WaitUntilReady(m_waitLimits.bufferProgramMs, [&](bool& ready) {
            SetProgress(address);
            YieldToUi();
            std::uint8_t status = 0;
            const std::uint32_t result = ReadBufferFlashStatus(port, &status);
            ready = BufferFlashReady(status);
            return result;
        }));
    }
    return kStatusOk;
}
