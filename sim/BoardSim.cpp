// BoardSim: the pty, the serving loop (framing, requests in flight, faults,
// trace) and the lock that lets a test look at the board while the loop
// serves it. When requests are carried out and answered is RequestQueue's.
#include "sim/BoardSim.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "sim/Board.h"
#include "sim/EventLog.h"
#include "sim/FlashChip.h"
#include "sim/Protocol.h"
#include "sim/Pty.h"
#include "sim/RequestQueue.h"
#include "sim/ServingPriority.h"
#include "sim/Trace.h"

namespace vetra::sim {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Silence that ends an incomplete request, at the longest, once the board has
// lost bytes since the line was last silent that long.
constexpr milliseconds kResyncSilence{50};
constexpr milliseconds kReplyWriteLimit{100};
constexpr milliseconds kHungUpRetry{20};

const char* FaultName(FaultKind kind)
{
    switch (kind) {
    case FaultKind::Silent: return "silent";
    case FaultKind::ErrFlag: return "errflag";
    case FaultKind::BadMark: return "badmark";
    case FaultKind::Short: return "short";
    case FaultKind::Hangup: return "hangup";
    case FaultKind::Garble: return "garble";
    case FaultKind::Late: return "late";
    }
    return "?";
}

std::vector<std::uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("flash-in: cannot open " + path + ": " + std::strerror(errno));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        throw std::runtime_error("flash-out: cannot write " + path);
}

constexpr unsigned long kTimerSlackNs = 1000;
} // namespace

struct BoardSim::Impl
{
    explicit Impl(Options o);

    void Prepare();
    void Loop();
    void ReadInput();
    bool Feed(const std::uint8_t* data, std::size_t n);  // false once the pty was replaced
    void DropPartial();
    Clock::duration PartialSilence() const;  // the silence that ends the request now held
    bool Advance();  // carries out and answers what is due; false if it replaced the pty
    void Execute(RequestQueue::Entry& entry);
    void Hangup();
    void WriteReply(const std::uint8_t* bytes, std::size_t size);
    void Wake();
    void TakePowerCycleRequest();  // with `mu` held
    void Finish();

    Options opt;
    std::map<std::uint64_t, FaultKind> faults;
    std::uint64_t lateReplies = 0;  // Late faults whose reply has not gone out yet

    // Board state, the trace and the request count: guarded by `mu`.
    mutable std::mutex mu;
    EventLog log;
    Clock::time_point boardTime{};  // while a request is carried out: its modelled time (BusyConfig)
    Board board;
    sim::Trace trace;
    std::uint64_t served = 0;

    // Every slave device served so far; back() is the current one. Guarded by `devMu`.
    mutable std::mutex devMu;
    std::deque<std::string> devices;

    std::unique_ptr<Pty> pty;  // touched by the serving thread only, once serving
    int wakeFd = -1;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> powerCycleRequested{false};

    std::thread thread;
    std::mutex stateMu;  // for `looping` and `finished`
    std::condition_variable stateCv;
    bool looping = false;
    bool finished = false;

    // Framing and the requests in flight (serving thread only).
    std::array<std::uint8_t, kRequestSize> frame{};
    std::size_t have = 0;
    Clock::time_point lastRx{};
    std::size_t discarded = 0;  // bytes of incomplete requests, since the last request
    std::size_t dropped = 0;    // bytes that came while a reply was due (no pipelining), likewise
    bool dropWhileDue = false;
    bool framingSuspect = false;  // bytes were lost since the line was last silent for kResyncSilence
    Clock::time_point burstStart{};  // the first byte of the latest burst (Options::burst)
    RequestQueue inFlight;
    std::atomic<std::size_t> mostInFlight{0};  // written by the serving thread only
    std::atomic<std::uint64_t> hostsGone{0};   // written by the serving thread only
    Clock::time_point hungUpUntil{};
};

namespace {

RequestQueue::Costs QueueCosts(const Options& o)
{
    RequestQueue::Costs costs;
    if (o.timing == Timing::Real) {
        costs.latency = o.exchangeDelay;
        costs.service = o.serviceTime;
    }
    costs.splitAt = o.replySplitAt;
    costs.splitGap = o.replySplitGap;
    return costs;
}

} // namespace

