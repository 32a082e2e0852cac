// The plan of an image set: refusals before the board is touched, and the
// erase units the images touch, each once.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/images/BitOrder.h"
#include "flash/ImageSet.h"

using namespace vetra;

namespace {

// Every image gets the same fill and name, so the cases differ only in address and size.
FlashImage Image(std::uint32_t address, std::size_t size)
{
    return {address, std::vector<std::uint8_t>(size, 0x5A), "file"};
}

} // namespace

TEST(ImageSet, ProblemsAreFoundInAddressOrder)
{
    using Kind = ImageSetProblem::Kind;
    struct Case
    {
        const char* name;
        ImageSet images;
        std::optional<Kind> kind;
        // Positions in the list as given, not in address order; for an overlap, the image at the
        // lower address is expected first.
        std::size_t first = 0, second = 0;
    };
    // The flash ends at 0x800000: 0x7FFF00 + 0x100 just fits, one byte more is refused. In the
    // last case image 0 runs past the end, but images 1 and 2 (0 to 8, 4 to 12) clash at lower
    // addresses, so the overlap is reported.
    const Case cases[] = {
        {"apart", {Image(0x400000, 10), Image(0, 10)}, std::nullopt},
        {"touching", {Image(0, 0x100), Image(0x100, 0x100)}, std::nullopt},
        {"up to the end", {Image(0x7FFF00, 0x100)}, std::nullopt},
        {"none", {}, Kind::Empty},
        {"an empty one", {Image(0, 10), Image(0x100, 0)}, Kind::Empty, 1},
        {"overlap by a byte", {Image(0x100, 0x100), Image(0, 0x101)}, Kind::Overlap, 1, 0},
        {"one inside another", {Image(0, 0x10000), Image(0x8000, 4)}, Kind::Overlap, 0, 1},
        {"past the end", {Image(0x7FFF00, 0x101)}, Kind::PastTheEnd, 0},
        {"the overlap before the end", {Image(0x7FFF00, 0x200), Image(0, 8), Image(4, 8)}, Kind::Overlap, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ImageSetProblem> problem = CheckImageSet(c.images, 0x800000);
        // Stops the test on a mismatch, so after the skip below both optionals hold a value to
        // dereference.
        ASSERT_EQ(problem.has_value(), c.kind.has_value());
        if (!problem)
            continue;
        EXPECT_EQ(problem->kind, *c.kind);
        EXPECT_EQ(problem->first, c.first);
        if (problem->kind == Kind::Overlap) {
            EXPECT_EQ(problem->second, c.second);
        }
    }
}

// A unit two images share is listed once; units in a row become one range.
TEST(ImageSet, UnitsTheImagesTouchAreListedOnce)
{
    struct Case
    {
        const char* name;
        ImageSet images;
        // First address and end of each range, the end exclusive.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> units;
    };
    // For "neighbours", 0xFFF0 + 0x20 ends at 0x10010 and so touches units 0 and 0x10000; the byte
    // at 0x20000 adds the next unit, giving one range up to 0x30000.
    const Case cases[] = {
        {"one unit, two images", {Image(0x8000, 0x100), Image(0x100, 0x10)}, {{0, 0x10000}}},
        {"neighbours", {Image(0xFFF0, 0x20), Image(0x20000, 1)}, {{0, 0x30000}}},
        {"far apart", {Image(0x400010, 4), Image(0, 0x10001)}, {{0, 0x20000}, {0x400000, 0x410000}}},
        {"whole unit", {Image(0x10000, 0x10000)}, {{0x10000, 0x20000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> units;
        for (const FlashRange& range : ImageUnits(c.images, 0x10000))
            units.emplace_back(range.first, range.end);
        EXPECT_EQ(units, c.units);
    }
}

// The bit-swapped sync word is told apart from the right one, whichever comes first.
TEST(ImageSet, BitSwappedSyncWordIsFoundBeforeTheRightOne)
{
    struct Case
    {
        std::vector<std::uint8_t> bytes;
        bool swapped;
        long at;
    };
    // Reversing the bits of each byte turns AA 99 55 66 into 55 99 AA 66. The second row holds the
    // right word at 1 and the swapped one at 5, so the answer is false.
    const Case cases[] = {
        {{0xFF, 0xFF, 0x55, 0x99, 0xAA, 0x66}, true, 2},
        {{0xFF, 0xAA, 0x99, 0x55, 0x66, 0x55, 0x99, 0xAA, 0x66}, false, 0},
        {{0x55, 0x99, 0xAA, 0x66, 0xAA, 0x99, 0x55, 0x66}, true, 0},
        {{0x00, 0x11, 0x22}, false, 0},
    };
    for (const Case& c : cases) {
        long at = 0;
        EXPECT_EQ(cli::StartsBitSwapped(c.bytes.data(), c.bytes.size(), 4096, at), c.swapped);
        // The position is checked only where a swapped word is expected.
        if (c.swapped) {
            EXPECT_EQ(at, c.at);
        }
    }
}
