// Flash work on a part of the array: ranges, writes at an address, protection.
#include "flash/FlashRange.h"

#include <algorithm>
#include <vector>

#include "flash/FlashStep.h"
#include "flash/FlashVerify.h"
#include "flash/FlashWait.h"

namespace vetra {

namespace {

constexpr std::uint8_t kOpWriteStatus = 0x01;
constexpr std::uint8_t kOpChipErase = 0xC7;

constexpr std::uint32_t kVerifyImageGreater = 1;
constexpr std::uint32_t kVerifyImageSmaller = 0xFFFFFFFF;  // -1

bool AllErased(const std::uint8_t* bytes, std::uint32_t length)
{
    return std::all_of(bytes, bytes + length, [](std::uint8_t b) { return b == 0xFF; });
}

// The bytes of [first, end) that the image [address, address + length) does
// not cover are read from the flash into unit (which stands for first..end);
// the image's bytes are copied over the rest.
std::uint32_t MergeUnit(spartanConfig& config, std::uint8_t port, std::uint8_t* unit,
                        std::uint32_t first, std::uint32_t end, const std::uint8_t* source,
                        std::uint32_t address, std::uint32_t length)
{
    const std::uint32_t from = std::max(first, address);
    const std::uint32_t to = std::min(end, address + length);
    if (from > first)
        FLASH_TRY(config.ReadFlashNoProgress(port, unit, static_cast<std::int32_t>(first),
                                             static_cast<std::int32_t>(from - first)));
    if (to < end)
        FLASH_TRY(config.ReadFlashNoProgress(port, unit + (to - first), static_cast<std::int32_t>(to),
                                             static_cast<std::int32_t>(end - to)));
    std::copy(source + (from - address), source + (to - address), unit + (from - first));
    return kStatusOk;
}

void ReportWritten(spartanConfig& config, std::uint32_t written, std::uint32_t length)
{
    config.SetProgress(static_cast<std::int32_t>(std::min(written, length)));
    config.YieldToUi();
}

std::uint32_t ProgramSerialAt(spartanConfig& config, std::uint8_t port, const std::uint8_t* source,
                              std::uint32_t address, std::uint32_t length)
{
    const std::uint32_t unitSize = kSerialSectorSize;
    std::vector<std::uint8_t> sector(unitSize);
    const std::uint32_t end = address + length;
    for (std::uint32_t first = address / unitSize * unitSize; first < end; first += unitSize) {
        FLASH_TRY(MergeUnit(config, port, sector.data(), first, first + unitSize, source, address,
                            length));
        FLASH_TRY(config.SectorErase(port, static_cast<std::int32_t>(first)));
        FLASH_TRY(WaitForChip(config, port, CommandSet::Serial, config.m_waitLimits.sectorEraseMs));
        for (std::uint32_t page = 0; page < unitSize; page += kSerialPageSize) {
            const std::uint8_t* data = sector.data() + page;
            if (!AllErased(data, kSerialPageSize)) {
                FLASH_TRY(config.PageProgram(port, data, static_cast<std::int32_t>(first + page),
                                             kSerialPageSize));
                FLASH_TRY(WaitForChip(config, port, CommandSet::Serial,
                                      config.m_waitLimits.pageProgramMs));
            }
            if (first + page + kSerialPageSize > address)
                ReportWritten(config, first + page + kSerialPageSize - address, length);
        }
    }
    return kStatusOk;
}

std::uint32_t ProgramPagesAt(spartanConfig& config, std::uint8_t port, std::uint32_t pageSize,
                             const std::uint8_t* source, std::uint32_t address, std::uint32_t length)
{
    std::vector<std::uint8_t> page(pageSize);
    const std::uint32_t end = address + length;
    for (std::uint32_t first = address / pageSize * pageSize; first < end; first += pageSize) {
        FLASH_TRY(MergeUnit(config, port, page.data(), first, first + pageSize, source, address,
                            length));
        FLASH_TRY(config.WritePageBuffer(port, page.data(), 0, static_cast<std::int32_t>(pageSize)));
        FLASH_TRY(config.ProgramBufferToPage(port, static_cast<std::int32_t>(first)));
        FLASH_TRY(WaitForChip(config, port, CommandSet::PageBuffer,
                              config.m_waitLimits.bufferProgramMs));
        ReportWritten(config, first + pageSize - address, length);
    }
    return kStatusOk;
}

} // namespace

std::uint32_t EraseUnitSize(const FlashChip& chip)
{
    return chip.type().commandSet == CommandSet::Serial
               ? static_cast<std::uint32_t>(kSerialSectorSize)
               : static_cast<std::uint32_t>(chip.eraseBlockSize);
}

std::uint32_t PageSizeOf(const FlashChip& chip)
{
    return static_cast<std::uint32_t>(chip.pageSize);
}

FlashRange RoundOutToEraseUnits(const FlashChip& chip, FlashRange range)
{
    const std::uint32_t unit = EraseUnitSize(chip);
    FlashRange out;
    out.first = std::min(range.first / unit * unit, chip.capacity);
    const std::uint64_t end = (std::uint64_t(range.end) + unit - 1) / unit * unit;
    out.end = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, chip.capacity));
    return out;
}

