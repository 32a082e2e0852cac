#include "sim/RequestQueue.h"

#include <algorithm>
#include <cstring>

namespace vetra::sim {

void RequestQueue::Push(const std::uint8_t* request, Clock::time_point arrival, std::vector<std::string> events)
{
    Slot slot;
    std::memcpy(slot.entry.request.data(), request, kRequestSize);
    slot.entry.events = std::move(events);
    slot.entry.arrival = arrival;
    slot.entry.serviceEnd = std::max(arrival, lastServiceEnd_) + costs_.service;
    lastServiceEnd_ = slot.entry.serviceEnd;
    entries_.push_back(std::move(slot));
}

void RequestQueue::ExecuteDue(Clock::time_point now, const std::function<void(Entry&)>& execute)
{
    while (executed_ < entries_.size() && !hangupWaiting_) {
        Entry& entry = entries_[executed_].entry;
        if (entry.serviceEnd > now)
            return;
        execute(entry);
        ++executed_;
        hangupWaiting_ = entry.hangup;
    }
}

bool RequestQueue::NextOutput(Clock::time_point now, Output& out)
{
    while (executed_ > 0) {
        Slot& slot = entries_.front();
        const Reply& reply = slot.entry.reply;
        if (slot.hostGone && !slot.entry.hangup) {
            PopFront();  // carried out; nobody to answer
            continue;
        }
        if (slot.sent == 0) {
            if (!slot.hostGone && now < ReplyDue(slot))
                return false;
            if (slot.entry.hangup) {
                out.hangup = true;
                out.size = 0;
                PopFront();
                hangupWaiting_ = false;
                return true;
            }
            if (reply.size == 0) {
                PopFront();
                continue;
            }
            const std::size_t first =
                costs_.splitAt > 0 && reply.size > costs_.splitAt ? costs_.splitAt : reply.size;
            out.hangup = false;
            out.size = first;
            std::copy(reply.bytes.begin(), reply.bytes.begin() + first, out.bytes.begin());
            if (first == reply.size) {
                PopFront();
                lastReplyEnd_ = now;
            } else {
                slot.sent = first;
                slot.restDue = now + costs_.splitGap;
            }
            return true;
        }
        if (now < slot.restDue)
            return false;
        out.hangup = false;
        out.size = reply.size - slot.sent;
        std::copy(reply.bytes.begin() + slot.sent, reply.bytes.begin() + reply.size, out.bytes.begin());
        PopFront();
        lastReplyEnd_ = now;
        return true;
    }
    return false;
}

RequestQueue::Clock::time_point RequestQueue::NextDue() const
{
    Clock::time_point due = Clock::time_point::max();
    if (executed_ < entries_.size() && !hangupWaiting_)
        due = entries_[executed_].entry.serviceEnd;
    if (executed_ > 0) {
        const Slot& front = entries_.front();
        if (front.hostGone)
            return Clock::time_point{};  // at once
        due = std::min(due, front.sent > 0 ? front.restDue : ReplyDue(front));
    }
    return due;
}

void RequestQueue::HostGone()
{
    for (Slot& slot : entries_)
        slot.hostGone = true;
}

void RequestQueue::Clear()
{
    entries_.clear();
    executed_ = 0;
    hangupWaiting_ = false;
    lastServiceEnd_ = {};
}

RequestQueue::Clock::time_point RequestQueue::ReplyDue(const Slot& slot) const
{
    return std::max({slot.entry.arrival + costs_.latency, slot.entry.serviceEnd, lastReplyEnd_});
}

void RequestQueue::PopFront()
{
    entries_.pop_front();
    --executed_;
}

} // namespace vetra::sim
