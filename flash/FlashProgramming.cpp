// Programming and verification: ConfigureBoard writes the loaded image into
// the flash from address 0, VerifyFlash reads it back and compares.
//
// A run: FPGA held (reboot line low) -> SPI master opened -> chip identified
// (an image larger than the part refused here) -> erase and writing -> SPI
// lines released. The flash work goes over the bus
// of m_link.sequence (flash/FlashBus.h), made of the units of flash/FlashOps.h.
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
// Fast (vetra-flash): erase unit by erase unit (a serial part's 64 KiB sector,
// a page-buffer part's block) over the image's pages, each read first: a unit
// that holds the image already is left alone, one that is erased where it
// differs is not erased, and only the pages that differ are written (on
// page-buffer flash without the built-in erase, through both buffers in
// turn); see FlashOps::UpdateUnit. A line says how many units were skipped.
// A unit whose first bytes read erased is taken for erased without reading
// the rest, as on a flash fresh from the factory; VerifyFlash reads it back
// anyway and writes it again, erasing first, where that guess was wrong.
// VerifyFlash then reads only the units that were written. The phase lines
// and the page-size check with its power-cycle request are the default's; the
// erase pass and the read-back show their progress on every part.
//
// Every page write sends a whole page from the image buffer, so the last page
// carries whatever the buffer holds past the image. Only the image's bytes are
// compared by VerifyFlash. Waits for the chip are bounded by m_link.waitLimits
// (see FlashWait.h).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "board/spartanConfig.h"
#include "flash/CompatBus.h"
#include "flash/FlashChips.h"
#include "flash/FlashOps.h"
#include "flash/FlashQuery.h"
#include "flash/FlashSize.h"
#include "flash/FlashStep.h"
#include "flash/FlashVerify.h"
#include "flash/RunPhases.h"
#include "flash/UnitTally.h"

using namespace vetra;

namespace {

constexpr std::uint32_t kVerifyImageGreater = 1;
constexpr std::uint32_t kVerifyImageSmaller = 0xFFFFFFFF;  // -1

// The erase and the writing of the default sequence, by the part's erase scope.
Status EraseAndWrite(spartanConfig& config, std::uint8_t port, const FlashChip& chip,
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
        StartPhase(config, FlashPhase::Erase);
        FLASH_TRY(config.EraseSectors(port, imageSize));
        StartPhase(config, FlashPhase::Write);
        return config.ProgramSerialFlash(port, config.m_imageBuffer, 0, imageSize);
    case EraseScope::BlockPass:
        return config.ProgramBufferFlash(port, config.m_imageBuffer, 0, imageSize);
    }
    return kStatusOk;
}

// The fast sequence's erase and writing (see the top of the file): the erase
// pass reads each unit and erases it where it must (FlashOps::PlanUnit), the
// write pass writes the pages the plans list, all in one run; the units found holding the
// image already are recorded for VerifyFlash.
Status EraseAndWriteFast(spartanConfig& config, FlashOps& ops, const FlashChip& chip,
                         FlashSize imageSize)
{
    const auto [set, pageSize, unitSize] = ops.part();
    if (set == CommandSet::PageBuffer && ops.EnsurePowerOfTwoPages() != kStatusOk) {
        AskForPowerCycle(config);
        return kStatusOk;
    }
    // Whole pages: the last carries what the buffer holds past the image, but
    // only the image's bytes decide what is erased and written.
    const FlashSize end = (imageSize + pageSize - 1) / pageSize * pageSize;
    const std::uint8_t* image = config.m_imageBuffer;

    // Erase progress on every part (also one whose row has no erase line),
    // counted as the default sequence counts it: in bytes, or for a block
    // pass in blocks.
    const bool inBlocks = chip.type().erase == EraseScope::BlockPass;
    StartPhase(config, FlashPhase::Erase);
    config.SetProgressRange(ToInt32(inBlocks ? (end + unitSize - 1) / unitSize : end));
    config.SetProgress(0);
    std::vector<FlashOps::UnitPlan> plans;
    UnitTally tally;
    for (FlashSize first = 0; first < end; first += unitSize) {
        plans.push_back(ops.PlanUnit(
            {first, image + first, std::min(unitSize, end - first), std::min(unitSize, imageSize - first), nullptr},
            true));
        FLASH_TRY(plans.back().status);
        tally.Count(plans.back().found);
        if (plans.back().guessed)
            config.m_lastRun.unitsGuessedErased.emplace_back(ToUint32(first), ToUint32(std::min(first + unitSize, end)));
        if (plans.back().found == FlashOps::UnitFound::Held)
            config.m_lastRun.imageFoundInFlash.emplace_back(ToUint32(first), ToUint32(std::min(first + unitSize, imageSize)));
        config.SetProgress(ToInt32(inBlocks ? FlashSize(plans.size()) : std::min(first + unitSize, end)));
        config.YieldToUi();
    }
    config.ErasePassEnds(tally.units - tally.held - tally.erased);
    if (const std::string skipped = DescribeWriteSkips(tally, chip.type().eraseUnitName); !skipped.empty())
        config.Log(skipped);

    StartPhase(config, FlashPhase::Write);
    config.SetProgressRange(ToInt32(imageSize));
    config.SetProgress(0);
    const auto report = [&](FlashSize after) {
        config.SetProgress(ToInt32(std::min(after, imageSize)));
        config.YieldToUi();
    };
    // The pages of every unit in one run, so that the chip stays busy from
    // one unit to the next.
    std::vector<FlashSize> pages;
    for (const FlashOps::UnitPlan& plan : plans)
        pages.insert(pages.end(), plan.pages.begin(), plan.pages.end());
    const Status status = ops.WriteChangedPages(pages, image, 0, report);
    if (!status.Ok()) {
        if (!ops.bus().FallBack(status))
            return status;
        // Which pages landed shows in the units: each is read again and
        // brought to hold the image.
        FLASH_TRY(ops.WaitReady(ops.UnitBusyLimit()));
        for (FlashSize first = 0; first < end; first += unitSize) {
            FlashOps::UnitFound found = FlashOps::UnitFound::Replaced;
            FLASH_TRY(ops.UpdateUnit(
                {first, image + first, std::min(unitSize, end - first), std::min(unitSize, imageSize - first), nullptr},
                found, report));
        }
    }
    report(imageSize);
    return kStatusOk;
}

