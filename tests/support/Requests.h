// Test support: the board's 70-byte request, built field by field:
//   7E command port arg1 arg2 00 payload[64]
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vetra::test {

constexpr std::size_t kRequestBytes = 70;

inline std::vector<std::uint8_t> Request(std::uint8_t command, std::uint8_t port = 1, std::uint8_t arg1 = 0,
                                         std::uint8_t arg2 = 0, const std::vector<std::uint8_t>& payload = {})
{
    std::vector<std::uint8_t> packet(kRequestBytes, 0);
    packet[0] = 0x7E;
    packet[1] = command;
    packet[2] = port;
    packet[3] = arg1;
    packet[4] = arg2;
    std::copy_n(payload.begin(), std::min<std::size_t>(payload.size(), kRequestBytes - 6), packet.begin() + 6);
    return packet;
}

} // namespace vetra::test
