// The flash commands of both command sets, and the work every flash command
// of the tools is made of, written once over a flash bus (flash/FlashBus.h):
// the configurator's primitives and the dialog's procedures (over CompatBus),
// vetra-flash's program, verify, dump, erase, --offset, unprotect and detect
// (over the bus of m_link.sequence) all come here.
//
// A FlashOps is made for one chip (FlashPart: its command set, page and
// erase unit), fixed for its life, and so are the bounds of its waits. What
// is read before the chip is known, its identification and either command
// set's status byte, is in flash/FlashQuery.h.
//
//   commands  one flash command each (status, write enable, page program,
//             sector / block / chip erase, buffer write and buffer to page,
//             the page-size switch, write status); none waits
//   Read      a read-back in pieces of 32, the lines taken for reading first
//   WaitReady the bounded wait for the chip (flash/FlashWait.h), polling as
//             the bus does it
//   units     an erase unit erased and waited for; pages written and waited
//             for; runs of them with the caller's progress
//   updates   (fast sequence) a unit read first and brought to what it should
//             hold with as little as the chip needs: left alone when it holds
//             it, not erased when it is erased where it differs, only the
//             pages that differ written, each page's transfer overlapped with
//             the chip's work on the one before (UpdateUnit)
//
// Every step records what it does in the configurator's m_lastRun.activity. The first
// step that fails ends the work with its status, with one exception: when a
// reply is lost with requests in flight and the bus falls back to one request
// at a time (FlashBus::FallBack), the unit in progress is done again from its
// start once the chip is ready: an erase unit erased again, a page-buffer page
// written again, a serial page's sector erased and its pages written again
// (only where the pages being written cover that sector from its start), a
// piece of a read-back, the identification or a status byte read again.
// Nothing else is ever retried.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "board/spartanConfig.h"
#include "flash/FlashBus.h"
#include "flash/FlashChips.h"
#include "flash/FlashOpcodes.h"
#include "flash/FlashQuery.h"
#include "flash/FlashSize.h"
#include "flash/FlashStep.h"
#include "flash/FlashWait.h"

namespace vetra {

// Bytes laid out as the flash is from address first: the byte for address a
// is data[a - first].
struct FlashBytes
{
    const std::uint8_t* data = nullptr;
    FlashSize first = 0;

    const std::uint8_t* At(FlashSize address) const { return data + (address - first); }
};

// Whole pages of the part from address on, until length bytes are covered.
struct PageSpan
{
    FlashSize address = 0;
    FlashSize length = 0;
};

// The chip a FlashOps works on, fixed for its life: its command set, the
// bytes of one page write and of one erase unit (a serial part's 64 KiB
// sector, a page-buffer part's block). The default, a serial part, also
// serves work that only reads: a read-back is the same on every part.
struct FlashPart
{
    CommandSet set = CommandSet::Serial;
    FlashSize pageSize = kSerialPageSize;
    FlashSize unitSize = kSerialSectorSize;
};

// The part of a listed chip's row.
FlashPart PartOf(const FlashChip& chip);
// A command set's part as the configurator's geometry gives it: serial
// flash's 256-byte pages and 64 KiB sectors; page-buffer flash's m_pageSize
// and m_eraseBlockSize (which UseFlashChip fills from the part's row).
FlashPart ConfiguredPart(const spartanConfig& config, CommandSet set);

class FlashOps
{
public:
    // The waits' bounds are taken from the configurator's m_link.waitLimits here.
    FlashOps(spartanConfig& config, FlashBus& bus, const FlashPart& part);

    FlashBus& bus() { return bus_; }
    const FlashPart& part() const { return part_; }

