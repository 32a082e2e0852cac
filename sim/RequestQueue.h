// The requests the board has received and not answered yet, and when each is
// carried out and answered (the timing model of Timing::Real in BoardSim.h):
//
//   service   request i is carried out at
//               serviceEnd(i) = max(arrival(i), serviceEnd(i-1)) + service,
//             one request after another
//   reply     it goes out at max(arrival(i) + latency, serviceEnd(i)), not
//             before the previous reply has gone out in full (replies keep
//             the requests' order)
//   split     a reply longer than splitAt goes as its first splitAt bytes,
//             then, splitGap later, the rest; the next reply not before that
//
// Timing::Fast is the same with no latency and no service time. The queue only
// keeps time; BoardSim carries the requests out and writes the replies.
//
// A request carried out as a hangup holds back everything after it: nothing
// more is carried out, and when its reply would be due the caller hangs up
// and clears the queue. A request whose host has gone (HostGone()) is still
// carried out at its time, but its reply is dropped.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sim/Protocol.h"

namespace vetra::sim {

class RequestQueue
{
public:
    using Clock = std::chrono::steady_clock;

    struct Costs
    {
        std::chrono::microseconds latency{0};  // from a request's last byte to its reply
        std::chrono::microseconds service{0};  // the board's own time per request
        std::size_t splitAt = 0;               // 0: replies in one piece
        std::chrono::microseconds splitGap{0};
    };

    struct Entry
    {
        std::array<std::uint8_t, kRequestSize> request{};
        std::vector<std::string> events;  // what came before it on the line ("discarded 12")
        Clock::time_point arrival{};
        Clock::time_point serviceEnd{};
        // Filled in when it is carried out:
        Reply reply;
        bool hangup = false;
    };

    // Something to send: reply bytes, or the hang-up that takes the place of a reply.
    struct Output
    {
        bool hangup = false;
        std::array<std::uint8_t, kMaxReplySize> bytes{};
        std::size_t size = 0;
    };

    explicit RequestQueue(Costs costs) : costs_(costs) {}

    void Push(const std::uint8_t* request, Clock::time_point arrival, std::vector<std::string> events);
    bool Empty() const { return entries_.empty(); }
    std::size_t Size() const { return entries_.size(); }  // received, not answered in full

    // Carries out, in order, every request whose service time is over by `now` (none after a
    // hangup); `execute` fills in the entry's reply (or sets hangup).
    void ExecuteDue(Clock::time_point now, const std::function<void(Entry&)>& execute);
    // The next reply piece due by `now`, if any (skipping empty replies and those of departed
    // hosts); it counts as sent.
    bool NextOutput(Clock::time_point now, Output& out);
    // When something next falls due; Clock::time_point::max() when nothing is waiting.
    Clock::time_point NextDue() const;

    // The host of every request so far has gone: carry them out, answer none.
    void HostGone();
    // Forget everything in flight (after a hangup).
    void Clear();

private:
    struct Slot
    {
        Entry entry;
        bool hostGone = false;
        std::size_t sent = 0;            // reply bytes gone out
        Clock::time_point restDue{};     // a split reply: when its rest goes
    };

    Clock::time_point ReplyDue(const Slot& slot) const;
    void PopFront();

    Costs costs_;
    std::deque<Slot> entries_;
    std::size_t executed_ = 0;          // entries_[0, executed_) are carried out
    bool hangupWaiting_ = false;        // a hangup was carried out and has not come due yet
    Clock::time_point lastServiceEnd_{};
    Clock::time_point lastReplyEnd_{};  // the previous reply has gone out in full
};

} // namespace vetra::sim
