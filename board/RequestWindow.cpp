#include "board/RequestWindow.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vetra {

using namespace packets;

const char* const kLineNoRequestsInFlight =
    "the board does not take requests in flight; continuing one at a time";
const char* const kLineFellBackToOneAtATime =
    "a reply went missing with requests in flight; continuing one request at a time";
const char* const kLineBackToRequestsInFlight =
    "the board answered every request one at a time for a while; back to requests in flight";

namespace {

// Requests the probe sends: one alone, timed; then one, and after a gap the
// rest back to back, so that they arrive while replies are due.
constexpr int kProbeRequests = 4;
// The gap: a fraction of the round trip the probe measured, up to
// kProbeGapLimit: late enough not to come together with the request before
// it, early enough that that request's reply is still due. A USB board
// answers within a few milliseconds; a longer round trip was a delay of the
// host's own.
constexpr int kProbeGapQuarters = 3;
constexpr std::chrono::milliseconds kProbeGapLimit{10};
// After a failure, how long the replies still in flight get to arrive
// before the port's queues are dropped: a USB board answers within a few
// frames, so none is left to be taken for the answer to a later request.
constexpr std::chrono::milliseconds kSettle{20};
// Before a board is used one request at a time (a failed probe, a reply lost
// mid-run): longer than a board waits before it drops a request it received
// only in part, so the next request starts a packet of its own.
constexpr std::chrono::milliseconds kResynchronise{100};
// The read bound of a single exchange on the longest reply (10 ms and 10 ms
// a byte): a reply later than that is no reply. After a loss the port is
// drained at least this long, so a late reply is dropped, not taken for the
// answer to a later request; and at most twice that, for a board that never
// falls quiet.
constexpr std::chrono::milliseconds kLateReplyBound{10 + 10 * kReplyBufferSize};

// Sizing a network link: the requests timed back to back for the board's
// own time per request, the floor of that time (a measurement lost in the
// noise of a fast link says nothing smaller), the round trips the window
// covers, and the reply allowance: the round trip this many times over, plus
// a margin for a server's scheduling.
constexpr int kTimingRequests = 32;
constexpr std::chrono::microseconds kLeastBoardTime{20};
constexpr int kCoveredRoundTrips = 2;
constexpr int kAllowanceRoundTrips = 3;
constexpr std::chrono::milliseconds kAllowanceMargin{50};

} // namespace

RequestWindow::RequestWindow(spartanConfig& config, std::uint8_t port)
    : config_(config), port_(port), depth_(std::max(1, config.m_link.requests.inFlight))
{
}

RequestWindow::~RequestWindow()
{
    // A window given up with requests still out: their replies are dropped;
    // Abandon hands back the status it is given, and there is none here.
    if (!inFlight_.empty())
        Dropped(Abandon(kStatusOk));
}

std::uint32_t RequestWindow::SetIODirection(std::uint8_t pin, std::uint8_t direction)
{
    if (depth_ == 1)
        return Counted(config_.SPISetIODirection(port_, pin, direction));
    return Send(Exchange(kSetIoDirection, port_, pin, direction), ReplyDue::Status());
}

std::uint32_t RequestWindow::SetIOValue(std::uint8_t pin, std::uint8_t level)
{
    if (depth_ == 1)
        return Counted(config_.SPISetIOValue(port_, pin, level));
    return Send(Exchange(kSetIoValue, port_, pin, level), ReplyDue::Status());
}

std::uint32_t RequestWindow::Write(const std::uint8_t* data, int n)
{
    if (depth_ == 1 || n < 0 || n > kMaxWritePiece)
        return Counted(config_.SPIWrite(port_, data, n));  // an oversized piece is refused there, unsent
    return Send(Exchange::Write(port_, data, n), ReplyDue::Status());
}

std::uint32_t RequestWindow::Read(std::uint8_t* destination, int n)
{
    if (depth_ == 1 || n < 0 || n > kMaxReadPiece)
        return Counted(config_.SPIRead(port_, destination, n));
    return Send(Exchange(kSpiRead, port_, static_cast<std::uint8_t>(n), 0), ReplyDue::Data(destination, n));
}

std::uint32_t RequestWindow::ReadNow(std::uint8_t* destination, int n)
{
    const std::uint32_t sent = Read(destination, n);
    if (sent != kStatusOk || depth_ == 1)
        return sent;
    return Drain();
}

