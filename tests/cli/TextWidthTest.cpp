// Text shortened or wrapped to a number of columns: only between words,
// counted in characters, not bytes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/output/TextWidth.h"

using namespace vetra::cli;

TEST(TextWidth, ShortenedBetweenWords)
{
    struct Case
    {
        std::string text;
        std::size_t width;
        std::string want;
    };
    const Case cases[] = {
        {"failed in 0.4 s", 15, "failed in 0.4 s"},                     // fits exactly
        {"the board on COM1 reported a failure", 20, "the board on COM1..."},
        {"the board on COM1 reported a failure", 19, "the board on..."},  // "COM1" would need 20
        {"erase started; the flash", 18, "erase started..."},             // no ';' before the dots
        {"a \xE2\x80\x94 dash and more", 12, "a \xE2\x80\x94 dash..."},   // the dash is one column
        {"/dev/serial/by-id/usb-board", 10, "/dev/seria"},                // one long word is cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.width));
        const std::string fitted = FitWords(c.text, c.width);
        EXPECT_EQ(fitted, c.want);
        EXPECT_LE(CharacterCount(fitted), c.width);
    }
}

TEST(TextWidth, WrappedBetweenWords)
{
    struct Case
    {
        std::string text;
        std::size_t width;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"one two three", 0, {"one two three"}},
        {"one two three", 7, {"one two", "three"}},
        {"one  two", 3, {"one", "two"}},
        {"a \xE2\x80\x94 b c", 5, {"a \xE2\x80\x94 b", "c"}},
        {"see /a/very/long/path now", 8, {"see", "/a/very/long/path", "now"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.width));
        EXPECT_EQ(WrapWords(c.text, c.width), c.want);
    }
}
