// Flash work on a part of the array: ranges, writes at an address, protection.
#include "flash/FlashRange.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "flash/FlashOps.h"
#include "flash/FlashStep.h"
#include "flash/FlashVerify.h"
#include "flash/UnitTally.h"

namespace vetra {

namespace {

constexpr std::uint32_t kVerifyImageGreater = 1;
constexpr std::uint32_t kVerifyImageSmaller = 0xFFFFFFFF;  // -1

// The bytes of [first, end) that the image [address, address + length) does
// not cover are read from the flash into unit (which stands for first..end);
// the image's bytes are copied over the rest.
std::uint32_t MergeUnit(FlashOps& ops, std::uint8_t* unit, std::uint32_t first, std::uint32_t end,
                        const std::uint8_t* source, std::uint32_t address, std::uint32_t length)
{
    const std::uint32_t from = std::max(first, address);
    const std::uint32_t to = std::min(end, address + length);
    if (from > first)
        FLASH_TRY(ops.Read(unit, static_cast<std::int32_t>(first),
                           static_cast<std::int32_t>(from - first), false));
    if (to < end)
        FLASH_TRY(ops.Read(unit + (to - first), static_cast<std::int32_t>(to),
                           static_cast<std::int32_t>(end - to), false));
    std::copy(source + (from - address), source + (to - address), unit + (from - first));
    return kStatusOk;
}

// The rewrite of one unit of a write at an address. Where the unit holds
// bytes to keep and a keeper is given, its new content is kept first (the
// unit is not touched when that fails), a stop is held back until the unit is
// whole again, and the copy goes once the unit reads back as its new content.
class UnitRewrite
{
public:
    UnitRewrite(spartanConfig& config, UnitKeeper* keeper) : config_(config), keeper_(keeper) {}

    // Called with every progress report: says once that a stop waits for the unit.
    void Progressed()
    {
        if (heldStop_ && *heldStop_ && !toldFinishing_) {
            toldFinishing_ = true;
            keeper_->FinishingBeforeStop(first_, size_);
        }
    }