FlashRange ConfigureBoardEraseRange(const FlashChip& chip, std::uint32_t imageSize)
{
    switch (chip.type().erase) {
    case EraseScope::TwoSectors:
        return {0, std::min<std::uint32_t>(2 * kSerialSectorSize, chip.capacity)};
    case EraseScope::SectorsUnderImage:
        return {0, std::min<std::uint32_t>((imageSize | 0xFFFF) + 1, chip.capacity)};
    case EraseScope::BlockPass:
        return {0, static_cast<std::uint32_t>(chip.eraseBlockCount * chip.eraseBlockSize)};
    }
    return {};
}

FlashRange ProtectedRange(const FlashChip& chip, std::uint8_t status)
{
    const unsigned level = (status & kSerialStatusBlockProtect) >> 2;
    if (!chip.type().blockProtect || level == 0)
        return {};
    const std::uint64_t guarded = std::uint64_t(kSerialSectorSize) << (level - 1);
    const std::uint32_t size = static_cast<std::uint32_t>(std::min<std::uint64_t>(guarded, chip.capacity));
    return {chip.capacity - size, chip.capacity};
}

std::uint32_t ReadProtection(spartanConfig& config, std::uint8_t port, const FlashChip& chip,
                             std::uint8_t& status, FlashRange& guarded)
{
    status = 0;
    guarded = {};
    if (!chip.type().blockProtect)
        return kStatusOk;
    FLASH_TRY(config.ReadStatusRegister(port, &status));
    guarded = ProtectedRange(chip, status);
    return kStatusOk;
}

std::uint32_t WriteStatusRegister(spartanConfig& config, std::uint8_t port, std::uint8_t value)
{
    FLASH_TRY(config.WriteEnable(port));
    FLASH_TRY(config.FlashReselect(port));
    FLASH_TRY(config.SPIWriteByte(port, kOpWriteStatus));
    FLASH_TRY(config.SPIWriteByte(port, value));
    FLASH_TRY(config.FlashDeselect(port));
    return WaitForChip(config, port, CommandSet::Serial, config.m_waitLimits.writeStatusMs);
}

std::uint32_t BulkErase(spartanConfig& config, std::uint8_t port)
{
    config.SetProgressRange(1);
    config.SetProgress(0);
    FLASH_TRY(config.WriteEnable(port));
    FLASH_TRY(config.FlashReselect(port));
    FLASH_TRY(config.SPIWriteByte(port, kOpChipErase));
    FLASH_TRY(config.FlashDeselect(port));
    FLASH_TRY(WaitUntilReady(config.m_waitLimits.bulkEraseMs, [&](bool& ready) {
        config.YieldToUi();
        return ReadReady(config, port, CommandSet::Serial, ready);
    }));
    config.SetProgress(1);
    return kStatusOk;
}

std::uint32_t EraseRange(spartanConfig& config, std::uint8_t port, const FlashChip& chip,
                         FlashRange range)
{
    const FlashType& type = chip.type();
    if (type.bulkErase && range.first == 0 && range.end == chip.capacity)
        return BulkErase(config, port);
    const std::uint32_t unit = EraseUnitSize(chip);
    config.SetProgressRange(static_cast<std::int32_t>(range.size()));
    config.SetProgress(0);
    for (std::uint32_t address = range.first; address < range.end; address += unit) {
        if (type.commandSet == CommandSet::Serial) {
            FLASH_TRY(config.SectorErase(port, static_cast<std::int32_t>(address)));
            FLASH_TRY(WaitForChip(config, port, CommandSet::Serial,
                                  config.m_waitLimits.sectorEraseMs));
        } else {
            FLASH_TRY(config.EraseFlashBlock(port, static_cast<std::int32_t>(address)));
        }
        config.SetProgress(static_cast<std::int32_t>(address + unit - range.first));
        config.YieldToUi();
    }
    return kStatusOk;
}

std::uint32_t ProgramAt(spartanConfig& config, std::uint8_t port, const FlashChip& chip,
                        const std::uint8_t* source, std::uint32_t address, std::uint32_t length)
{
    config.SetProgressRange(static_cast<std::int32_t>(length));
    config.SetProgress(0);
    if (chip.type().commandSet == CommandSet::Serial)
        return ProgramSerialAt(config, port, source, address, length);
    return ProgramPagesAt(config, port, PageSizeOf(chip), source, address, length);
}

std::uint32_t VerifyAt(spartanConfig& config, std::uint8_t port, std::uint32_t address,
                       std::uint32_t length)
{
    config.m_firstMismatch = -1;
    FLASH_TRY(config.ReadFlash(port, config.m_readBuffer, static_cast<std::int32_t>(address),
                               static_cast<std::int32_t>(length)));
    const std::int64_t at = FirstDifference(config.m_imageBuffer, config.m_readBuffer, length);
    if (at < 0)
        return kStatusOk;
    config.m_firstMismatch = at;
    return config.m_imageBuffer[at] > config.m_readBuffer[at] ? kVerifyImageGreater
                                                              : kVerifyImageSmaller;
}

} // namespace vetra