    // ---- One flash command each; none waits for the chip ----
    Status ReadStatus(std::uint8_t& status);  // the part's status byte, once
    Status WriteEnable();                      // 0x06
    // Serial flash, each after a write enable. The address goes out in the
    // form m_flashType's row gives it.
    Status PageProgram(FlashSize address, const std::uint8_t* data, FlashSize length);
    Status SectorErase(FlashSize address);
    Status ChipErase();
    Status WriteStatusRegister(std::uint8_t value);
    // Page-buffer flash.
    Status BlockErase(FlashSize address);
    Status BufferWrite(FlashSize offset, const std::uint8_t* data, FlashSize length);
    Status BufferToPage(FlashSize address);
    // 0 when the chip uses power-of-two pages; otherwise switches it (which
    // takes effect after a power cycle) and returns kStatusUnknownFlash, or
    // the status read's failure.
    Status EnsurePowerOfTwoPages();

    // length bytes from address into destination, in pieces of 32. With
    // progress: SetProgressRange(length), then after each piece
    // SetProgress(32 x pieces so far) and YieldToUi.
    Status Read(std::uint8_t* destination, FlashSize address, FlashSize length,
                bool progress);

    // ---- Waiting for the chip ----
    // Until the part's status byte says ready, bounded by limitMs
    // (WaitUntilReady); reportPoll() runs before every status byte.
    template <typename Report>
    Status WaitReady(std::uint32_t limitMs, Report reportPoll);
    Status WaitReady(std::uint32_t limitMs)
    {
        return WaitReady(limitMs, [] {});
    }

    // ---- Units ----
    // One erase unit and the wait for it.
    Status EraseUnit(FlashSize address);
    // The erase units from first up to end, each redone after a fall-back;
    // report(address, done) before (done false) and after (done true) each.
    template <typename Report>
    Status EraseUnits(FlashSize first, FlashSize end, Report report);
    // The pages of span from source (the bytes for span.address on), each
    // waited for; report(end of the page) before every status poll.
    // skipErased: a page of all 0xFF is not written (serial flash just
    // erased), only reported once.
    template <typename Report>
    Status WritePages(const std::uint8_t* source, const PageSpan& span, bool skipErased,
                      Report report);

    // work(); when it fails and the bus falls back to one request at a time,
    // the chip is waited for (up to busyLimitMs, whatever the lost requests
    // started; 0: work that starts nothing in the chip) and work() runs
    // again. Returns the last status.
    template <typename Work>
    Status Redoable(std::uint32_t busyLimitMs, Work work);
    // The same for work that starts nothing in the chip (a read).
    template <typename Work>
    Status Redoable(Work work)
    {
        return RedoneAfterFallBack(bus_, work);
    }

    // The longest a unit may keep the chip busy: the wait before a redo.
    std::uint32_t UnitBusyLimit() const { return unitLimitMs_; }