    // Brings the unit [first, first + size) to content by rewrite(); keeps
    // applies when the unit holds bytes outside the image.
    template <typename Rewrite>
    std::uint32_t Run(FlashOps& ops, std::uint32_t first, std::uint32_t size, const std::uint8_t* content,
                      bool keeps, Rewrite rewrite)
    {
        if (!keeper_ || !keeps)
            return rewrite();
        FLASH_TRY(ops.bus().Drain());
        if (!keeper_->Keep(first, content, size))
            return kStatusUnitNotKept;
        first_ = first;
        size_ = size;
        toldFinishing_ = false;
        heldStop_ = config_.m_stopFlag;
        config_.m_stopFlag = nullptr;
        std::uint32_t status = rewrite();
        if (status == kStatusOk) {
            readBack_.resize(size);
            status = ops.Read(readBack_.data(), static_cast<std::int32_t>(first), static_cast<std::int32_t>(size),
                              false);
            if (status == kStatusOk && !std::equal(readBack_.begin(), readBack_.end(), content))
                status = kStatusUnitNotRestored;
            if (status == kStatusOk)
                keeper_->Release(first);
        }
        config_.m_stopFlag = heldStop_;
        heldStop_ = nullptr;
        return status;
    }

private:
    spartanConfig& config_;
    UnitKeeper* keeper_;
    decltype(spartanConfig::m_stopFlag) heldStop_ = nullptr;
    std::uint32_t first_ = 0;
    std::uint32_t size_ = 0;
    bool toldFinishing_ = false;
    std::vector<std::uint8_t> readBack_;
};

// ProgramAt on the fast sequence: each erase unit the image touches is read
// whole, the image laid over what it holds, and brought to that
// (FlashOps::UpdateUnit: left alone when it holds it already, not erased
// when it is erased where it differs, only the pages that differ written).
std::uint32_t ProgramAtByUnits(spartanConfig& config, std::uint8_t port, const FlashChip& chip,
                               const std::uint8_t* source, std::uint32_t address, std::uint32_t length,
                               UnitRewrite& guard, const std::function<void(std::int32_t)>& report)
{
    const CommandSet set = chip.type().commandSet;
    const std::uint32_t unitSize = EraseUnitSize(chip);
    std::vector<std::uint8_t> have(unitSize), want(unitSize);
    const std::uint32_t end = address + length;
    UnitTally tally;
    FLASH_TRY(WithFlashOps(config, port, [&](FlashOps& ops) {
        for (std::uint32_t first = address / unitSize * unitSize; first < end; first += unitSize) {
            FLASH_TRY(ops.Read(have.data(), static_cast<std::int32_t>(first), static_cast<std::int32_t>(unitSize),
                               false));
            want = have;
            const std::uint32_t from = std::max(first, address), to = std::min(first + unitSize, end);
            std::copy(source + (from - address), source + (to - address), want.begin() + (from - first));
            FlashOps::UnitFound found = FlashOps::UnitFound::Replaced;
            const auto size = static_cast<std::int32_t>(unitSize);
            // Bytes outside the image that the update may erase: kept first.
            const bool keeps = (first < address || first + unitSize > end) && have != want;
            FLASH_TRY(guard.Run(ops, first, unitSize, want.data(), keeps, [&] {
                return ops.UpdateUnit(set, static_cast<std::int32_t>(first), want.data(), size, size, chip.pageSize,
                                      have.data(), found, report);
            }));
            tally.Count(found);
        }
        return kStatusOk;
    }));
    if (const std::string skipped = DescribeWriteSkips(tally, chip.type().eraseUnitName); !skipped.empty())
        config.Log(skipped);
    return kStatusOk;
}

// EraseRange unit by unit on the fast sequence: a unit already erased (read
// first, the read stopping at its first byte that is not) is not erased.
std::uint32_t EraseUnitsNotErased(spartanConfig& config, std::uint8_t port, const FlashChip& chip,
                                  FlashRange range)
{
    const CommandSet set = chip.type().commandSet;
    const std::uint32_t unitSize = EraseUnitSize(chip);
    const std::vector<std::uint8_t> erased(unitSize, 0xFF);
    UnitTally tally;
    FLASH_TRY(WithFlashOps(config, port, [&](FlashOps& ops) {
        for (std::uint32_t first = range.first; first < range.end; first += unitSize) {
            FlashOps::UnitPlan plan;  // nothing to write: the unit is to be erased
            const auto size = static_cast<std::int32_t>(unitSize);
            FLASH_TRY(ops.PlanUnit(set, static_cast<std::int32_t>(first), erased.data(), size, size, chip.pageSize,
                                   nullptr, plan));
            tally.Count(plan.found);
            config.SetProgress(static_cast<std::int32_t>(first + unitSize - range.first));
            config.YieldToUi();
        }
        return kStatusOk;
    }));
    config.m_unitsErasedByPass = tally.units - tally.held;
    if (const std::string skipped = DescribeEraseSkips(tally, chip.type().eraseUnitName); !skipped.empty())
        config.Log(skipped);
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
    FLASH_TRY(WithFlashOps(config, port, [&](FlashOps& ops) {
        return ops.ReadStatus(CommandSet::Serial, status);
    }));
    guarded = ProtectedRange(chip, status);
    return kStatusOk;
}

std::uint32_t WriteStatusRegister(spartanConfig& config, std::uint8_t port, std::uint8_t value)
{
    const std::uint32_t limit = config.m_waitLimits.writeStatusMs;
    return WithFlashOps(config, port, [&](FlashOps& ops) {
        return ops.Redoable(CommandSet::Serial, limit, [&] {
            FLASH_TRY(ops.WriteStatusRegister(value));
            return ops.WaitReady(CommandSet::Serial, limit);
        });
    });
}

std::uint32_t EnsurePageLayout(spartanConfig& config, std::uint8_t port, const FlashChip& chip)
{
    if (chip.type().commandSet != CommandSet::PageBuffer)
        return kStatusOk;
    return WithFlashOps(config, port, [](FlashOps& ops) { return ops.EnsurePowerOfTwoPages(); });
}

std::uint32_t BulkErase(spartanConfig& config, std::uint8_t port)
{
    config.SetProgressRange(1);
    config.SetProgress(0);
    const std::uint32_t limit = config.m_waitLimits.bulkEraseMs;
    FLASH_TRY(WithFlashOps(config, port, [&](FlashOps& ops) {
        return ops.Redoable(CommandSet::Serial, limit, [&] {
            config.m_activity.Set(FlashActivity::Step::EraseChip, 0);
            FLASH_TRY(ops.ChipErase());
            return ops.WaitReady(CommandSet::Serial, limit, [&] { config.YieldToUi(); });
        });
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
    if (config.m_flashSequence == FlashSequence::Fast)
        return EraseUnitsNotErased(config, port, chip, range);
    return WithFlashOps(config, port, [&](FlashOps& ops) {
        return ops.EraseUnits(type.commandSet, range.first, range.end, unit,
                              [&](std::uint32_t address, bool done) {
                                  if (done) {
                                      config.SetProgress(static_cast<std::int32_t>(address + unit - range.first));
                                      config.YieldToUi();
                                  }
                              });
    });
}

std::uint32_t ProgramAt(spartanConfig& config, std::uint8_t port, const FlashChip& chip,
                        const std::uint8_t* source, std::uint32_t address, std::uint32_t length,
                        UnitKeeper* keeper)
{
    config.SetProgressRange(static_cast<std::int32_t>(length));
    config.SetProgress(0);
    // Serial flash is rewritten by sectors, page-buffer flash by pages (each
    // page write erases its page).
    const CommandSet set = chip.type().commandSet;
    const bool serial = set == CommandSet::Serial;
    const std::uint32_t unitSize = serial ? static_cast<std::uint32_t>(kSerialSectorSize) : PageSizeOf(chip);
    UnitRewrite guard(config, keeper);
    const auto report = [&](std::int32_t after) {
        const auto done = static_cast<std::uint32_t>(after);
        if (done > address) {
            config.SetProgress(static_cast<std::int32_t>(std::min(done - address, length)));
            config.YieldToUi();
        }
        guard.Progressed();
    };
    if (config.m_flashSequence == FlashSequence::Fast)
        return ProgramAtByUnits(config, port, chip, source, address, length, guard, report);
    std::vector<std::uint8_t> unit(unitSize);
    const std::uint32_t end = address + length;
    return WithFlashOps(config, port, [&](FlashOps& ops) {
        for (std::uint32_t first = address / unitSize * unitSize; first < end; first += unitSize) {
            FLASH_TRY(MergeUnit(ops, unit.data(), first, first + unitSize, source, address, length));
            const bool keeps = first < address || first + unitSize > end;
            FLASH_TRY(guard.Run(ops, first, unitSize, unit.data(), keeps, [&]() -> std::uint32_t {
                if (serial)
                    FLASH_TRY(ops.EraseUnits(set, first, first + unitSize, unitSize, [](std::uint32_t, bool) {}));
                return ops.WritePages(set, unit.data(), static_cast<std::int32_t>(first),
                                      static_cast<std::int32_t>(unitSize), chip.pageSize, serial, report);
            }));
        }
        return kStatusOk;
    });
}

std::uint32_t ReadRange(spartanConfig& config, std::uint8_t port, std::uint8_t* destination,
                        std::uint32_t address, std::uint32_t length, bool progress)
{
    return WithFlashOps(config, port, [&](FlashOps& ops) {
        return ops.Read(destination, static_cast<std::int32_t>(address),
                        static_cast<std::int32_t>(length), progress);
    });
}

std::uint32_t VerifyAt(spartanConfig& config, std::uint8_t port, std::uint32_t address,
                       std::uint32_t length)
{
    config.m_firstMismatch = -1;
    config.m_mismatchCount = 0;
    FLASH_TRY(ReadRange(config, port, config.m_readBuffer, address, length, true));
    const std::int64_t at = FirstDifference(config.m_imageBuffer, config.m_readBuffer, length);
    if (at < 0)
        return kStatusOk;
    config.m_firstMismatch = at;
    config.m_mismatchCount = CountDifferences(config.m_imageBuffer, config.m_readBuffer, length);
    return config.m_imageBuffer[at] > config.m_readBuffer[at] ? kVerifyImageGreater
                                                              : kVerifyImageSmaller;
}

} // namespace vetra