std::uint32_t RequestWindow::Drain()
{
    while (!inFlight_.empty()) {
        const Status status = TakeOldest();
        if (status != kStatusOk)
            return status;
    }
    return kStatusOk;
}

std::uint32_t RequestWindow::TakeUpTo(std::uint64_t sent)
{
    while (!inFlight_.empty() && sent_ - inFlight_.size() < sent) {
        const Status status = TakeOldest();
        if (status != kStatusOk)
            return status;
    }
    return kStatusOk;
}

Status RequestWindow::Send(const Exchange& exchange, const ReplyDue& due)
{
    if (static_cast<int>(inFlight_.size()) >= depth_) {
        const Status status = TakeOldest();
        if (status != kStatusOk)
            return status;
    }
    // As before every exchange: nothing stale may be taken for these replies.
    if (inFlight_.empty())
        config_.m_serial.Purge();
    inFlight_.push_back(Pending{exchange, due, config_.m_lastRun.activity});
    const std::uint32_t sent = config_.SendRequest(inFlight_.back().exchange.request, kRequestSize);
    if (sent != kStatusOk) {
        inFlight_.pop_back();
        return Abandon(sent);
    }
    ++sent_;
    return kStatusOk;
}

Status RequestWindow::TakeOldest()
{
    Pending& p = inFlight_.front();
    Exchange& x = p.exchange;
    config_.m_lastRun.replyFault = ReplyFault::None;
    config_.m_lastError = config_.TakeReply(x.request, kRequestSize, x.reply, p.due.Length());
    std::uint32_t status = config_.m_lastError;
    if (status == kStatusOk) {
        ReplyVerdict verdict = x.Check(config_.m_lastRun.replyBytes, p.due);
        // A reply cut short runs into the next one: a start marker where this
        // reply's command or error byte belongs is the next reply's start,
        // not a failure the board reports.
        if (verdict.fault == ReplyFault::Refused && (x.reply[2] == kStartMarker || x.reply[3] == kStartMarker))
            verdict.fault = ReplyFault::Malformed;
        config_.m_lastRun.replyFault = verdict.fault;
        status = verdict.status;
    }
    if (status == kStatusOk) {
        inFlight_.pop_front();
        return kStatusOk;
    }
    config_.m_lastRun.activity.ReturnTo(p.activity);
    inFlight_.pop_front();
    return Abandon(status);
}

Status RequestWindow::Abandon(std::uint32_t status)
{
    if (!inFlight_.empty()) {
        inFlight_.clear();
        std::this_thread::sleep_for(kSettle + LinkDelay());
    }
    config_.m_serial.Purge();
    return status;
}

Status RequestWindow::Probe()
{
    if (depth_ == 1 || config_.m_link.requests.probed)
        return kStatusOk;
    config_.m_link.requests.probed = true;

    const FlashActivity activity = config_.m_lastRun.activity;
    Status status = SendProbeRequests();
    if (status == kStatusOk && config_.m_serial.IsNetworkPort())
        status = FitLink();
    if (status == kStatusOk)
        return kStatusOk;
    if (status != kStatusBadReply)
        return status;  // the port failed, or the run was interrupted

    config_.Log(kLineNoRequestsInFlight);
    OneAtATime();
    config_.m_lastRun.activity.ReturnTo(activity);
    return kStatusOk;
}

Status RequestWindow::SendProbeRequests()
{
    using Clock = std::chrono::steady_clock;
    const Exchange request(kSetIoValue, port_, kPinReboot, kLevelLow);
    const Clock::time_point start = Clock::now();
    Status status = Send(request, ReplyDue::Status());
    if (status == kStatusOk)
        status = Drain();
    const Clock::duration roundTrip = Clock::now() - start;
    roundTrip_ = roundTrip;
    const Clock::duration gap =
        std::min<Clock::duration>(roundTrip * kProbeGapQuarters / 4, kProbeGapLimit);
    const Clock::time_point first = Clock::now();
    if (status == kStatusOk)
        status = Send(request, ReplyDue::Status());
    if (status == kStatusOk)
        std::this_thread::sleep_until(first + gap);
    for (int i = 2; i < kProbeRequests && status == kStatusOk; ++i)
        status = Send(request, ReplyDue::Status());
    if (status == kStatusOk)
        status = Drain();
    return status;
}

