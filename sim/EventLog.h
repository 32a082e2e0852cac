// The events of the request being served, as the trace shows them: short
// words such as "select" or "exec 02 addr=000100 len=256" (see BoardSim.h).
// A log that nobody reads (no trace kept, none written) formats nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace vetra::sim {

class EventLog
{
public:
    void SetEnabled(bool on) { enabled_ = on; }

    void Add(std::string event)
    {
        if (enabled_)
            events_.push_back(std::move(event));
    }
    // "<word> <op>", e.g. "ignored-busy 03"
    void Opcode(const char* word, std::uint8_t op) { Format("%s %02x", word, op); }
    // "<word> <op> len=<n>", e.g. "bad-length 06 len=1"
    void Length(const char* word, std::uint8_t op, std::uint32_t n) { Format("%s %02x len=%u", word, op, n); }
    // "<word> <op> addr=<hex6> len=<n>", e.g. "exec 02 addr=000100 len=256"
    void Command(const char* word, std::uint8_t op, std::uint32_t address, std::uint32_t n)
    {
        Format("%s %02x addr=%06x len=%u", word, op, address & 0xFFFFFFu, n);
    }

    std::vector<std::string> Take() { return std::exchange(events_, {}); }

private:
    template <typename... Args>
    void Format(const char* fmt, Args... args)
    {
        if (!enabled_)
            return;
        char buf[96];
        const int n = std::snprintf(buf, sizeof buf, fmt, args...);
        events_.emplace_back(buf, n < 0 ? 0 : std::min<std::size_t>(std::size_t(n), sizeof buf - 1));
    }

    bool enabled_ = true;
    std::vector<std::string> events_;
};

} // namespace vetra::sim