    // ---- Units brought up to date (fast sequence) ----
    // What UpdateUnit found in a unit.
    enum class UnitFound
    {
        Held,      // it held what it should: neither erased nor written
        Erased,    // erased wherever it differed: written without an erase
        Replaced,  // erased and written
    };
    using PageReport = std::function<void(FlashSize end)>;
    // A unit's job: bring the erase unit at first to hold want[0, span) (span
    // whole pages), of which only the first `care` bytes matter (past them,
    // the last page's bytes are written as they are but nothing is erased or
    // written for them). have: what the unit holds, already read, or nullptr:
    // then it is read here.
    struct UnitJob
    {
        FlashSize first = 0;
        const std::uint8_t* want = nullptr;
        FlashSize span = 0;
        FlashSize care = 0;
        const std::uint8_t* have = nullptr;
    };
    // A unit looked at and made ready for its pages: what it held, and the
    // pages still to write; status: the looking's (kStatusOk, or the failure
    // that ended it).
    struct UnitPlan
    {
        Status status = kStatusOk;
        UnitFound found = UnitFound::Replaced;
        std::vector<FlashSize> pages;
        bool guessed = false;  // found Erased on its first bytes alone (guessErased)
    };
    // The first half of a unit's job. The read of a unit not yet read stops
    // at the first byte that calls for an erase. A unit holding want is left
    // alone (that read verified it). Otherwise it is erased unless each of
    // its bytes holds want's or is erased, and the plan lists the pages that
    // differ from what it then holds. After a fall-back it is read and planned
    // again. guessErased: a unit whose first bytes read are erased where
    // want's are not is taken for erased throughout without reading the rest
    // (a flash fresh from the factory, the space past an earlier, shorter
    // image); the caller reads it back after writing and brings it up to date
    // where the guess was wrong.
    [[nodiscard]] UnitPlan PlanUnit(const UnitJob& job, bool guessErased = false);
    // Both halves: PlanUnit, then its pages written (WriteChangedPages);
    // report(end of the page) as pages are done, and the end of the unit. After
    // a fall-back the unit is done again from its read.
    Status UpdateUnit(const UnitJob& job, UnitFound& found, const PageReport& report);
    // The planned pages of a unit written; after a fall-back the unit is
    // brought up to date from its read again (UpdateUnit).
    Status WritePlannedPages(const UnitJob& job, const UnitPlan& plan,
                             const PageReport& report);
    // The listed pages (addresses, ascending), each from data + (page - first).
    // The chip is kept busy: each page's requests go out right behind a run of
    // status reads while the page before programs. A serial part takes nothing
    // but its status read while busy, so its next write enable and page
    // program land once the runs of status reads cover the program time; a
    // page-buffer part takes the next page into its other buffer while one
    // buffer programs, then programs it without the built-in erase. A page is
    // known programmed when the status read just before its program command
    // said ready; the others are written again the plain way, as are on a
    // page-buffer part the pages after them (their buffer write may have come
    // while the buffer was still in use). The run of status reads adapts to
    // what the replies show. The pages go in batches, the first checked
    // before the next goes out, the others back to back, each checked once
    // the next is out; the chip is waited for after a batch with a page that
    // came late and after the last. A serial part's late pages go out once
    // more the batched way while that leaves fewer late.
    Status WriteChangedPages(const std::vector<FlashSize>& pages, const std::uint8_t* data,
                             FlashSize first, const PageReport& report);

private:
    // length bytes from address into destination, the lines taken for reading
    // once per FlashOps; stop(bytes read so far) ends the read early after a
    // command. Returns the bytes read in `read`.
    Status ReadUnless(std::uint8_t* destination, FlashSize address, FlashSize length,
                      const std::function<bool(FlashSize)>& stop, FlashSize& read);
    UnitPlan PlanUnitOnce(const UnitJob& job, bool guessErased);
    struct PageList
    {
        const FlashSize* pages = nullptr;
        std::size_t n = 0;
    };
    // A batch of pages whose requests are out, its status reads still coming.
    struct SentBatch
    {
        PageList batch;
        bool afterBatch = false;  // a batch went just before it: its first page waits on status reads too
        int polls = 0;            // status reads before each page
        std::vector<std::uint8_t> reads;
        std::uint64_t mark = 0;   // the bus's mark after its last request
    };
    // The batch's pages written with the chip kept busy, none waited for.
    Status SendBatch(SentBatch& sent, FlashBytes bytes);
    // Once its replies are in: the pages not known to have landed go to
    // again (priorLanded: whether the page before the batch landed; on
    // return, its last page), the run of status reads adapts, and the chip is
    // waited for when a page came late or waitAlways; then report(end of its
    // last page).
    Status CheckBatch(const SentBatch& sent, bool waitAlways, const PageReport& report,
                      bool& priorLanded, std::vector<FlashSize>& again);

    Status Command(const FlashHeader& header, const std::uint8_t* data = nullptr,
                   FlashSize length = 0);
    Status ReadCommand(std::uint8_t* destination, FlashSize address,
                       FlashSize offset, FlashSize length, FlashSize progressRange);
    // One page of the part from data, not waited for.
    Status WritePage(FlashSize address, const std::uint8_t* data);
    FlashHeader::Form AddressForm(bool eraseCommand) const;
    // The step and its address recorded in the configurator's m_lastRun.activity.
    void Record(FlashActivity::Step step, FlashSize address) { config_.m_lastRun.activity.Set(step, ToInt32(address)); }

