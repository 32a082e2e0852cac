// Addresses and sizes as every command reads them.
#include <gtest/gtest.h>

#include "cli/ByteArgument.h"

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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        EXPECT_EQ(ParseByteArgument(c.text), c.value);
    }
}
