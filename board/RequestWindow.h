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
//            one request at a time from then on (m_requestsInFlight = 1).
//   FallBackAfterLoss
//            for a caller whose reply went missing mid-run: the same, so the
//            caller can do its unit of work again one request at a time.
//
// Each reply is checked exactly as the board commands check theirs
// (board/BoardPackets.h), and a failure leaves the same status, m_lastError
// and m_replyFault; m_activity's step is put back to what it was when the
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
// names a later request. A spoiled reply is seen where it arrives.
//
// With depth 1 each call is the configurator's board command of the same
// name: the same requests, each sent after the previous reply.
#pragma once

#include <cstdint>
#include <deque>

#include "board/BoardPackets.h"
#include "board/spartanConfig.h"

namespace vetra {

// Said once when the probe finds the board does not take requests in flight.
extern const char* const kLineNoRequestsInFlight;
// Said once when a reply went missing mid-run and the board is used one
// request at a time from then on (FallBackAfterLoss).
extern const char* const kLineFellBackToOneAtATime;

class RequestWindow
{
public:
    // depth: config.m_requestsInFlight.
    RequestWindow(spartanConfig& config, std::uint8_t port);
    ~RequestWindow();  // replies still in flight are dropped (see Drain)

    RequestWindow(const RequestWindow&) = delete;
    RequestWindow& operator=(const RequestWindow&) = delete;

    std::uint32_t SetIODirection(std::uint8_t pin, std::uint8_t direction);
    std::uint32_t SetIOValue(std::uint8_t pin, std::uint8_t level);
    std::uint32_t Write(const std::uint8_t* data, int n);
    std::uint32_t Read(std::uint8_t* destination, int n);
    std::uint32_t ReadNow(std::uint8_t* destination, int n);
    std::uint32_t Drain();
    // Requests sent ahead so far, and the replies taken in (in order) until
    // every one of the first `sent` requests is answered.
    std::uint64_t sent() const { return sent_; }
    std::uint32_t TakeUpTo(std::uint64_t sent);
    // Sends requests that set the FPGA reboot line low, so the caller must
    // have driven it low already: one alone, timed; then one, and a fraction
    // of that round trip later the rest back to back; every reply taken in.
    // Returns 0, or the status of a failed write or of an interruption; a
    // board that does not take requests in flight is no failure.
    std::uint32_t Probe();
    // After a failure this window returned: when requests were in flight (depth > 1) and the
    // reply went missing or came malformed (m_replyFault NoReply or Malformed), the board is
    // used one request at a time from now on: said once (kLineFellBackToOneAtATime), the port
    // resynchronised as after a failed probe, m_requestsInFlight = 1, m_lastError and
    // m_replyFault cleared; returns true so the caller can redo its unit of work. Otherwise
    // (depth 1 already, a refused reply, an interruption, a port error) changes nothing and
    // returns false.
    bool FallBackAfterLoss(std::uint32_t status);
    int depth() const { return depth_; }

private:
    struct Pending
    {
        packets::Exchange exchange;
        packets::ReplyDue due;
        FlashActivity activity;  // m_activity as the request went out
    };

    std::uint32_t Send(const packets::Exchange& exchange, const packets::ReplyDue& due);
    std::uint32_t TakeOldest();
    // Ends the window after a failure: the replies in flight dropped, status returned.
    std::uint32_t Abandon(std::uint32_t status);
    // Probe's requests; the status of the first that failed.
    std::uint32_t SendProbeRequests();
    // From now on one request at a time: what a board half received is given
    // time to be dropped, the port's queues emptied, the failure forgotten.
    void OneAtATime();

    spartanConfig& config_;
    std::uint8_t port_;
    int depth_;
    std::deque<Pending> inFlight_;
    std::uint64_t sent_ = 0;  // requests sent ahead, ever
};

} // namespace vetra
