// FlashOps' units brought up to date (fast sequence): read first, erase only
// what must be, write only the pages that differ, overlapping each page's
// transfer with the chip's work on the one before. See FlashOps.h.
#include <algorithm>
#include <deque>

#include "flash/FlashOps.h"

namespace vetra {

namespace {

// The first read command of a unit: a unit that needs an erase almost always
// shows it here, and the rest of it is not read.
constexpr FlashSize kFirstLook = 256;
// Pages written between two checks of which pages landed: each check waits
// for the chip and for every reply.
constexpr std::size_t kBatchPages = 32;
// The run of status reads between two page programs: where it starts (about
// a page's typical program time at 100 us a request: serial 0.7 ms,
// page-buffer without erase 3 ms less the next page's buffer write), and its
// bounds.
constexpr int kStartPollsSerial = 8;
constexpr int kStartPollsPageBuffer = 20;
constexpr int kMinOverlapPolls = 1;
constexpr int kMaxOverlapPolls = 64;

constexpr std::uint8_t kErased = 0xFF;

bool AllErased(const std::uint8_t* bytes, FlashSize n)
{
    return std::all_of(bytes, bytes + n, [](std::uint8_t b) { return b == kErased; });
}

// The first of n bytes that holds neither want's byte nor the erased value:
// where writing alone cannot get there.
FlashSize FirstNeedingErase(const std::uint8_t* have, const std::uint8_t* want, FlashSize n)
{
    for (FlashSize i = 0; i < n; ++i) {
        if (have[i] != want[i] && have[i] != kErased)
            return i;
    }
    return n;
}

} // namespace

Status FlashOps::ReadUnless(std::uint8_t* destination, FlashSize address, FlashSize length,
                            const std::function<bool(FlashSize)>& stop, FlashSize& read)
{
    read = 0;
    if (!linesTaken_) {
        FLASH_TRY(bus_.TakeForReading());
        linesTaken_ = true;
    }
    const FlashSize most = bus_.MaxReadCommand() > 0 ? bus_.MaxReadCommand() : length;
    while (read < length) {
        const FlashSize n = std::min(read == 0 ? std::min(kFirstLook, most) : most, length - read);
        FLASH_TRY(Redoable([&] { return ReadCommand(destination, address, read, n, -1); }));
        read += n;
        if (stop(read))
            break;
    }
    return kStatusOk;
}

FlashOps::UnitPlan FlashOps::PlanUnit(const UnitJob& job, bool guessErased)
{
    UnitPlan plan = PlanUnitOnce(job, guessErased);
    if (plan.status == kStatusOk || !bus_.FallBack(plan.status))
        return plan;
    // Whatever the lost requests started, the unit is read again.
    if (const std::uint32_t waited = WaitReady(unitLimitMs_); waited != kStatusOk) {
        plan.status = waited;
        return plan;
    }
    UnitJob unread = job;
    unread.have = nullptr;
    return PlanUnitOnce(unread, guessErased);
}

FlashOps::UnitPlan FlashOps::PlanUnitOnce(const UnitJob& job, bool guessErased)
{
    const FlashSize pageSize = part_.pageSize;
    // Named copies rather than a structured binding: C++17 lets no lambda capture one.
    const FlashSize first = job.first;
    const std::uint8_t* const want = job.want;
    const FlashSize span = job.span;
    const FlashSize care = job.care;
    const std::uint8_t* const given = job.have;
    UnitPlan plan;
    std::vector<std::uint8_t> held;
    FlashSize known = care;
    const std::uint8_t* have = given;
    if (!have) {
        held.resize(static_cast<std::size_t>(care));
        plan.status = ReadUnless(held.data(), first, care, [&](FlashSize n) {
            if (FirstNeedingErase(held.data(), want, n) < n)
                return true;
            plan.guessed = guessErased && n < care && AllErased(held.data(), n) && !AllErased(want, n);
            return plan.guessed;
        }, known);
        if (plan.status != kStatusOk)
            return plan;
        if (plan.guessed) {
            std::fill(held.begin() + known, held.end(), kErased);
            known = care;
        }
        have = held.data();
    }
    const bool erase = FirstNeedingErase(have, want, known) < known;
    if (!erase && std::equal(have, have + care, want)) {
        plan.found = UnitFound::Held;
        return plan;
    }
    for (FlashSize at = 0; at < span && at < care; at += pageSize) {
        const std::uint8_t* page = want + at;
        const FlashSize n = std::min(pageSize, care - at);
        const bool write = erase ? !AllErased(page, n) : !std::equal(page, page + n, have + at);
        if (write)
            plan.pages.push_back(first + at);
    }
    plan.found = erase ? UnitFound::Replaced : UnitFound::Erased;
    if (erase)
        plan.status = EraseUnit(first);
    return plan;
}

Status FlashOps::UpdateUnit(const UnitJob& job, UnitFound& found, const PageReport& report)
{
    const UnitPlan plan = PlanUnit(job);
    FLASH_TRY(plan.status);
    found = plan.found;
    return WritePlannedPages(job, plan, report);
}

Status FlashOps::WritePlannedPages(const UnitJob& job, const UnitPlan& plan, const PageReport& report)
{
    const Status status = WriteChangedPages(plan.pages, job.want, job.first, report);
    if (!status.Ok()) {
        if (!bus_.FallBack(status))
            return status;
        // Pages that landed are not written twice, a page cut short calls
        // for an erase: the unit is read again.
        FLASH_TRY(WaitReady(unitLimitMs_));
        UnitJob unread = job;
        unread.have = nullptr;
        const UnitPlan again = PlanUnitOnce(unread, false);
        FLASH_TRY(again.status);
        FLASH_TRY(WriteChangedPages(again.pages, job.want, job.first, report));
    }
    report(job.first + job.span);
    return kStatusOk;
}

Status FlashOps::WriteChangedPages(const std::vector<FlashSize>& pages, const std::uint8_t* data,
                                   FlashSize first, const PageReport& report)
{
    const CommandSet set = part_.set;
    const FlashSize pageSize = part_.pageSize;
    std::vector<FlashSize> again;
    // The first batch is checked before the next goes out, so that the run
    // of status reads has adapted to the chip; after it, batches go out back
    // to back, each checked once the next one is out, so that the chip and
    // the link stay busy while its replies come in.
    std::deque<SentBatch> sent;
    bool priorLanded = true;
    for (std::size_t at = 0; at < pages.size(); at += kBatchPages) {
        SentBatch& batch = sent.emplace_back();
        batch.batch = {pages.data() + at, std::min(kBatchPages, pages.size() - at)};
        batch.afterBatch = at > 0;
        FLASH_TRY(SendBatch(batch, {data, first}));
        const bool last = at + kBatchPages >= pages.size();
        if (at == 0 || sent.size() > 1) {
            const bool alone = sent.size() == 1;
            FLASH_TRY(bus_.TakeUpTo(sent.front().mark));
            FLASH_TRY(CheckBatch(sent.front(), last && alone, report, priorLanded, again));
            sent.pop_front();
        }
        if (last && !sent.empty()) {
            FLASH_TRY(bus_.TakeUpTo(sent.front().mark));
            FLASH_TRY(CheckBatch(sent.front(), true, report, priorLanded, again));
            sent.pop_front();
        }
    }
    // A serial page that did not land was ignored whole, and the chip is
    // ready now: the pages go out once more the same way, the run of status
    // reads adapted, as long as that leaves fewer behind; the rest below.
    if (set == CommandSet::Serial && !again.empty() && again.size() < pages.size())
        return WriteChangedPages(again, data, first, [](FlashSize) {});
    // Pages not known to have landed, each with the chip ready before it. A
    // serial page program either ran or was ignored: the page is written
    // again as it is. A page-buffer page may also have been programmed from a
    // buffer that still held an earlier page, so it is read first: left alone
    // when it holds its bytes, programmed without the built-in erase when
    // each byte holds its own or is erased, with it otherwise.
    std::vector<std::uint8_t> held(static_cast<std::size_t>(pageSize));
    for (const FlashSize page : again) {
        const std::uint8_t* want = data + (page - first);
        if (set == CommandSet::PageBuffer) {
            FlashSize read = 0;
            FLASH_TRY(ReadUnless(held.data(), page, pageSize, [](FlashSize) { return false; }, read));
            if (std::equal(want, want + pageSize, held.begin()))
                continue;
            if (FirstNeedingErase(held.data(), want, pageSize) == pageSize) {
                Record(FlashActivity::Step::WritePage, page);
                FLASH_TRY(Command(FlashHeader::WithAddress(kOpBufferWrite, 0, FlashHeader::Form::OpcodeThenAddress),
                                  want, pageSize));
                FLASH_TRY(Command(FlashHeader::WithAddress(kOpBufferToErasedPage, page,
                                                           FlashHeader::Form::SingleBytes)));
                FLASH_TRY(WaitReady(pageLimitMs_));
                continue;
            }
        }
        FLASH_TRY(WritePage(page, want));
        FLASH_TRY(WaitReady(pageLimitMs_));
    }
    return kStatusOk;
}

Status FlashOps::SendBatch(SentBatch& sent, FlashBytes bytesFrom)
{
    const auto [pages, n] = sent.batch;
    const CommandSet set = part_.set;
    const FlashSize pageSize = part_.pageSize;
    const bool serial = set == CommandSet::Serial;
    int& overlapPolls = overlapPolls_;
    if (overlapPolls == 0)
        overlapPolls = serial ? kStartPollsSerial : kStartPollsPageBuffer;
    const int polls = sent.polls = overlapPolls;
    // Until its reply is in, a status read counts as busy.
    const std::uint8_t notYet = serial ? kSerialStatusBusy : 0x00;
    sent.reads.assign(n * static_cast<std::size_t>(polls), notYet);
    for (std::size_t k = 0; k < n; ++k) {
        const FlashSize page = pages[k];
        const std::uint8_t* bytes = bytesFrom.At(page);
        // Page-buffer parts alternate their buffers; batches hold an even
        // number of pages, so the alternation runs on across them.
        const bool second = k % 2 == 1;
        Record(FlashActivity::Step::WritePage, page);
        config_.m_lastRun.activity.eraseStarted = true;  // the flash no longer holds what it held
        if (!serial)
            FLASH_TRY(Command(FlashHeader::WithAddress(second ? kOpBuffer2Write : kOpBufferWrite, 0,
                                                       FlashHeader::Form::OpcodeThenAddress),
                              bytes, pageSize));
        if (k > 0 || sent.afterBatch) {
            FLASH_TRY(bus_.Select());
            FLASH_TRY(bus_.Write(FlashHeader::Opcode(StatusOpcode(set)), nullptr, 0));
            for (int j = 0; j < polls; ++j)
                FLASH_TRY(bus_.Read(&sent.reads[k * polls + j], 1));
            FLASH_TRY(bus_.Deselect());
        }
        if (serial)
            FLASH_TRY(PageProgram(page, bytes, pageSize));
        else
            FLASH_TRY(Command(FlashHeader::WithAddress(second ? kOpBuffer2ToErasedPage : kOpBufferToErasedPage,
                                                       page, FlashHeader::Form::SingleBytes)));
    }
    sent.mark = bus_.SentMark();
    return kStatusOk;
}

Status FlashOps::CheckBatch(const SentBatch& sent, bool waitAlways, const PageReport& report,
                            bool& priorLanded, std::vector<FlashSize>& again)
{
    const auto [pages, n] = sent.batch;
    const CommandSet set = part_.set;
    const bool serial = set == CommandSet::Serial;
    const int polls = sent.polls;
    // A page landed when the last status read before its program said ready
    // (the first of the first batch: the chip was ready before it).
    std::vector<bool> landed(n, true);
    bool late = false;
    int spare = polls;  // the fewest status reads that came after the chip was ready
    for (std::size_t k = sent.afterBatch ? 0 : 1; k < n; ++k) {
        const std::uint8_t* run = &sent.reads[k * polls];
        const int firstReady = static_cast<int>(
            std::find_if(run, run + polls, [&](std::uint8_t s) { return StatusSaysReady(set, s); }) - run);
        if (firstReady == polls) {
            landed[k] = false;
            late = true;
        } else {
            spare = std::min(spare, polls - 1 - firstReady);
        }
    }
    for (std::size_t k = 0; k < n; ++k) {
        const bool before = k > 0 ? landed[k - 1] : priorLanded;
        if (!landed[k] || (!serial && !before))
            again.push_back(pages[k]);
    }
    priorLanded = landed[n - 1];
    int& overlapPolls = overlapPolls_;
    if (late)
        overlapPolls = std::min(kMaxOverlapPolls, std::max(overlapPolls, polls + polls / 2 + 1));
    else if (n > 1 && spare >= 2 && overlapPolls == polls)
        overlapPolls = std::max(kMinOverlapPolls, polls - spare / 2);
    if (late || waitAlways) {
        // Every request in and answered first, so that the wait's bound runs
        // from the last program's start, not from a queue a slow host or
        // board has not worked off yet. A chip that never gets ready is
        // reported at the batch's first page.
        FLASH_TRY(bus_.Drain());
        Record(FlashActivity::Step::WritePage, pages[0]);
        FLASH_TRY(WaitReady(pageLimitMs_));
    }
    // The progress counts the batch once the board has taken every request of
    // it, never requests still in flight.
    report(pages[n - 1] + part_.pageSize);
    return kStatusOk;
}

} // namespace vetra
