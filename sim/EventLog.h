// The events of the request being served, as the trace shows them: short
// words such as "select" or "exec 02 addr=000100 len=256" (see BoardSim.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vetra::sim {

class EventLog
{
public:
    void add(std::string event) { events_.push_back(std::move(event)); }
    std::vector<std::string> take() { return std::exchange(events_, {}); }

    static std::string op(std::uint8_t opcode);       // "02"
    static std::string addr(std::uint32_t address);   // "000100"

private:
    std::vector<std::string> events_;
};

inline std::string EventLog::op(std::uint8_t opcode)
{
    static const char digits[] = "0123456789abcdef";
    return {digits[opcode >> 4], digits[opcode & 15]};
}

inline std::string EventLog::addr(std::uint32_t address)
{
    static const char digits[] = "0123456789abcdef";
    std::string s(6, '0');
    for (int i = 5; i >= 0; --i, address >>= 4)
        s[i] = digits[address & 15];
    return s;
}

} // namespace vetra::sim
