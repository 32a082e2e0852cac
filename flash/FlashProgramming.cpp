// Programming and verification: ConfigureBoard writes the loaded image into
// the flash from address 0, VerifyFlash reads it back and compares.
//
// A run: FPGA held (reboot line low) -> SPI master opened -> chip identified
// -> erase and writing -> SPI lines released. The flash work goes over the bus
// of m_flashSequence (flash/FlashBus.h), made of the units of flash/FlashOps.h.
//
// Default, the configurator's own sequence (the dialog always uses it): the
// chip's type row says what is erased, and the procedures below do it with
// the configurator's primitives.
//
//   erase TwoSectors:        erase the two 64 KiB sectors, write the pages.
//   erase SectorsUnderImage: erase the sectors under the image, write the pages.
//   erase BlockPass:         make sure of power-of-two pages, erase the block
//                            pass, write each page through the chip's buffer.
//
// Fast (vetra-flash): serial flash erases the 64 KiB sectors the image covers,
// no more; page-buffer flash erases nothing, since each buffer-to-page program
// (0x83) erases its page before writing it. The phase lines, the progress and
// the page-size check with its power-cycle request are the default's.
//
// Every page write sends a whole page from the image buffer, so the last page
// carries whatever the buffer holds past the image. Only the image's bytes are
// compared by VerifyFlash. Waits for the chip are bounded by m_waitLimits
// (see FlashWait.h).
#include <cstdint>

#include "board/spartanConfig.h"
#include "flash/CompatBus.h"
#include "flash/FlashChips.h"
#include "flash/FlashOps.h"
#include "flash/FlashStep.h"
#include "flash/FlashVerify.h"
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

// The fast sequence's erase and writing (see the top of the file).
std::uint32_t EraseAndWriteFast(spartanConfig& config, FlashOps& ops, const FlashChip& chip,
                                std::int32_t imageSize)
{
    const CommandSet set = chip.type().commandSet;
    if (set == CommandSet::PageBuffer) {
        if (ops.EnsurePowerOfTwoPages() != kStatusOk) {
            AskForPowerCycle(config);
            return kStatusOk;
        }
    } else {
        const std::uint32_t end = (static_cast<std::uint32_t>(imageSize) + kSerialSectorSize - 1) /
                                  kSerialSectorSize * kSerialSectorSize;
        const bool showErase = chip.type().eraseLine != nullptr;
        LogPhase(config, &FlashType::eraseLine);
        if (showErase)
            config.SetProgressRange(static_cast<std::int32_t>(end));
        FLASH_TRY(ops.EraseUnits(set, 0, end, kSerialSectorSize, [&](std::uint32_t address, bool done) {
            if (done && showErase) {
                config.SetProgress(static_cast<std::int32_t>(address + kSerialSectorSize));
                config.YieldToUi();
            }
        }));
    }
    LogPhase(config, &FlashType::programLine);
    config.SetProgressRange(imageSize);
    if (set == CommandSet::PageBuffer)
        config.SetProgress(0);
    return ops.WritePages(set, config.m_imageBuffer, 0, imageSize, chip.pageSize, false,
                          [&](std::int32_t after) {
                              config.SetProgress(after);
                              config.YieldToUi();
                          });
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

    const std::unique_ptr<FlashBus> bus = MakeFlashBus(*this, port);
    FlashOps ops(*this, *bus);
    std::uint8_t id[3] = {0, 0, 0};
    FLASH_TRY(ops.ReadId(id));
    m_flashId = PackFlashId(id);

    const FlashChip* chip = FindFlashChip(id);
    if (!chip)
        return kStatusUnknownFlash;  // nothing erased or written, lines left as they are
    UseFlashChip(*chip);

    const auto imageSize = static_cast<std::int32_t>(ImageLength(m_imageSize));
    if (m_flashSequence == FlashSequence::Fast) {
        FLASH_TRY(EraseAndWriteFast(*this, ops, *chip, imageSize));
        FLASH_TRY(bus->Drain());
    } else {
        FLASH_TRY(EraseAndWrite(*this, port, *chip, imageSize));
    }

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
    const std::unique_ptr<FlashBus> bus = MakeFlashBus(*this, port);
    FLASH_TRY(FlashOps(*this, *bus).Read(m_readBuffer, 0, static_cast<std::int32_t>(size),
                                         type->verifyShowsProgress));

    const std::int64_t at = FirstDifference(m_imageBuffer, m_readBuffer, size);
    if (at < 0)
        return kStatusOk;
    m_firstMismatch = at;
    return m_imageBuffer[at] > m_readBuffer[at] ? kVerifyImageGreater : kVerifyImageSmaller;
}

