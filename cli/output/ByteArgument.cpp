#include "cli/output/ByteArgument.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace vetra::cli {

namespace {

// The unit at the end of text (any case, after an optional space), removed
// from it; 1 when there is none. K, M and G are never hex digits, so 0x40K
// is 0x40 KiB.
std::uint64_t TakeUnit(std::string& text)
{
    std::string lower;
    for (char c : text)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const struct
    {
        const char* suffix;
        std::uint64_t scale;
    } kUnits[] = {
        {"kib", 1ull << 10}, {"kb", 1ull << 10}, {"k", 1ull << 10}, {"mib", 1ull << 20},
        {"mb", 1ull << 20},  {"m", 1ull << 20},  {"gib", 1ull << 30}, {"gb", 1ull << 30},
        {"g", 1ull << 30},
    };
    for (const auto& unit : kUnits) {
        const std::size_t n = std::char_traits<char>::length(unit.suffix);
        if (lower.size() > n && lower.compare(lower.size() - n, n, unit.suffix) == 0) {
            text.resize(text.size() - n);
            if (!text.empty() && text.back() == ' ')
                text.pop_back();
            return unit.scale;
        }
    }
    return 1;
}

} // namespace

std::optional<std::uint64_t> ParseByteArgument(const std::string& text)
{
    std::string digits = text;
    const std::uint64_t scale = TakeUnit(digits);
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
    // Checked before multiplying, so that no unit wraps a large value round
    // to a small address.
    if (value > kLimit / scale)
        return std::nullopt;
    return value * scale;
}

std::string HexAddress(std::uint64_t address)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%06llX", static_cast<unsigned long long>(address));
    return text;
}

} // namespace vetra::cli
