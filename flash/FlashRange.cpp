// Flash work on a part of the array: ranges, writes at an address, protection.
#include "flash/FlashRange.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "flash/FlashOps.h"
#include "flash/FlashSize.h"
#include "flash/ImageSet.h"
#include "flash/FlashStep.h"
#include "flash/FlashVerify.h"
#include "flash/UnitTally.h"

namespace vetra {

namespace {

// Reads, erases, rewrites and compares address ranges of a flash chip, working in whole erase
// units or pages and putting back the bytes around an image. Flash access goes through
// WithFlashOps, which hands a FlashOps to a lambda; FLASH_TRY passes a failing status up and ends
// the work there. ProgramAt and EraseRange branch on m_flashSequence: the fast branch compares a
// unit with its wanted content first and skips what already matches, the other rewrites without
// that check. In ProgramAt one UnitRewrite guards the units in turn and also listens to the
// progress reports. Neither function calls EnsurePageLayout, so the caller runs it beforehand for
// a page-buffer part.
constexpr std::uint32_t kVerifyImageGreater = 1;
constexpr std::uint32_t kVerifyImageSmaller = 0xFFFFFFFF;  // -1

// The bytes of the gaps (the stretches of [first, first + unit size) that no
// image covers), already read into unit (which stands for first..), read
// again until two reads in a row agree, the latest left in unit: a byte read
// wrong once (the packets carry no checksum) is not written back as read.
// kStatusKeptBytesUnsteady when no two agree.
Status ConfirmKept(FlashOps& ops, std::uint8_t* unit, std::uint32_t first,
                   const std::vector<FlashRange>& gaps)
{
    std::vector<std::uint8_t> again;
    for (const FlashRange& gap : gaps) {
        again.resize(gap.size());
        std::uint8_t* held = unit + (gap.first - first);
        for (int reads = 1;; ++reads) {
            if (reads == kKeptReadsAtMost)
                return kStatusKeptBytesUnsteady;
            FLASH_TRY(ops.Read(again.data(), gap.first, gap.size(), false));
            if (std::equal(again.begin(), again.end(), held))
                break;
            std::copy(again.begin(), again.end(), held);
        }
    }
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
        // heldStop_ is set only while Run holds a stop back, and Run gets that far only with a
        // keeper, so keeper_ is not null here. Outside that time a report does nothing.
        if (heldStop_ && *heldStop_ && !toldFinishing_) {
            toldFinishing_ = true;
            keeper_->FinishingBeforeStop(first_, size_);
        }
    }

    // Brings the unit [first, first + size) to content by rewrite(); keeps
    // applies when the unit holds bytes outside the image.
    template <typename Rewrite>
    Status Run(FlashOps& ops, std::uint32_t first, std::uint32_t size, const std::uint8_t* content,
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
        heldStop_ = config_.m_link.stopFlag;
        config_.m_link.stopFlag = nullptr;
        const std::uint32_t erasesBefore = config_.m_lastRun.activity.erasesSent;
        Status status = rewrite();
        if (status == kStatusOk) {
            readBack_.resize(size);
            status = ops.Read(readBack_.data(), first, size, false);
            if (status == kStatusOk && !std::equal(readBack_.begin(), readBack_.end(), content))
                status = kStatusUnitNotRestored;
            if (status == kStatusOk)
                keeper_->Release(first);
        }
        if (status != kStatusOk)
            keeper_->Unfinished(first, config_.m_lastRun.activity.erasesSent != erasesBefore);
        config_.m_link.stopFlag = heldStop_;
        heldStop_ = nullptr;
        return status;
    }

private:
    spartanConfig& config_;
    UnitKeeper* keeper_;
    decltype(spartanConfig::m_link.stopFlag) heldStop_ = nullptr;
    std::uint32_t first_ = 0;
    std::uint32_t size_ = 0;
    bool toldFinishing_ = false;
    std::vector<std::uint8_t> readBack_;
};

// Bytes to write at an address: one image, or one of a set.
struct Span
{
    std::uint32_t address;
    const std::uint8_t* data;
    std::uint32_t length;