// ---- The default sequence's procedures, over the configurator's primitives ----

// Erase scope TwoSectors: the two sectors of the 128 KiB part, whatever the image size; no
// progress and no callbacks.
std::uint32_t spartanConfig::EraseTwoSectors(std::uint8_t port)
{
    return WithCompatOps(*this, port, [](FlashOps& ops) {
        return ops.EraseUnits(CommandSet::Serial, 0, 2 * kSerialSectorSize, kSerialSectorSize,
                              [](std::uint32_t, bool) {});
    });
}

// Erase scope SectorsUnderImage: every sector from 0 up to and including the one holding byte
// `length` (so an image that ends on a sector boundary erases one more).
std::uint32_t spartanConfig::EraseSectors(std::uint8_t port, std::int32_t length)
{
    const std::uint32_t limit = static_cast<std::uint32_t>(length) | 0xFFFF;
    SetProgressRange(static_cast<std::int32_t>(limit));
    return WithCompatOps(*this, port, [&](FlashOps& ops) {
        return ops.EraseUnits(CommandSet::Serial, 0, limit, kSerialSectorSize,
                              [&](std::uint32_t address, bool done) {
                                  if (done) {
                                      SetProgress(static_cast<std::int32_t>(address));
                                      YieldToUi();
                                  }
                              });
    });
}

// Whole 256-byte pages from source to address onwards. Progress and a yield
// on every status poll keep the window alive while the chip programs.
std::uint32_t spartanConfig::ProgramSerialFlash(std::uint8_t port, const std::uint8_t* source,
                                                std::int32_t address, std::int32_t length)
{
    SetProgressRange(length);
    return WithCompatOps(*this, port, [&](FlashOps& ops) {
        return ops.WritePages(CommandSet::Serial, source, address, length, kSerialPageSize, false,
                              [&](std::int32_t after) {
                                  SetProgress(after);
                                  YieldToUi();
                              });
    });
}

// m_eraseBlockCount blocks of m_eraseBlockSize bytes from address 0, whatever
// the image size; each block is waited for.
std::uint32_t spartanConfig::EraseBufferFlash(std::uint8_t port)
{
    const std::int32_t blocks = m_eraseBlockCount;
    SetProgressRange(blocks);
    LogPhase(*this, &FlashType::eraseLine);
    if (blocks <= 0 || m_eraseBlockSize <= 0)
        return kStatusOk;
    const auto blockSize = static_cast<std::uint32_t>(m_eraseBlockSize);
    return WithCompatOps(*this, port, [&](FlashOps& ops) {
        return ops.EraseUnits(CommandSet::PageBuffer, 0, static_cast<std::uint32_t>(blocks) * blockSize,
                              blockSize, [&](std::uint32_t address, bool done) {
                                  if (!done) {
                                      SetProgress(static_cast<std::int32_t>(address / blockSize));
                                      YieldToUi();
                                  }
                              });
    });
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

    if (EnsurePowerOfTwoPages(port) != kStatusOk) {
        AskForPowerCycle(*this);
        return kStatusOk;
    }
    FLASH_TRY(EraseBufferFlash(port));
    LogPhase(*this, &FlashType::programLine);
    SetProgressRange(length);
    SetProgress(0);
    return WithCompatOps(*this, port, [&](FlashOps& ops) {
        return ops.WritePages(CommandSet::PageBuffer, source + address, address, length,
                              chip->pageSize, false, [&](std::int32_t after) {
                                  SetProgress(after);
                                  YieldToUi();
                              });
    });
}
