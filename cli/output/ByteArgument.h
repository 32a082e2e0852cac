// Addresses and sizes on the command line, one parser for every command:
// decimal or 0x hex, with an optional unit, K/KB/KiB (1024), M/MB/MiB
// (1024 * 1024) or G/GB/GiB, in any case and with or without a space before
// it: 65536, 0x10000, 64K, 64KB, "64 K", 1M, 0x40K. A leading 0 is still
// decimal (010 is ten): nobody means octal for a flash address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vetra::cli {

// The forms, for messages and help: "decimal, 0x hex, with K, M or G: 65536, 0x10000, 64K".
inline constexpr const char* kNumberForms = "decimal, 0x hex, with K, M or G: 65536, 0x10000, 64K";

// The value of text, or nothing when it is not such a number (or too large).
std::optional<std::uint64_t> ParseByteArgument(const std::string& text);

// "0x01A000"
std::string HexAddress(std::uint64_t address);

} // namespace vetra::cli