    std::uint32_t end() const { return address + length; }
};

// The spans' bytes that fall in [first, end) copied into unit (which stands
// for first..end); returns the stretches of it that no span covers.
std::vector<FlashRange> Overlay(const std::vector<Span>& spans, std::uint32_t first, std::uint32_t end,
                                std::uint8_t* unit)
{
    std::vector<FlashRange> gaps;
    std::uint32_t covered = first;  // spans are in address order and apart
    for (const Span& span : spans) {
        const std::uint32_t from = std::max(first, span.address), to = std::min(end, span.end());
        if (from >= to)
            continue;
        if (from > covered)
            gaps.push_back({covered, from});
        std::copy(span.data + (from - span.address), span.data + (to - span.address), unit + (from - first));
        covered = to;
    }
    if (covered < end)
        gaps.push_back({covered, end});
    return gaps;
}

// The units of unitSize the spans touch, each once, ascending.
std::vector<std::uint32_t> UnitsUnder(const std::vector<Span>& spans, std::uint32_t unitSize)
{
    std::vector<std::uint32_t> units;
    for (const Span& span : spans) {
        for (std::uint64_t first = span.address / unitSize * std::uint64_t(unitSize); first < span.end();
             first += unitSize) {
            if (units.empty() || units.back() < first)
                units.push_back(static_cast<std::uint32_t>(first));
        }
    }
    return units;
}

// The spans written in one pass: each unit they touch read where no span
// covers it, erased and written once with every span's bytes in it. On the
// fast sequence each unit is read whole, the spans laid over what it holds,
// and brought to that (FlashOps::UpdateUnit: left alone when it holds it
// already, not erased when it is erased where it differs, only the pages that
// differ written). Progress: the spans' bytes written.
Status ProgramSpans(spartanConfig& config, std::uint8_t port, const FlashChip& chip,
                    const std::vector<Span>& spans, UnitKeeper* keeper)
{
    FlashSize total = 0;
    for (const Span& span : spans)
        total += span.length;
    config.SetProgressRange(ToInt32(total));
    config.SetProgress(0);
    UnitRewrite guard(config, keeper);
    const auto report = [&](FlashSize done) {
        FlashSize bytes = 0;
        for (const Span& span : spans)
            bytes += done <= span.address ? 0 : std::min<FlashSize>(done - span.address, span.length);
        if (bytes > 0) {
            config.SetProgress(ToInt32(bytes));
            config.YieldToUi();
        }
        guard.Progressed();
    };
    const FlashPart part = PartOf(chip);
    const bool serial = part.set == CommandSet::Serial;
    if (config.m_link.sequence == FlashSequence::Fast) {
        const std::uint32_t unitSize = EraseUnitSize(chip);
        std::vector<std::uint8_t> have(unitSize), want(unitSize);
        UnitTally tally;
        FLASH_TRY(WithFlashOps(config, port, part, [&](FlashOps& ops) -> Status {
            for (const std::uint32_t first : UnitsUnder(spans, unitSize)) {
                FLASH_TRY(ops.Read(have.data(), first, unitSize, false));
                want = have;
                const std::vector<FlashRange> gaps = Overlay(spans, first, first + unitSize, want.data());
                FLASH_TRY(ConfirmKept(ops, have.data(), first, gaps));
                for (const FlashRange& gap : gaps)
                    std::copy(have.begin() + (gap.first - first), have.begin() + (gap.end - first),
                              want.begin() + (gap.first - first));
                const bool covered = gaps.empty();
                FlashOps::UnitFound found = FlashOps::UnitFound::Replaced;
                // Bytes outside the images that the update may erase: kept first.
                const bool keeps = !covered && have != want;
                FLASH_TRY(guard.Run(ops, first, unitSize, want.data(), keeps, [&] {
                    return ops.UpdateUnit({first, want.data(), unitSize, unitSize, have.data()}, found, report);
                }));
                tally.Count(found);
            }
            return kStatusOk;
        }));
        if (const std::string skipped = DescribeWriteSkips(tally, chip.type().eraseUnitName); !skipped.empty())
            config.Log(skipped);
        return kStatusOk;
    }
    // Serial flash is rewritten by sectors, page-buffer flash by pages (each
    // page write erases its page).
    const std::uint32_t unitSize = serial ? EraseUnitSize(chip) : PageSizeOf(chip);
    std::vector<std::uint8_t> unit(unitSize);
    return WithFlashOps(config, port, part, [&](FlashOps& ops) -> Status {
        for (const std::uint32_t first : UnitsUnder(spans, unitSize)) {
            const std::vector<FlashRange> gaps = Overlay(spans, first, first + unitSize, unit.data());
            for (const FlashRange& gap : gaps)
                FLASH_TRY(ops.Read(unit.data() + (gap.first - first), gap.first, gap.size(), false));
            FLASH_TRY(ConfirmKept(ops, unit.data(), first, gaps));
            FLASH_TRY(guard.Run(ops, first, unitSize, unit.data(), !gaps.empty(), [&]() -> Status {
                if (serial)
                    FLASH_TRY(ops.EraseUnits(first, first + unitSize, [](FlashSize, bool) {}));
                return ops.WritePages(unit.data(), {first, unitSize}, serial, report);
            }));
        }
        return kStatusOk;
    });
}

// EraseRange unit by unit on the fast sequence: a unit already erased (read
// first, the read stopping at its first byte that is not) is not erased.
Status EraseUnitsNotErased(spartanConfig& config, std::uint8_t port, const FlashChip& chip,
                           FlashRange range)
{
    const std::uint32_t unitSize = EraseUnitSize(chip);
    const std::vector<std::uint8_t> erased(unitSize, 0xFF);
    UnitTally tally;
    FLASH_TRY(WithFlashOps(config, port, PartOf(chip), [&](FlashOps& ops) -> Status {
        for (std::uint32_t first = range.first; first < range.end; first += unitSize) {
            // Nothing to write: the unit is to be erased.
            const FlashOps::UnitPlan plan = ops.PlanUnit({first, erased.data(), unitSize, unitSize, nullptr});
            FLASH_TRY(plan.status);
            tally.Count(plan.found);
            config.SetProgress(ToInt32(first + unitSize - range.first));
            config.YieldToUi();
        }
        return kStatusOk;
    }));
    config.ErasePassEnds(tally.units - tally.held);
    if (const std::string skipped = DescribeEraseSkips(tally, chip.type().eraseUnitName); !skipped.empty())
        config.Log(skipped);
    return kStatusOk;
}

} // namespace

