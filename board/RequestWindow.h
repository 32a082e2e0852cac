// Requests sent ahead of their replies.
//
// A USB board answers each request about one round trip after it was sent,
// and most of that time is the host controller's schedule, not the
// microcontroller's work. The board answers in order, and a USB device that
// is not ready for more data holds the host back instead of losing it. So
// requests whose replies nothing waits on can be written back to back, up to
// `depth` of them in flight, and their replies read and checked afterwards,
// in order: the round trip is paid about once per window instead of once per
// request.
//
//   SetIODirection, SetIOValue, Write, Read
//            send the request now; its reply is taken in when `depth`
//            requests are in flight, or by Drain. A read's data reaches its
//            destination when its reply is taken in.
//   ReadNow  a read whose data decides what comes next (a status byte):
//            sent behind what is in flight, then every reply taken in, its
//            own last.
//   Drain    every reply in flight taken in and checked, in order.
//   Probe    once per configurator, before any flash traffic: a few requests
//            that change nothing, sent while the board still owes a reply,
//            back to back and after a pause (what requests in flight need of
//            it; a board may take requests that come together and still lose
//            one that comes while it is busy answering). A board that loses or
//            spoils any of their replies is told about once (LineNoRequests-
//            InFlight), given time to drop what it half received, and used
//            one request at a time from then on (m_link.requests.inFlight = 1).
//            On a network port the probe then sizes the link: the lone
//            request's round trip plus a margin becomes the port's reply
//            allowance (what every read bound adds), and, where the front end
//            allows it (m_link.requests.fitLink), a burst of requests timed
//            back to back gives the board's own time per request, and the
//            window grows (up to kLinkRequestsInFlightCap) until it covers
//            twice the round trip, so the board and not the link sets the pace.
//   FallBackAfterLoss
//            for a caller whose reply went missing mid-run: the same, so the
//            caller can do its unit of work again one request at a time. A
//            reply that is late rather than lost comes in while the port is
//            drained (as long as the read bound of the longest reply), with
//            the replies behind it, and is dropped with them.
//            After kCleanBeforeReturn exchanges one at a time without a
//            failure, the board is probed again and, when it passes, used
//            with requests in flight again (said once, kLineBackToRequests-
//            InFlight); once only: a second loss leaves it one at a time.
//
// Each reply is checked exactly as the board commands check theirs
// (board/BoardPackets.h), and a failure leaves the same status, m_lastError
// and m_lastRun.replyFault; m_lastRun.activity's step is put back to what it was when the
// failing request was sent (its erase-started record stays). The first
// failure ends the window: the replies still in flight are given a moment to
// arrive, dropped with the port's queues, and the failure returned. Every read keeps the read bound of a single exchange,
// so a silent board fails as soon as without requests in flight.
//
// Replies carry nothing that ties them to their requests, so a reply missing
// from the middle of a window is not seen where it is missing: the next reply
// stands in for it, and the shortfall shows when every reply in flight is
// taken in (ReadNow, Drain) and the last one does not come. The run still
// fails there, never over data taken from the wrong reply, but the failure
// names a later request. A spoiled reply is seen where it arrives; one cut
// short runs into the next reply, and a status reply with a start marker
// where its command or error byte belongs is malformed, not a refusal.
//
// With depth 1 each call is the configurator's board command of the same
// name: the same requests, each sent after the previous reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

#include "board/BoardPackets.h"
#include "board/spartanConfig.h"
#include "board/Status.h"

namespace vetra {

// Said once when the probe finds the board does not take requests in flight.
extern const char* const kLineNoRequestsInFlight;
// Said once when a reply went missing mid-run and the board is used one
// request at a time from then on (FallBackAfterLoss).
extern const char* const kLineFellBackToOneAtATime;
// Said when, after a fall-back and a stretch of clean exchanges, the board is
// used with requests in flight again.
extern const char* const kLineBackToRequestsInFlight;
// The clean exchanges one at a time after which the board is probed again.
constexpr int kCleanBeforeReturn = 256;

// The most requests the probe keeps in flight on a network port: their
// requests (70 bytes each) and replies fit the buffers of the network stacks
// and of a serial port server many times over, and a window this deep covers
// a round trip of some 60 ms of a USB board's work.
constexpr int kLinkRequestsInFlightCap = 1024;

class RequestWindow
{
public:
    // depth: config.m_link.requests.inFlight.
    RequestWindow(spartanConfig& config, std::uint8_t port);
    ~RequestWindow();  // replies still in flight are dropped (see Drain)

