#include "cli/ByteArgument.h"

#include <cctype>
#include <cstdio>

namespace vetra::cli {

std::optional<std::uint64_t> ParseByteArgument(const std::string& text)
{
    std::string digits = text;
    std::uint64_t scale = 1;
    if (!digits.empty()) {
        const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(digits.back())));
        // K and M are never hex digits, so 0x40K is 0x40 KiB.
        if (last == 'K' || last == 'M') {
            scale = last == 'K' ? 1024 : 1024 * 1024;
            digits.pop_back();
        }
    }
    unsigned base = 10;
    std::size_t at = 0;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        at = 2;
    }
    if (at >= digits.size())
        return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t kLimit = std::uint64_t(1) << 40;  // far past any flash
    for (; at < digits.size(); ++at) {
        const int c = std::tolower(static_cast<unsigned char>(digits[at]));
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            return std::nullopt;
        value = value * base + digit;
        if (value > kLimit)
            return std::nullopt;
    }
    value *= scale;
    if (value > kLimit)
        return std::nullopt;
    return value;
}

std::string HexAddress(std::uint64_t address)
{
    char text[24];
    // Pads to at least six digits and never cuts longer ones: 65536 gives "0x010000".
    std::snprintf(text, sizeof text, "0x%06llX", static_cast<unsigned long long>(address));
    return text;
}

} // namespace vetra::cli
