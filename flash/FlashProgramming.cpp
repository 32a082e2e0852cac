// Programming and verification: ConfigureBoard writes the loaded image into
// the flash from address 0, VerifyFlash reads it back and compares.
//
// A run: FPGA held (reboot line low) -> SPI master opened -> chip identified
// -> erase and writing as the chip's type row says -> SPI lines released. The
// first failing step ends the run with its status; nothing is retried or
// rolled back.
//
//   erase TwoSectors:        erase the two 64 KiB sectors, write the pages.
//   erase SectorsUnderImage: erase the sectors under the image, write the pages.
//   erase BlockPass:         make sure of power-of-two pages, erase the block
//                            pass, write each page through the chip's buffer.
//
// Every page write sends a whole page from the image buffer, so the last page
// carries whatever the buffer holds past the image. Only the image's bytes are
// compared by VerifyFlash.
//
// Waits for the chip are bounded by m_waitLimits (see FlashWait.h).
//
// With m_flashSequence Fast, the erase, the writing and the read-back go
// through FastFlash (FastFlash.h) instead; the run's steps, lines and
// failures stay as they are here.
#include <cstdint>

#include "board/spartanConfig.h"
#include "flash/FastFlash.h"
#include "flash/FlashChips.h"
#include "flash/FlashStep.h"
#include "flash/FlashVerify.h"
#include "flash/FlashWait.h"
#include "flash/RunPhases.h"

using namespace vetra;

namespace {

constexpr std::uint32_t kVerifyImageGreater = 1;
constexpr std::uint32_t kVerifyImageSmaller = 0xFFFFFFFF;  // -1

// The erase and the writing of the default sequence, by the part's erase scope.
std::uint32_t EraseAndWrite(spartanConfig& config, std::uint8_t port, const FlashChip& chip,
                            std::int32_t imageSize)
{
    switch (chip.type().erase) {
    case EraseScope::TwoSectors:
        FLASH_TRY(config.WriteEnable(port));
        FLASH_TRY(config.EraseTwoSectors(port));
        FLASH_TRY(config.WriteEnable(port));
        return config.ProgramSerialFlash(port, config.m_imageBuffer, 0, imageSize);
    case EraseScope::SectorsUnderImage:
        FLASH_TRY(config.WriteEnable(port));
        LogPhase(config, &FlashType::eraseLine);
        FLASH_TRY(config.EraseSectors(port, imageSize));
        LogPhase(config, &FlashType::programLine);
        return config.ProgramSerialFlash(port, config.m_imageBuffer, 0, imageSize);
    case EraseScope::BlockPass:
        return config.ProgramBufferFlash(port, config.m_imageBuffer, 0, imageSize);
    }
    return kStatusOk;
}

} // namespace

void spartanConfig::UseFlashChip(const FlashChip& chip)
{
    m_flashType = chip.flashType;
    if (chip.type().commandSet == CommandSet::PageBuffer) {
        m_eraseBlockCount = chip.eraseBlockCount;
        m_pageSize = chip.pageSize;
        m_eraseBlockSize = chip.eraseBlockSize;
    }
}

std::uint32_t spartanConfig::ConfigureBoard(std::uint8_t port)
{
    m_powerCycleNeeded = false;
    m_activity = FlashActivity{};
    FLASH_TRY(DriveRebootLine(port, kLevelLow));
    FLASH_TRY(SPIOpen(port));

    // The fast sequence sends the same steps with fewer board commands.
    const bool fast = m_flashSequence == FlashSequence::Fast;
    FastFlash fastFlash(*this, port);

    std::uint8_t id[3] = {0, 0, 0};
    FLASH_TRY(fast ? fastFlash.ReadId(id) : ReadJedecId(port, id, 3));
    m_flashId = PackFlashId(id);

    const FlashChip* chip = FindFlashChip(id);
    if (!chip)
        return kStatusUnknownFlash;  // nothing erased or written, lines left as they are
    UseFlashChip(*chip);

    const auto imageSize = static_cast<std::int32_t>(ImageLength(m_imageSize));
    FLASH_TRY(fast ? fastFlash.WriteImage(*chip, imageSize)
                   : EraseAndWrite(*this, port, *chip, imageSize));

    // Release the SPI lines to the FPGA; its reboot line stays low until the
    // caller has verified the flash.
    return ReleaseSpiLines(port);
}