BoardSim::Impl::Impl(Options o)
    : opt(std::move(o)),
      board(MakeFlashChip(ChipConfig{opt.chipId, opt.nativePages,
                                     BusyConfig{opt.timing, opt.stuckBusy, opt.stuckBusyAfter, &boardTime},
                                     opt.blockProtect},
                          log),
            log),
      trace(opt.traceLimit, opt.traceFile),
      dropWhileDue(!opt.pipelining && opt.timing == Timing::Real),
      inFlight(QueueCosts(opt))
{
    FlashChip& chip = board.Chip();
    if (!opt.flashIn.empty()) {
        const auto bytes = ReadFile(opt.flashIn);
        if (bytes.size() > chip.Capacity())
            throw std::runtime_error("flash-in: " + opt.flashIn + " holds " + std::to_string(bytes.size()) +
                                     " bytes, the flash " + std::to_string(chip.Capacity()));
        chip.SetContent(bytes);
    }
    for (std::uint32_t address : opt.flips) {
        if (address >= chip.Capacity())
            throw std::runtime_error("flip: address " + std::to_string(address) + " is beyond the flash");
        chip.Flip(address);
    }
    for (std::uint32_t address : opt.flipsOnce) {
        if (address >= chip.Capacity())
            throw std::runtime_error("flip-once: address " + std::to_string(address) + " is beyond the flash");
        chip.FlipOnce(address);
    }
    for (const Fault& f : opt.faults)
        faults.emplace(f.request, f.kind);
    log.SetEnabled(trace.Wanted());
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
}

void BoardSim::Impl::Prepare()
{
    if (pty)
        return;
    pty = std::make_unique<Pty>();
    {
        std::lock_guard<std::mutex> g(devMu);
        devices.push_back(pty->SlavePath());
    }
    if (!opt.linkPath.empty())
        MakeLink(opt.linkPath, pty->SlavePath());
}

void BoardSim::Impl::Wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
}

void BoardSim::Impl::TakePowerCycleRequest()
{
    if (powerCycleRequested.exchange(false)) {
        board.PowerCycle();
        log.Add("power-cycle");
    }
}

void BoardSim::Impl::Loop()
{
    // Requests fall due tens of microseconds apart; the default timer slack
    // (50 us) would wake the board late for most of them.
    if (opt.timing == Timing::Real)
        ::prctl(PR_SET_TIMERSLACK, kTimerSlackNs);
    for (;;) {
        if (stopRequested.load())
            break;
        if (!Advance()) {
            if (!pty)
                break;  // a hangup, and no new pty could be opened
            continue;
        }
        if (powerCycleRequested.load() || !opt.traceFile.empty()) {
            std::lock_guard<std::mutex> g(mu);
            TakePowerCycleRequest();
            trace.Flush();  // before going idle
        }

        // Sleep until input comes, or the next request in flight falls due, or an incomplete
        // request times out.
        const Clock::time_point now = Clock::now();
        const bool hungUp = now < hungUpUntil;
        pollfd fds[3] = {{wakeFd, POLLIN, 0}, {hungUp ? -1 : pty->Master(), POLLIN, 0},
                         {pty->HostEventFd(), POLLIN, 0}};
        Clock::time_point wakeAt = inFlight.NextDue();
        if (have > 0)
            wakeAt = std::min(wakeAt, lastRx + PartialSilence());
        if (hungUp)
            wakeAt = std::min(wakeAt, hungUpUntil);
        timespec timeout{};
        if (wakeAt != Clock::time_point::max()) {
            const auto left = std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds(0), wakeAt - now);
            timeout.tv_sec = static_cast<time_t>(left.count() / 1000000000);
            timeout.tv_nsec = static_cast<long>(left.count() % 1000000000);
        }
        const int ready = ::ppoll(fds, 3, wakeAt == Clock::time_point::max() ? nullptr : &timeout, nullptr);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            std::perror("vetra-boardsim: poll");
            break;
        }
        if (fds[0].revents) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(wakeFd, &count, sizeof count);
        }
        if (fds[2].revents) {
            // A host went away. What it sent and the board has not read yet is its own if nobody
            // has opened the port since: carry it out first, as the board would have. Otherwise
            // it most likely belongs to the next host and is served as usual. Then, as a real
            // port does at its close: drop the replies the departed host did not read (before
            // anything goes to a new host), forget its exclusive mode and what it left half sent.
            // Its requests still in flight are carried out in their time, their replies dropped.
            const Pty* const before = pty.get();
            const Pty::HostEvents events = pty->TakeHostEvents();
            if (events == Pty::HostEvents::Closed)
                ReadInput();
            if (!pty)
                break;  // a hangup fault in that input, and no new pty could be opened
            if (pty.get() != before)
                continue;  // a hangup fault replaced the pty: these events were the old one's
            if (events != Pty::HostEvents::None) {
                inFlight.HostGone();
                pty->DiscardToHost();  // first: once the exclusive mode is gone, so are the replies
                pty->ClearExclusive();
                DropPartial();
                hostsGone.fetch_add(1);
            }
        }
        if (fds[1].revents)
            ReadInput();
        else if (have > 0 && Clock::now() - lastRx >= PartialSilence())
            DropPartial();
    }
}