// The units the fast sequence wrote on the guess that they were erased
// (m_lastRun.unitsGuessedErased) whose read-back in `read` differs from the image:
// each brought up to date from what it was read to hold (erased first where
// it must be), and read again.
Status WriteWrongGuessesAgain(spartanConfig& config, FlashOps& ops, std::uint8_t* read, FlashSize size)
{
    const auto guessed = std::move(config.m_lastRun.unitsGuessedErased);
    config.m_lastRun.unitsGuessedErased.clear();
    const FlashChip* chip = FindFlashChipByPackedId(config.m_flashId);
    if (!chip)
        return kStatusOk;
    const std::uint8_t* image = config.m_imageBuffer;
    for (const auto& [first, end] : guessed) {
        if (first >= size)
            break;
        const FlashSize care = std::min<FlashSize>(end, size) - first;
        if (std::equal(image + first, image + first + care, read + first))
            continue;
        config.Log(DescribeWrongGuess(first, chip->type().eraseUnitName));
        FlashOps::UnitFound found = FlashOps::UnitFound::Replaced;
        FLASH_TRY(ops.UpdateUnit({first, image + first, end - first, care, read + first}, found, [](FlashSize) {}));
        FLASH_TRY(ops.Read(read + first, first, care, false));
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
    m_lastRun.powerCycleNeeded = false;
    m_lastRun.activity = FlashActivity{};
    m_lastRun.imageFoundInFlash.clear();
    m_lastRun.unitsGuessedErased.clear();
    FLASH_TRY(DriveRebootLine(port, kLevelLow));
    FLASH_TRY(SPIOpen(port));

    const std::unique_ptr<FlashBus> bus = MakeFlashBus(*this, port);
    std::uint8_t id[3] = {0, 0, 0};
    FLASH_TRY(ReadFlashId(*bus, id));
    m_flashId = PackFlashId(id);

    const FlashChip* chip = FindFlashChip(id);
    if (!chip)
        return kStatusUnknownFlash;  // nothing erased or written, lines left as they are
    UseFlashChip(*chip);

    // An image the part cannot hold would wrap around its addresses and
    // leave neither the old configuration nor the new: refused with the
    // flash untouched.
    if (ImageLength(m_imageSize) > chip->capacity)
        return kStatusFileTooLarge;

    const FlashSize imageSize = ImageLength(m_imageSize);
    if (m_link.sequence == FlashSequence::Fast) {
        FlashOps ops(*this, *bus, PartOf(*chip));
        FLASH_TRY(EraseAndWriteFast(*this, ops, *chip, imageSize));
        FLASH_TRY(bus->Drain());
    } else {
        FLASH_TRY(EraseAndWrite(*this, port, *chip, ToInt32(imageSize)));
    }

    // Release the SPI lines to the FPGA; its reboot line stays low until the
    // caller has verified the flash.
    return ReleaseSpiLines(port);
}

std::uint32_t spartanConfig::VerifyFlash(std::uint8_t port)
{
    m_lastRun.firstMismatch = -1;
    const FlashType* type = FindFlashType(m_flashType);
    if (!type)
        return kStatusUnknownFlash;
    const FlashSize size = ImageLength(m_imageSize);
    const std::unique_ptr<FlashBus> bus = MakeFlashBus(*this, port);
    // The identified part's row where there is one (a unit written again
    // after a wrong guess takes its pages from it), else the type's.
    const FlashChip* chip = FindFlashChipByPackedId(m_flashId);
    FlashOps ops(*this, *bus, chip ? PartOf(*chip) : ConfiguredPart(*this, type->commandSet));
    // The fast sequence does not read again what ConfigureBoard found already
    // there: that read compared it with the image.
    const bool skipFound = m_link.sequence == FlashSequence::Fast;
    // The fast sequence shows the read's progress on every part.
    const bool showProgress = type->verifyShowsProgress || m_link.sequence == FlashSequence::Fast;
    FlashSize readTo = 0;
    const auto readUpTo = [&](FlashSize end) -> Status {
        end = std::min(end, size);
        if (end > readTo || size == 0)
            FLASH_TRY(ops.Read(m_readBuffer + readTo, readTo, end - readTo, showProgress));
        return kStatusOk;
    };
    if (skipFound) {
        for (const auto& found : m_lastRun.imageFoundInFlash) {
            if (found.first >= size)
                break;
            FLASH_TRY(readUpTo(found.first));
            const FlashSize foundEnd = std::min<FlashSize>(found.second, size);
            std::copy(m_imageBuffer + found.first, m_imageBuffer + foundEnd, m_readBuffer + found.first);
            readTo = std::max(readTo, foundEnd);
        }
    }
    FLASH_TRY(readUpTo(size));
    if (skipFound)
        FLASH_TRY(WriteWrongGuessesAgain(*this, ops, m_readBuffer, size));
    m_lastRun.unitsGuessedErased.clear();

    const FlashSize at = FirstDifference(m_imageBuffer, m_readBuffer, size);
    if (at < 0)
        return kStatusOk;
    m_lastRun.firstMismatch = at;
    return m_imageBuffer[at] > m_readBuffer[at] ? kVerifyImageGreater : kVerifyImageSmaller;
}

// ---- The default sequence's procedures, over the configurator's primitives ----

// Erase scope TwoSectors: the two sectors of the 128 KiB part, whatever the image size; no
// progress and no callbacks.
std::uint32_t spartanConfig::EraseTwoSectors(std::uint8_t port)
{
    return WithCompatOps(*this, port, ConfiguredPart(*this, CommandSet::Serial), [](FlashOps& ops) {
        return ops.EraseUnits(0, 2 * kSerialSectorSize, [](FlashSize, bool) {});
    });
}

// Erase scope SectorsUnderImage: every sector from 0 up to and including the one holding byte
// `length` (so an image that ends on a sector boundary erases one more).
std::uint32_t spartanConfig::EraseSectors(std::uint8_t port, std::int32_t length)
{
    const FlashSize limit = FlashSize{length} | 0xFFFF;
    SetProgressRange(ToInt32(limit));
    return WithCompatOps(*this, port, ConfiguredPart(*this, CommandSet::Serial), [&](FlashOps& ops) {
        return ops.EraseUnits(0, limit, [&](FlashSize address, bool done) {
            if (done) {
                SetProgress(ToInt32(address));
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
    return WithCompatOps(*this, port, ConfiguredPart(*this, CommandSet::Serial), [&](FlashOps& ops) {
        return ops.WritePages(source, {address, length}, false, [&](FlashSize after) {
            SetProgress(ToInt32(after));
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
    StartPhase(*this, FlashPhase::Erase);
    if (blocks <= 0 || m_eraseBlockSize <= 0)
        return kStatusOk;
    const FlashSize blockSize = m_eraseBlockSize;
    return WithCompatOps(*this, port, ConfiguredPart(*this, CommandSet::PageBuffer), [&](FlashOps& ops) {
        return ops.EraseUnits(0, blocks * blockSize, [&](FlashSize address, bool done) {
            if (!done) {
                SetProgress(ToInt32(address / blockSize));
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
    StartPhase(*this, FlashPhase::Write);
    SetProgressRange(length);
    SetProgress(0);
    return WithCompatOps(*this, port, PartOf(*chip), [&](FlashOps& ops) {
        return ops.WritePages(source + address, {address, length}, false, [&](FlashSize after) {
            SetProgress(ToInt32(after));
            YieldToUi();
        });
    });
}
