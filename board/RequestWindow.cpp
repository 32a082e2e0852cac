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

} // namespace

RequestWindow::RequestWindow(spartanConfig& config, std::uint8_t port)
    : config_(config), port_(port), depth_(std::max(1, config.m_requestsInFlight))
{
}

RequestWindow::~RequestWindow()
{
    if (!inFlight_.empty())
        Abandon(kStatusOk);
}

std::uint32_t RequestWindow::SetIODirection(std::uint8_t pin, std::uint8_t direction)
{
    if (depth_ == 1)
        return config_.SPISetIODirection(port_, pin, direction);
    return Send(Exchange(kSetIoDirection, port_, pin, direction), ReplyDue::Status());
}

std::uint32_t RequestWindow::SetIOValue(std::uint8_t pin, std::uint8_t level)
{
    if (depth_ == 1)
        return config_.SPISetIOValue(port_, pin, level);
    return Send(Exchange(kSetIoValue, port_, pin, level), ReplyDue::Status());
}

std::uint32_t RequestWindow::Write(const std::uint8_t* data, int n)
{
    if (depth_ == 1 || n < 0 || n > kMaxWritePiece)
        return config_.SPIWrite(port_, data, n);  // an oversized piece is refused there, unsent
    return Send(Exchange::Write(port_, data, n), ReplyDue::Status());
}

std::uint32_t RequestWindow::Read(std::uint8_t* destination, int n)
{
    if (depth_ == 1 || n < 0 || n > kMaxReadPiece)
        return config_.SPIRead(port_, destination, n);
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
        const std::uint32_t status = TakeOldest();
        if (status != kStatusOk)
            return status;
    }
    return kStatusOk;
}

std::uint32_t RequestWindow::TakeUpTo(std::uint64_t sent)
{
    while (!inFlight_.empty() && sent_ - inFlight_.size() < sent) {
        const std::uint32_t status = TakeOldest();
        if (status != kStatusOk)
            return status;
    }
    return kStatusOk;
}

std::uint32_t RequestWindow::Send(const Exchange& exchange, const ReplyDue& due)
{
    if (static_cast<int>(inFlight_.size()) >= depth_) {
        const std::uint32_t status = TakeOldest();
        if (status != kStatusOk)
            return status;
    }
    // As before every exchange: nothing stale may be taken for these replies.
    if (inFlight_.empty())
        config_.m_serial.Purge();
    inFlight_.push_back(Pending{exchange, due, config_.m_activity});
    const std::uint32_t sent = config_.SendRequest(inFlight_.back().exchange.request, kRequestSize);
    if (sent != kStatusOk) {
        inFlight_.pop_back();
        return Abandon(sent);
    }
    ++sent_;
    return kStatusOk;
}

std::uint32_t RequestWindow::TakeOldest()
{
    Pending& p = inFlight_.front();
    Exchange& x = p.exchange;
    config_.m_replyFault = ReplyFault::None;
    config_.m_lastError = config_.TakeReply(x.request, kRequestSize, x.reply, p.due.Length());
    std::uint32_t status = config_.m_lastError;
    if (status == kStatusOk) {
        const ReplyVerdict verdict = x.Check(config_.m_replyBytes, p.due);
        config_.m_replyFault = verdict.fault;
        status = verdict.status;
    }
    if (status == kStatusOk) {
        inFlight_.pop_front();
        return kStatusOk;
    }
    config_.m_activity.ReturnTo(p.activity);
    inFlight_.pop_front();
    return Abandon(status);
}

std::uint32_t RequestWindow::Abandon(std::uint32_t status)
{
    if (!inFlight_.empty()) {
        inFlight_.clear();
        std::this_thread::sleep_for(kSettle);
    }
    config_.m_serial.Purge();
    return status;
}

std::uint32_t RequestWindow::Probe()
{
    if (depth_ == 1 || config_.m_requestsInFlightProbed)
        return kStatusOk;
    config_.m_requestsInFlightProbed = true;

    const FlashActivity activity = config_.m_activity;
    const std::uint32_t status = SendProbeRequests();
    if (status == kStatusOk)
        return kStatusOk;
    if (status != kStatusBadReply)
        return status;  // the port failed, or the run was interrupted

    config_.Log(kLineNoRequestsInFlight);
    OneAtATime();
    config_.m_activity.ReturnTo(activity);
    return kStatusOk;
}

std::uint32_t RequestWindow::SendProbeRequests()
{
    using Clock = std::chrono::steady_clock;
    const Exchange request(kSetIoValue, port_, kPinReboot, kLevelLow);
    const Clock::time_point start = Clock::now();
    std::uint32_t status = Send(request, ReplyDue::Status());
    if (status == kStatusOk)
        status = Drain();
    const Clock::duration roundTrip = Clock::now() - start;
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

void RequestWindow::OneAtATime()
{
    inFlight_.clear();
    std::this_thread::sleep_for(kResynchronise);
    config_.m_serial.Purge();
    config_.m_replyFault = ReplyFault::None;
    config_.m_lastError = kStatusOk;
    depth_ = config_.m_requestsInFlight = 1;
}

bool RequestWindow::FallBackAfterLoss(std::uint32_t status)
{
    const ReplyFault fault = config_.m_replyFault;
    if (depth_ == 1 || status != kStatusBadReply ||
        (fault != ReplyFault::NoReply && fault != ReplyFault::Malformed))
        return false;
    config_.Log(kLineFellBackToOneAtATime);
    OneAtATime();
    return true;
}

} // namespace vetra