void BoardSim::Impl::ReadInput()
{
    std::uint8_t buf[4096];
    for (;;) {
        const ssize_t n = ::read(pty->Master(), buf, sizeof buf);
        if (n > 0) {
            if (!Feed(buf, static_cast<std::size_t>(n)) || static_cast<std::size_t>(n) < sizeof buf)
                return;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        // EIO: no slave side open (cannot happen while we hold one, but do not spin on it).
        DropPartial();
        hungUpUntil = Clock::now() + kHungUpRetry;
        return;
    }
}

bool BoardSim::Impl::Feed(const std::uint8_t* data, std::size_t n)
{
    const Clock::time_point now = Clock::now();
    // The silence before these bytes was long enough, even if the board sees
    // it end before it saw its deadline pass. After a loss, a silence starts
    // the line afresh whether or not a request was half received.
    if ((have > 0 || framingSuspect) && now - lastRx >= PartialSilence())
        DropPartial();
    lastRx = now;
    if (inFlight.Empty() && have == 0)
        burstStart = lastRx;
    while (n > 0) {
        if (dropWhileDue && !inFlight.Empty() && lastRx - burstStart >= opt.burst) {
            dropped += n;  // a board that takes no request while it owes a reply, past its burst
            framingSuspect = true;
            return true;
        }
        const std::size_t take = std::min(n, kRequestSize - have);
        std::memcpy(frame.data() + have, data, take);
        have += take;
        data += take;
        n -= take;
        if (have == kRequestSize) {
            have = 0;
            std::vector<std::string> before;
            if (discarded > 0)
                before.push_back("discarded " + std::to_string(std::exchange(discarded, 0)));
            if (dropped > 0)
                before.push_back("dropped " + std::to_string(std::exchange(dropped, 0)));
            inFlight.Push(frame.data(), lastRx, std::move(before));
            mostInFlight = std::max(mostInFlight.load(), inFlight.Size());
            if (!Advance())
                return false;  // the pty was replaced: the rest belonged to the old connection
        }
    }
    return true;
}

void BoardSim::Impl::DropPartial()
{
    discarded += have;
    have = 0;
    framingSuspect = false;
}

Clock::duration BoardSim::Impl::PartialSilence() const
{
    const Clock::duration bound = opt.partialTimeout;
    return framingSuspect ? std::min<Clock::duration>(bound, kResyncSilence) : bound;
}

bool BoardSim::Impl::Advance()
{
    RequestQueue::Output out;
    for (;;) {
        const Clock::time_point now = Clock::now();
        inFlight.ExecuteDue(now, [this](RequestQueue::Entry& entry) { Execute(entry); });
        if (!inFlight.NextOutput(now, out))
            return true;
        if (out.hangup) {
            inFlight.Clear();  // what came after it belonged to the old connection
            Hangup();
            return false;
        }
        if (lateReplies > 0) {
            // The board stalls: nothing is read or answered meanwhile.
            --lateReplies;
            std::this_thread::sleep_for(kLateReply);
        }
        WriteReply(out.bytes.data(), out.size);
        if (pty->HostEventFd() < 0)
            pty->ClearExclusive();
    }
}

void BoardSim::Impl::Execute(RequestQueue::Entry& entry)
{
    std::lock_guard<std::mutex> g(mu);
    TakePowerCycleRequest();  // one requested before this request is carried out comes first
    const std::uint64_t index = ++served;
    if (opt.onRequest)
        opt.onRequest(index);
    for (std::string& event : entry.events)
        log.Add(std::move(event));
    Reply& reply = entry.reply;
    const auto fault = faults.find(index);
    if (fault != faults.end() && fault->second == FaultKind::Hangup) {
        entry.hangup = true;
    } else {
        boardTime = entry.serviceEnd;
        reply = board.Execute(entry.request.data());
        boardTime = {};
    }
    if (fault != faults.end()) {
        switch (fault->second) {
        case FaultKind::Silent: reply.size = 0; break;
        case FaultKind::ErrFlag:
            if (reply.IsData())
                reply.bytes[1] = kReplyStatus;
            else
                reply.bytes[3] = 0x01;
            break;
        case FaultKind::BadMark: reply.bytes[0] = 0x7F; break;
        case FaultKind::Short: reply.size = std::min<std::size_t>(reply.size, 3); break;
        case FaultKind::Hangup: break;
        case FaultKind::Late: ++lateReplies; break;
        case FaultKind::Garble:
            if (reply.size > 0)
                reply.bytes[index % reply.size] ^= 0xFF;
            break;
        }
        log.Add(std::string("fault ") + FaultName(fault->second));
    }
    if (trace.Wanted())
        trace.Record(TraceEntry{index, std::vector<std::uint8_t>(entry.request.begin(), entry.request.end()),
                                std::vector<std::uint8_t>(reply.bytes.begin(), reply.bytes.begin() + reply.size),
                                log.Take()});
}

void BoardSim::Impl::WriteReply(const std::uint8_t* bytes, std::size_t size)
{
    const Clock::time_point deadline = Clock::now() + kReplyWriteLimit;
    std::size_t off = 0;
    while (off < size) {
        const ssize_t n = ::write(pty->Master(), bytes + off, size - off);
        if (n > 0) {
            off += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
            pollfd fd{pty->Master(), POLLOUT, 0};
            if (left > 0 && ::poll(&fd, 1, static_cast<int>(left)) > 0)
                continue;
        }
        return;  // nobody reads: the reply is lost, as on a link with a full buffer
    }
}

void BoardSim::Impl::Hangup()
{
    // The new pty is in place behind the link before the old one goes, so a host that reopens
    // the link as soon as it sees the hang-up finds the new device.
    std::unique_ptr<Pty> fresh;
    try {
        fresh = std::make_unique<Pty>();
        if (!opt.linkPath.empty())
            MakeLink(opt.linkPath, fresh->SlavePath());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vetra-boardsim: after hangup: %s\n", e.what());
        stopRequested = true;
        pty.reset();
        return;
    }
    {
        std::lock_guard<std::mutex> g(devMu);
        devices.push_back(fresh->SlavePath());
    }
    pty = std::move(fresh);  // closes the old master: the host's descriptor hangs up
    have = 0;
    framingSuspect = false;
    if (opt.onNewDevice)
        opt.onNewDevice(pty->SlavePath());
}

void BoardSim::Impl::Finish()
{
    {
        std::lock_guard<std::mutex> g(mu);
        trace.Flush();
    }
    std::string device;
    {
        std::lock_guard<std::mutex> g(devMu);
        if (!devices.empty())
            device = devices.back();
    }
    if (!opt.linkPath.empty() && !device.empty())
        RemoveLink(opt.linkPath, device);
    pty.reset();
    if (!opt.flashOut.empty()) {
        std::vector<std::uint8_t> content;
        {
            std::lock_guard<std::mutex> g(mu);
            content = board.Chip().Content();
        }
        WriteFile(opt.flashOut, content);
    }
}

BoardSim::BoardSim(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

BoardSim::~BoardSim()
{
    try {
        Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vetra-boardsim: %s\n", e.what());
    }
    ::close(impl_->wakeFd);
}

void BoardSim::Prepare()
{
    impl_->Prepare();
}

void BoardSim::Start()
{
    std::lock_guard<std::mutex> g(impl_->stateMu);
    if (impl_->looping || impl_->finished)
        return;
    impl_->Prepare();
    impl_->looping = true;
    impl_->thread = std::thread([this] {
        const ServingPriority ahead;
        try {
            impl_->Loop();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vetra-boardsim: serving stopped: %s\n", e.what());
        }
    });
}

void BoardSim::Run()
{
    {
        std::lock_guard<std::mutex> g(impl_->stateMu);
        if (impl_->looping || impl_->finished)
            return;
        impl_->Prepare();
        impl_->looping = true;
    }
    {
        const ServingPriority ahead;
        impl_->Loop();
    }
    {
        std::lock_guard<std::mutex> g(impl_->stateMu);
        impl_->looping = false;
    }
    impl_->stateCv.notify_all();
}

void BoardSim::Stop()
{
    RequestStop();
    std::unique_lock<std::mutex> lock(impl_->stateMu);
    if (impl_->finished)
        return;
    if (impl_->thread.joinable()) {
        std::thread serving = std::move(impl_->thread);
        lock.unlock();
        serving.join();
        lock.lock();
        impl_->looping = false;
        impl_->stateCv.notify_all();
    }
    impl_->stateCv.wait(lock, [&] { return !impl_->looping; });
    if (impl_->finished)
        return;
    impl_->finished = true;
    impl_->Finish();
}

void BoardSim::RequestStop()
{
    impl_->stopRequested.store(true);
    impl_->Wake();
}

void BoardSim::RequestPowerCycle()
{
    impl_->powerCycleRequested.store(true);
    impl_->Wake();
}

const std::string& BoardSim::DevicePath() const
{
    static const std::string kNone;
    std::lock_guard<std::mutex> g(impl_->devMu);
    return impl_->devices.empty() ? kNone : impl_->devices.back();
}

void BoardSim::PowerCycle()
{
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->board.PowerCycle();
    impl_->log.Add("power-cycle");
}

std::vector<std::uint8_t> BoardSim::Flash() const
{
    std::lock_guard<std::mutex> g(impl_->mu);
    return impl_->board.Chip().Content();
}

void BoardSim::SetFlash(const std::vector<std::uint8_t>& content)
{
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->board.Chip().SetContent(content);
}

std::uint32_t BoardSim::Capacity() const
{
    std::lock_guard<std::mutex> g(impl_->mu);
    return impl_->board.Chip().Capacity();
}

std::vector<TraceEntry> BoardSim::Trace() const
{
    std::lock_guard<std::mutex> g(impl_->mu);
    return impl_->trace.Entries();
}

void BoardSim::ClearTrace()
{
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->trace.Clear();
}

std::chrono::microseconds BoardSim::ChipBusyTime() const
{
    std::lock_guard<std::mutex> g(impl_->mu);
    return impl_->board.Chip().BusyTime();
}

std::uint64_t BoardSim::OnceFlipsRead() const
{
    std::lock_guard<std::mutex> g(impl_->mu);
    return impl_->board.Chip().OnceFlipsRead();
}

std::uint64_t BoardSim::RequestsServed() const
{
    std::lock_guard<std::mutex> g(impl_->mu);
    return impl_->served;
}

std::size_t BoardSim::MostInFlight() const
{
    return impl_->mostInFlight.load();
}

std::uint64_t BoardSim::HostsGone() const
{
    return impl_->hostsGone.load();
}

PinState BoardSim::Pin(int number) const
{
    if (number < 0 || number > 7)
        throw std::out_of_range("pin: port 1 has pins 0..7");
    std::lock_guard<std::mutex> g(impl_->mu);
    return impl_->board.Pin(number);
}

bool BoardSim::SpiOpen() const
{
    std::lock_guard<std::mutex> g(impl_->mu);
    return impl_->board.SpiOpen();
}

int BoardSim::Boots() const
{
    std::lock_guard<std::mutex> g(impl_->mu);
    return impl_->board.Boots();
}

bool BoardSim::LastBootOk() const
{
    std::lock_guard<std::mutex> g(impl_->mu);
    return impl_->board.LastBootOk();
}

FpgaBoot BoardSim::LastBoot() const
{
    std::lock_guard<std::mutex> g(impl_->mu);
    return impl_->board.LastBoot();
}

} // namespace vetra::sim