// Other functions here divide by this result, so eraseBlockSize must not be zero for a part
// outside the Serial command set.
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

// With 0x10000-byte units, 0x12345..0x20001 becomes 0x10000..0x30000. An empty range that lies
// inside a unit comes out as that whole unit, so test for empty before calling.
FlashRange RoundOutToEraseUnits(const FlashChip& chip, FlashRange range)
{
    const std::uint32_t unit = EraseUnitSize(chip);
    FlashRange out;
    out.first = std::min(range.first / unit * unit, chip.capacity);
    // Computed in 64 bits because adding unit - 1 to an end near the top of the 32-bit range would
    // wrap to a small number; the clip to capacity then makes it fit again.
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
        // Rounds up to the next 64 KiB boundary above imageSize: 0x12345 gives 0x20000. An exact
        // multiple takes one sector more, so 0x20000 gives 0x30000, and size 0 still gives one
        // sector.
        return {0, std::min<std::uint32_t>((imageSize | 0xFFFF) + 1, chip.capacity)};
    case EraseScope::BlockPass:
        // Covers every erase block whatever the image size, and is not clipped to capacity as the
        // other two cases are.
        return {0, static_cast<std::uint32_t>(chip.eraseBlockCount * chip.eraseBlockSize)};
    }
    // Reached only for a value that no case names; the result is an empty range.
    return {};
}

