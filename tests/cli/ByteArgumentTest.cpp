// Addresses and sizes as every command reads them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "cli/output/ByteArgument.h"

using vetra::cli::ParseByteArgument;

TEST(ByteArgument, OneReadingForEveryForm)
{
    const struct
    {
        const char* text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"65536", 65536},         {"0x10000", 65536},  {"0X10000", 65536}, {"64K", 65536},
        {"64k", 65536},           {"64KB", 65536},     {"64kib", 65536},   {"64 K", 65536},
        {"64 KiB", 65536},        {"0x40K", 65536},    {"1M", 1 << 20},    {"1MB", 1 << 20},
        {"2 MiB", 2 << 20},       {"1G", 1ull << 30},  {"1gb", 1ull << 30}, {"0", 0},
        {"010", 10},              {"0x0b", 11},        {"0xAB", 0xAB},
        // Not numbers: signs, spaces elsewhere, other units, empty forms, octal.
        {"-5", std::nullopt},     {"+5", std::nullopt}, {" 64K", std::nullopt}, {"64  K", std::nullopt},
        {"64 ", std::nullopt},    {"64T", std::nullopt}, {"64B", std::nullopt},  {"K", std::nullopt},
        {"0x", std::nullopt},     {"0xK", std::nullopt}, {"", std::nullopt},     {"12abc", std::nullopt},
        {"0o10", std::nullopt},   {"1.5M", std::nullopt},
        // Far past any flash.
        {"1099511627777", std::nullopt}, {"2048G", std::nullopt},
        // Past it only once multiplied by the unit, never wrapped round to a small address.
        {"17179869184G", std::nullopt}, {"0x10000000000 gb", std::nullopt}, {"1099511627776K", std::nullopt},
        {"18014398509481984K", std::nullopt}, {"1024G", 1ull << 40}, {"1048576M", 1ull << 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        EXPECT_EQ(ParseByteArgument(c.text), c.value);
    }
}

namespace {

// The exact reading of digits (base 10 or 16) times scale, or nothing past
// 2^40: in 128 bits, the digits' value held from growing once far past any
// result that could still fit.
std::optional<std::uint64_t> ExactReading(const std::string& digits, unsigned base, std::uint64_t scale)
{
    unsigned __int128 value = 0;
    const unsigned __int128 far = static_cast<unsigned __int128>(1) << 80;
    for (char c : digits) {
        const unsigned digit = c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
        value = value * base + digit;
        if (value > far)
            value = far;
    }
    value *= scale;
    if (value > (static_cast<unsigned __int128>(1) << 40))
        return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

} // namespace

TEST(ByteArgument, EveryValueAndUnitAgreesWithAnExactReading)
{
    static const struct
    {
        const char* text;
        std::uint64_t scale;
    } kUnits[] = {{"", 1},          {"k", 1ull << 10},   {"KB", 1ull << 10},  {"KiB", 1ull << 10},
                  {"m", 1ull << 20}, {"MB", 1ull << 20}, {"mib", 1ull << 20}, {"G", 1ull << 30},
                  {"gb", 1ull << 30}, {"GiB", 1ull << 30}};
    std::mt19937_64 random(40);
    const auto uniform = [&](std::uint64_t low, std::uint64_t high) {
        return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
    };
    for (int i = 0; i < 200000; ++i) {
        const bool hex = uniform(0, 1) == 1;
        const unsigned base = hex ? 16 : 10;
        const auto& unit = kUnits[uniform(0, std::size(kUnits) - 1)];
        std::string digits;
        if (uniform(0, 1) == 0) {
            // Any digits, of lengths around where the value passes 2^40 and 2^64.
            const std::size_t length = static_cast<std::size_t>(uniform(1, hex ? 20 : 24));
            for (std::size_t n = 0; n < length; ++n)
                digits += "0123456789abcdefABCDEF"[uniform(0, hex ? 21 : 9)];
        } else {
            // A value whose product with the unit wraps 64 bits round to a small one.
            const unsigned __int128 wrap = (static_cast<unsigned __int128>(1) << 64) / unit.scale;
            unsigned __int128 value = wrap * uniform(0, 4096) + uniform(0, (1ull << 40) / unit.scale + 2);
            do {
                digits.insert(digits.begin(), "0123456789abcdef"[static_cast<unsigned>(value % base)]);
                value /= base;
            } while (value != 0);
        }
        const std::string text =
            (hex ? "0x" : "") + digits + (unit.text[0] && uniform(0, 1) ? " " : "") + unit.text;
        SCOPED_TRACE("'" + text + "'");
        ASSERT_EQ(ParseByteArgument(text), ExactReading(digits, base, unit.scale));
    }
}