std::uint32_t spartanConfig::VerifyFlash(std::uint8_t port)
{
    m_firstMismatch = -1;
    const FlashType* type = FindFlashType(m_flashType);
    if (!type)
        return kStatusUnknownFlash;
    const std::uint32_t size = ImageLength(m_imageSize);
    const auto length = static_cast<std::int32_t>(size);
    FLASH_TRY(ReadBack(*this, port, m_readBuffer, 0, length, type->verifyShowsProgress));

    const std::int64_t at = FirstDifference(m_imageBuffer, m_readBuffer, size);
    if (at < 0)
        return kStatusOk;
    m_firstMismatch = at;
    return m_imageBuffer[at] > m_readBuffer[at] ? kVerifyImageGreater : kVerifyImageSmaller;
}

// ---- Serial flash ----

// Erase scope TwoSectors: the two sectors of the 128 KiB part, whatever the image size; no
// progress and no callbacks.
std::uint32_t spartanConfig::EraseTwoSectors(std::uint8_t port)
{
    for (std::int32_t address : {0x000000, 0x010000}) {
        m_activity.Set(FlashActivity::Step::EraseSector, address);
        FLASH_TRY(SectorErase(port, address));
        FLASH_TRY(WaitForChip(*this, port, CommandSet::Serial, m_waitLimits.sectorEraseMs));
    }
    return kStatusOk;
}

// Erase scope SectorsUnderImage: every sector from 0 up to and including the one holding byte
// `length` (so an image that ends on a sector boundary erases one more).
std::uint32_t spartanConfig::EraseSectors(std::uint8_t port, std::int32_t length)
{
    const std::uint32_t limit = static_cast<std::uint32_t>(length) | 0xFFFF;
    SetProgressRange(static_cast<std::int32_t>(limit));
    std::uint32_t address = 0;
    do {
        m_activity.Set(FlashActivity::Step::EraseSector, static_cast<std::int32_t>(address));
        FLASH_TRY(SectorErase(port, static_cast<std::int32_t>(address)));
        FLASH_TRY(WaitForChip(*this, port, CommandSet::Serial, m_waitLimits.sectorEraseMs));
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
        m_activity.Set(FlashActivity::Step::WritePage, address);
        FLASH_TRY(PageProgram(port, source, address, kSerialPageSize));
        remaining = remaining > kSerialPageSize ? remaining - kSerialPageSize : 0;
        source += kSerialPageSize;
        address += kSerialPageSize;
        FLASH_TRY(WaitUntilReady(m_waitLimits.pageProgramMs, [&](bool& ready) {
            SetProgress(address);
            YieldToUi();
            return ReadReady(*this, port, CommandSet::Serial, ready);
        }, &m_activity.waitedMs));
    }
    return kStatusOk;
}

// ---- Page-buffer flash ----

// m_eraseBlockCount blocks of m_eraseBlockSize bytes from address 0, whatever
// the image size; EraseFlashBlock waits for each block itself.
std::uint32_t spartanConfig::EraseBufferFlash(std::uint8_t port)
{
    const std::int32_t blocks = m_eraseBlockCount;
    SetProgressRange(blocks);
    LogPhase(*this, &FlashType::eraseLine);
    for (std::int32_t i = 0; i < blocks; ++i) {
        SetProgress(i);
        YieldToUi();
        m_activity.Set(FlashActivity::Step::EraseBlock, i * m_eraseBlockSize);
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
    if (!chip || chip->type().commandSet != CommandSet::PageBuffer)
        return kStatusUnknownFlash;  // no page size known: send nothing
    const std::int32_t pageSize = chip->pageSize;

    if (EnsurePowerOfTwoPages(port) != kStatusOk) {
        AskForPowerCycle(*this);
        return kStatusOk;
    }
    FLASH_TRY(EraseBufferFlash(port));
    LogPhase(*this, &FlashType::programLine);
    SetProgressRange(length);
    SetProgress(0);

    std::int32_t remaining = length;
    while (remaining > 0) {
        m_activity.Set(FlashActivity::Step::WritePage, address);
        FLASH_TRY(WritePageBuffer(port, source + address, 0, pageSize));
        FLASH_TRY(ProgramBufferToPage(port, address));
        remaining = remaining > pageSize ? remaining - pageSize : 0;
        address += pageSize;
        FLASH_TRY(WaitUntilReady(m_waitLimits.bufferProgramMs, [&](bool& ready) {
            SetProgress(address);
            YieldToUi();
            return ReadReady(*this, port, CommandSet::PageBuffer, ready);
        }, &m_activity.waitedMs));
    }
    return kStatusOk;
}