FlashRange ProtectedRange(const FlashChip& chip, std::uint8_t status)
{
    // Level 0 has to leave before the shift below, since level - 1 would wrap around as an
    // unsigned number.
    const unsigned level = (status & kSerialStatusBlockProtect) >> 2;
    if (!chip.type().blockProtect || level == 0)
        return {};
    // Each level doubles the guarded size. Level 3 gives 64 KiB << 2, or 256 KiB, which on a 2 MiB
    // part is 0x1C0000..0x200000; from level 6 on the whole of such a part is guarded.
    const std::uint64_t guarded = std::uint64_t(kSerialSectorSize) << (level - 1);
    const std::uint32_t size = static_cast<std::uint32_t>(std::min<std::uint64_t>(guarded, chip.capacity));
    return {chip.capacity - size, chip.capacity};
}

Status ReadProtection(spartanConfig& config, std::uint8_t port, const FlashChip& chip,
                      std::uint8_t& status, FlashRange& guarded)
{
    status = 0;
    guarded = {};
    if (!chip.type().blockProtect)
        return kStatusOk;
    FLASH_TRY(WithFlashOps(config, port, PartOf(chip), [&](FlashOps& ops) { return ops.ReadStatus(status); }));
    guarded = ProtectedRange(chip, status);
    return kStatusOk;
}

Status WriteStatusRegister(spartanConfig& config, std::uint8_t port, std::uint8_t value)
{
    const std::uint32_t limit = config.m_link.waitLimits.writeStatusMs;
    return WithFlashOps(config, port, ConfiguredPart(config, CommandSet::Serial), [&](FlashOps& ops) {
        return ops.Redoable(limit, [&] {
            FLASH_TRY(ops.WriteStatusRegister(value));
            return ops.WaitReady(limit);
        });
    });
}

Status EnsurePageLayout(spartanConfig& config, std::uint8_t port, const FlashChip& chip)
{
    if (chip.type().commandSet != CommandSet::PageBuffer)
        return kStatusOk;
    return WithFlashOps(config, port, PartOf(chip), [](FlashOps& ops) { return ops.EnsurePowerOfTwoPages(); });
}

Status BulkErase(spartanConfig& config, std::uint8_t port)
{
    config.SetProgressRange(1);
    config.SetProgress(0);
    const std::uint32_t limit = config.m_link.waitLimits.bulkEraseMs;
    FLASH_TRY(WithFlashOps(config, port, ConfiguredPart(config, CommandSet::Serial), [&](FlashOps& ops) {
        return ops.Redoable(limit, [&] {
            config.m_lastRun.activity.Set(FlashActivity::Step::EraseChip, 0);
            FLASH_TRY(ops.ChipErase());
            return ops.WaitReady(limit, [&] { config.YieldToUi(); });
        });
    }));
    config.SetProgress(1);
    return kStatusOk;
}

Status EraseRange(spartanConfig& config, std::uint8_t port, const FlashChip& chip,
                  FlashRange range)
{
    const FlashType& type = chip.type();
    if (type.bulkErase && range.first == 0 && range.end == chip.capacity)
        return BulkErase(config, port);
    const std::uint32_t unit = EraseUnitSize(chip);
    config.SetProgressRange(ToInt32(range.size()));
    config.SetProgress(0);
    if (config.m_link.sequence == FlashSequence::Fast)
        return EraseUnitsNotErased(config, port, chip, range);
    return WithFlashOps(config, port, PartOf(chip), [&](FlashOps& ops) {
        return ops.EraseUnits(range.first, range.end, [&](FlashSize address, bool done) {
            if (done) {
                config.SetProgress(ToInt32(address + unit - range.first));
                config.YieldToUi();
            }
        });
    });
}

