// When the board carries out and answers requests in flight, on a clock of the
// test's own: the latency is paid once for requests that arrive together, the
// service time once per request, replies keep the requests' order. (Over a
// pty, InFlightTest checks what a loaded machine cannot disturb: the replies
// whole and in order, never early; bench/sim times them.)
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "sim/RequestQueue.h"

using namespace vetra::sim;
using namespace std::chrono_literals;

namespace {

using Clock = RequestQueue::Clock;
using std::chrono::microseconds;

// Sends requests at the given offsets from a start, then serves the queue as
// the board's loop does, waking exactly when something falls due; returns
// each reply's offset from the start, in the order they went out.
std::vector<microseconds> ReplyTimes(RequestQueue::Costs costs, const std::vector<microseconds>& arrivals)
{
    RequestQueue queue(costs);
    const Clock::time_point start{};
    const std::uint8_t request[kRequestSize] = {};
    for (const microseconds at : arrivals)
        queue.Push(request, start + at, {});
    std::vector<microseconds> replies;
    for (int wakes = 0; !queue.Empty() && wakes < 1000; ++wakes) {
        const Clock::time_point now = queue.NextDue();
        queue.ExecuteDue(now, [](RequestQueue::Entry& entry) {
            entry.reply.bytes[0] = 0x7E;
            entry.reply.size = 5;
        });
        RequestQueue::Output out;
        while (queue.NextOutput(now, out))
            replies.push_back(std::chrono::duration_cast<microseconds>(now - start));
    }
    return replies;
}

// n requests 10 us apart, as one write of a batch arrives.
std::vector<microseconds> Batch(int n)
{
    std::vector<microseconds> at;
    for (int i = 0; i < n; ++i)
        at.push_back(microseconds(10 * i));
    return at;
}

TEST(RequestQueue, LatencyOverlapsAcrossABatchAndServiceTimeAddsUp)
{
    const struct
    {
        const char* what;
        microseconds latency, service;
        std::vector<microseconds> arrivals;
        std::vector<microseconds> replies;
    } cases[] = {
        {"lone request", 50ms, 0us, Batch(1), {50000us}},
        {"batch, no service time: one latency for all", 200ms, 0us, Batch(4),
         {200000us, 200010us, 200020us, 200030us}},
        {"batch, 100 us each: the service hides in the latency", 200ms, 100us, Batch(4),
         {200000us, 200010us, 200020us, 200030us}},
        {"batch, service time only: one after another", 0us, 5ms, Batch(4), {5000us, 10000us, 15000us, 20000us}},
        {"service longer than the latency: the service sets the pace", 1ms, 5ms, Batch(3),
         {5000us, 10000us, 15000us}},
        {"requests far apart: each pays the latency", 1ms, 100us, {0us, 5000us}, {1000us, 6000us}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RequestQueue::Costs costs;
        costs.latency = c.latency;
        costs.service = c.service;
        EXPECT_EQ(ReplyTimes(costs, c.arrivals), c.replies);
    }
}

TEST(RequestQueue, ASplitReplyHoldsBackTheNextOne)
{
    RequestQueue::Costs costs;
    costs.latency = 1ms;
    costs.splitAt = 3;
    costs.splitGap = 2ms;
    // Each reply goes as two pieces 2 ms apart; the next reply's first piece
    // comes no sooner than the previous reply's rest.
    EXPECT_EQ(ReplyTimes(costs, Batch(2)), (std::vector<microseconds>{1000us, 3000us, 3000us, 5000us}));
}

} // namespace
