// Addresses and sizes on the command line: decimal, 0x hex, with an optional
// K (1024) or M (1024 * 1024) suffix: 65536, 0x10000, 64K, 1M, 0x40K.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vetra::cli {

// The value of text, or nothing when it is not such a number (or too large).
std::optional<std::uint64_t> ParseByteArgument(const std::string& text);

// "0x01A000"
std::string HexAddress(std::uint64_t address);

} // namespace vetra::cli