Status ProgramAt(spartanConfig& config, std::uint8_t port, const FlashChip& chip,
                 const std::uint8_t* source, std::uint32_t address, std::uint32_t length,
                 UnitKeeper* keeper)
{
    return ProgramSpans(config, port, chip, {Span{address, source, length}}, keeper);
}

Status ProgramImages(spartanConfig& config, std::uint8_t port, const FlashChip& chip,
                     const ImageSet& images, UnitKeeper* keeper)
{
    std::vector<Span> spans;
    for (const std::size_t index : ByAddress(images)) {
        const FlashImage& image = images[index];
        if (!image.bytes.empty())
            spans.push_back({image.address, image.bytes.data(), static_cast<std::uint32_t>(image.bytes.size())});
    }
    return ProgramSpans(config, port, chip, spans, keeper);
}

Status ReadRange(spartanConfig& config, std::uint8_t port, std::uint8_t* destination,
                 std::uint32_t address, std::uint32_t length, bool progress)
{
    return WithFlashOps(config, port, FlashPart{}, [&](FlashOps& ops) {
        return ops.Read(destination, address, length, progress);
    });
}

Status VerifyAt(spartanConfig& config, std::uint8_t port, std::uint32_t address,
                std::uint32_t length)
{
    config.m_lastRun.firstMismatch = -1;
    config.m_lastRun.mismatchCount = 0;
    FLASH_TRY(ReadRange(config, port, config.m_readBuffer, address, length, true));
    const std::int64_t at = FirstDifference(config.m_imageBuffer, config.m_readBuffer, length);
    if (at < 0)
        return kStatusOk;
    config.m_lastRun.firstMismatch = at;
    config.m_lastRun.mismatchCount = CountDifferences(config.m_imageBuffer, config.m_readBuffer, length);
    return config.m_imageBuffer[at] > config.m_readBuffer[at] ? kVerifyImageGreater
                                                              : kVerifyImageSmaller;
}

Status VerifyImages(spartanConfig& config, std::uint8_t port, const ImageSet& images,
                    std::size_t& mismatched)
{
    constexpr std::uint32_t kPiece = 0x10000;
    config.m_lastRun.firstMismatch = -1;
    config.m_lastRun.mismatchCount = 0;
    mismatched = images.size();
    const std::uint64_t total = ImageSetBytes(images);
    config.SetProgressRange(ToInt32(total));
    config.SetProgress(0);
    std::vector<std::uint8_t> held;
    std::uint64_t done = 0;
    std::uint32_t compared = kStatusOk;
    FLASH_TRY(WithFlashOps(config, port, FlashPart{}, [&](FlashOps& ops) -> Status {
        for (const std::size_t index : ByAddress(images)) {
            const FlashImage& image = images[index];
            const auto length = static_cast<std::uint32_t>(image.bytes.size());
            held.resize(length);
            for (std::uint32_t at = 0; at < length; at += kPiece) {
                const std::uint32_t n = std::min(kPiece, length - at);
                FLASH_TRY(ops.Read(held.data() + at, FlashSize{image.address} + at, n, false));
                done += n;
                config.SetProgress(ToInt32(done));
                config.YieldToUi();
            }
            const std::int64_t at = FirstDifference(image.bytes.data(), held.data(), length);
            if (at < 0)
                continue;
            mismatched = index;
            config.m_lastRun.firstMismatch = at;
            config.m_lastRun.mismatchCount = CountDifferences(image.bytes.data(), held.data(), length);
            // The image and its read-back where VerifyAt leaves them, for the
            // words that name the differing bytes (no part holds more).
            const std::uint32_t kept = std::min(length, kImageBufferSize);
            std::copy(image.bytes.begin(), image.bytes.begin() + kept, config.m_imageBuffer);
            std::copy(held.begin(), held.begin() + kept, config.m_readBuffer);
            config.m_imageSize = kept;
            compared = image.bytes[at] > held[at] ? kVerifyImageGreater : kVerifyImageSmaller;
            break;
        }
        return kStatusOk;
    }));
    return compared;
}

} // namespace vetra