Status RequestWindow::FitLink()
{
    using Clock = std::chrono::steady_clock;
    const auto allowance = std::chrono::duration_cast<std::chrono::milliseconds>(
        roundTrip_ * kAllowanceRoundTrips + kAllowanceMargin);
    config_.m_serial.SetReplyAllowance(static_cast<DWORD>(allowance.count()));
    if (!config_.m_link.requests.fitLink)
        return kStatusOk;

    // k requests back to back take about one round trip plus k - 1 times the
    // board's own time more than one alone.
    const Exchange request(kSetIoValue, port_, kPinReboot, kLevelLow);
    const int depth = depth_;
    depth_ = std::max(depth_, kTimingRequests);
    const Clock::time_point start = Clock::now();
    std::uint32_t status = kStatusOk;
    for (int i = 0; i < kTimingRequests && status == kStatusOk; ++i)
        status = Send(request, ReplyDue::Status());
    if (status == kStatusOk)
        status = Drain();
    const Clock::duration burst = Clock::now() - start;
    depth_ = depth;
    if (status != kStatusOk)
        return status;

    const Clock::duration perRequest = std::max<Clock::duration>(
        (burst - roundTrip_) / (kTimingRequests - 1), kLeastBoardTime);
    const auto cover = roundTrip_ * kCoveredRoundTrips;
    const auto wanted = (cover + perRequest - Clock::duration(1)) / perRequest;
    depth_ = config_.m_link.requests.inFlight = static_cast<int>(
        std::clamp<Clock::duration::rep>(wanted, depth_, kLinkRequestsInFlightCap));
    return kStatusOk;
}

std::chrono::steady_clock::duration RequestWindow::LinkDelay() const
{
    return std::chrono::milliseconds(config_.m_serial.GetReplyAllowance());
}

void RequestWindow::OneAtATime()
{
    inFlight_.clear();
    std::this_thread::sleep_for(kResynchronise + LinkDelay());
    config_.m_serial.Purge();
    config_.m_lastRun.replyFault = ReplyFault::None;
    config_.m_lastError = kStatusOk;
    depth_ = config_.m_link.requests.inFlight = 1;
}

void RequestWindow::DrainLateReplies()
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastByte = start;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if ((now - start >= kLateReplyBound && now - lastByte >= kResynchronise) || now - start >= 2 * kLateReplyBound)
            break;
        // A bounded read: back within 20 ms when nothing comes.
        std::uint8_t sink = 0;
        DWORD got = 0;
        if (config_.m_serial.Read(&sink, 1, &got, nullptr, INFINITE) != 0)
            break;
        if (got > 0)
            lastByte = Clock::now();
    }
}

bool RequestWindow::FallBackAfterLoss(std::uint32_t status)
{
    const ReplyFault fault = config_.m_lastRun.replyFault;
    if (depth_ == 1 || status != kStatusBadReply ||
        (fault != ReplyFault::NoReply && fault != ReplyFault::Malformed))
        return false;
    config_.Log(kLineFellBackToOneAtATime);
    const int was = depth_;
    DrainLateReplies();
    OneAtATime();
    config_.m_link.requests.toReturn = config_.m_link.requests.returned ? 0 : was;
    config_.m_link.requests.cleanOneAtATime = 0;
    return true;
}

Status RequestWindow::Counted(std::uint32_t status)
{
    if (config_.m_link.requests.toReturn == 0)
        return status;
    if (status != kStatusOk) {
        config_.m_link.requests.cleanOneAtATime = 0;
        return status;
    }
    if (++config_.m_link.requests.cleanOneAtATime < kCleanBeforeReturn)
        return status;
    // Probed as at the start, with the same requests; one that fails leaves
    // the board one request at a time for good.
    const FlashActivity activity = config_.m_lastRun.activity;
    depth_ = config_.m_link.requests.toReturn;
    config_.m_link.requests.toReturn = 0;
    config_.m_link.requests.returned = true;
    const std::uint32_t probed = SendProbeRequests();
    config_.m_lastRun.activity.ReturnTo(activity);
    if (probed == kStatusOk) {
        config_.m_link.requests.inFlight = depth_;
        config_.Log(kLineBackToRequestsInFlight);
        return kStatusOk;
    }
    const ReplyFault probeFault = config_.m_lastRun.replyFault;
    OneAtATime();
    if (probed != kStatusBadReply) {
        config_.m_lastRun.replyFault = probeFault;
        config_.m_lastError = probed;
        return probed;
    }
    return kStatusOk;
}

} // namespace vetra