    spartanConfig& config_;
    FlashBus& bus_;
    const FlashPart part_;
    const std::uint32_t pageLimitMs_;  // the bound on one page's program
    const std::uint32_t unitLimitMs_;  // the bound on one erase unit's erase
    bool linesTaken_ = false;  // ReadUnless took the lines for reading
    int overlapPolls_ = 0;     // status reads between two page programs (0: not yet set)
};

// ---- Templates ----

template <typename Report>
Status FlashOps::WaitReady(std::uint32_t limitMs, Report reportPoll)
{
    const CommandSet set = part_.set;
    std::uint32_t* waited = &config_.m_lastRun.activity.waitedMs;
    if (!bus_.PollsWhileSelected()) {
        return WaitUntilReady(limitMs, [&](bool& ready) {
            reportPoll();
            std::uint8_t status = 0;
            const std::uint32_t read = ReadStatus(status);
            ready = StatusSaysReady(set, status);
            return read;
        }, waited);
    }
    FLASH_TRY(bus_.Select());
    FLASH_TRY(bus_.Write(FlashHeader::Opcode(StatusOpcode(set)), nullptr, 0));
    const std::uint32_t result = WaitUntilReady(limitMs, [&](bool& ready) {
        reportPoll();
        std::uint8_t status = 0;
        const std::uint32_t read = bus_.ReadNow(&status, 1);
        ready = StatusSaysReady(set, status);
        return read;
    }, waited);
    if (result != kStatusOk && result != kStatusTimeout)
        return result;
    // A wait that gave up releases the chip too.
    FLASH_TRY(bus_.Deselect());
    return result;
}

template <typename Work>
Status FlashOps::Redoable(std::uint32_t busyLimitMs, Work work)
{
    const Status status = work();
    if (status.Ok() || !bus_.FallBack(status))
        return status;
    if (busyLimitMs > 0)
        FLASH_TRY(WaitReady(busyLimitMs));
    return work();
}

template <typename Report>
Status FlashOps::EraseUnits(FlashSize first, FlashSize end, Report report)
{
    for (FlashSize address = first; address < end; address += part_.unitSize) {
        report(address, false);
        FLASH_TRY(Redoable(unitLimitMs_, [&] { return EraseUnit(address); }));
        report(address, true);
    }
    return kStatusOk;
}

template <typename Report>
Status FlashOps::WritePages(const std::uint8_t* source, const PageSpan& span, bool skipErased,
                            Report report)
{
    // Named copies rather than a structured binding: C++17 lets no lambda capture one.
    const FlashSize address = span.address;
    const FlashSize length = span.length;
    const FlashSize pageSize = part_.pageSize;
    const FlashSize end = address + length;
    const auto writeOne = [&](FlashSize page) -> Status {
        const std::uint8_t* data = source + (page - address);
        const FlashSize after = page + pageSize;
        if (skipErased && std::all_of(data, data + pageSize, [](std::uint8_t b) { return b == 0xFF; })) {
            report(after);
            return kStatusOk;
        }
        FLASH_TRY(WritePage(page, data));
        return WaitReady(pageLimitMs_, [&] { report(after); });
    };
    for (FlashSize page = address; page < end; page += pageSize) {
        const Status status = writeOne(page);
        if (status.Ok())
            continue;
        // A serial page can be written again only after its sector is erased,
        // and only when this run writes that sector from its start.
        const FlashSize sector = page / kSerialSectorSize * kSerialSectorSize;
        const bool serial = part_.set == CommandSet::Serial;
        if ((serial && sector < address) || !bus_.FallBack(status))
            return status;
        FLASH_TRY(WaitReady(unitLimitMs_));
        if (serial) {
            FLASH_TRY(EraseUnit(sector));
            for (FlashSize again = sector; again < page; again += pageSize)
                FLASH_TRY(writeOne(again));
        }
        FLASH_TRY(writeOne(page));
    }
    return kStatusOk;
}

// work(ops) for part over a bus of the configurator's m_link.sequence for
// port, and every reply in at the end.
template <typename Work>
Status WithFlashOps(spartanConfig& config, std::uint8_t port, const FlashPart& part, Work work)
{
    return WithFlashBus(config, port, [&](FlashBus& bus) {
        FlashOps ops(config, bus, part);
        return work(ops);
    });
}

} // namespace vetra