    RequestWindow(const RequestWindow&) = delete;
    RequestWindow& operator=(const RequestWindow&) = delete;

    [[nodiscard]] std::uint32_t SetIODirection(std::uint8_t pin, std::uint8_t direction);
    [[nodiscard]] std::uint32_t SetIOValue(std::uint8_t pin, std::uint8_t level);
    [[nodiscard]] std::uint32_t Write(const std::uint8_t* data, int n);
    [[nodiscard]] std::uint32_t Read(std::uint8_t* destination, int n);
    [[nodiscard]] std::uint32_t ReadNow(std::uint8_t* destination, int n);
    [[nodiscard]] std::uint32_t Drain();
    // Requests sent ahead so far, and the replies taken in (in order) until
    // every one of the first `sent` requests is answered.
    std::uint64_t Sent() const { return sent_; }
    [[nodiscard]] std::uint32_t TakeUpTo(std::uint64_t sent);
    // Sends requests that set the FPGA reboot line low, so the caller must
    // have driven it low already: one alone, timed; then one, and a fraction
    // of that round trip later the rest back to back; every reply taken in.
    // Returns 0, or the status of a failed write or of an interruption; a
    // board that does not take requests in flight is no failure.
    Status Probe();
    // After a failure this window returned: when requests were in flight (depth > 1) and the
    // reply went missing or came malformed (m_lastRun.replyFault NoReply or Malformed), the board is
    // used one request at a time from now on: said once (kLineFellBackToOneAtATime), the port
    // resynchronised as after a failed probe, m_link.requests.inFlight = 1, m_lastError and
    // m_lastRun.replyFault cleared; returns true so the caller can redo its unit of work. Otherwise
    // (depth 1 already, a refused reply, an interruption, a port error) changes nothing and
    // returns false. Before it returns, the port is drained of what still comes (a late reply
    // and the replies behind it).
    bool FallBackAfterLoss(std::uint32_t status);
    int Depth() const { return depth_; }

private:
    struct Pending
    {
        packets::Exchange exchange;
        packets::ReplyDue due;
        FlashActivity activity;  // m_lastRun.activity as the request went out
    };

    Status Send(const packets::Exchange& exchange, const packets::ReplyDue& due);
    Status TakeOldest();
    // Ends the window after a failure: the replies in flight dropped, status returned.
    Status Abandon(std::uint32_t status);
    // Probe's requests; the status of the first that failed. Sets roundTrip_.
    Status SendProbeRequests();
    // On a network port: the reply allowance from roundTrip_ and, when
    // allowed, the window from the board's time per request.
    Status FitLink();
    // After a failure: how long replies still in flight may take to arrive.
    std::chrono::steady_clock::duration LinkDelay() const;
    // From now on one request at a time: what a board half received is given
    // time to be dropped, the port's queues emptied, the failure forgotten.
    void OneAtATime();
    // What still comes in is dropped: until the line has been quiet for a
    // while, and the longest reply's read bound has passed, bounded.
    void DrainLateReplies();
    // At one request at a time after a fall-back: the status of a board
    // command counted when clean, and once enough were, the board probed
    // again for requests in flight. Returns status, or the probe's failure.
    Status Counted(std::uint32_t status);

    spartanConfig& config_;
    std::uint8_t port_;
    int depth_;
    std::deque<Pending> inFlight_;
    std::chrono::steady_clock::duration roundTrip_{};  // of the probe's lone request
    std::uint64_t sent_ = 0;  // requests sent ahead, ever
};

} // namespace vetra
