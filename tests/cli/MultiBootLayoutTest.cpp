// The MultiBoot layout on the parts big enough for two LX9 images: the
// default slots, the addresses a user gives, and the block-protect value
// that covers the golden slot alone.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cli/multiboot/MultiBootLayout.h"
#include "flash/FlashChips.h"
#include "support/TestParts.h"

using namespace vetra;
using namespace vetra::cli;

namespace {

const FlashChip& Chip(std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
    const std::uint8_t id[3] = {a, b, c};
    return *FindFlashChip(id);
}

constexpr std::uint32_t kLx9 = vetra::test::kKnightriderBitstreamBytes;

} // namespace

TEST(MultiBootLayout, DefaultAndGivenAddresses)
{
    const FlashChip& serial = Chip(0x20, 0x20, 0x15);
    const FlashChip& pageBuffer = Chip(0x1F, 0x26, 0x00);
    struct Case
    {
        const char* what;
        const FlashChip& chip;
        std::optional<std::uint32_t> updateAt, goldenAt;
        FlashRange header, update, golden;
        std::optional<std::uint8_t> protect;  // the block-protect value for the golden slot, if any fits
    };
    const Case cases[] = {
        // The header's sector, then the update slot, the golden image in the top 512 KiB (BP = 4).
        {"serial default", serial, {}, {}, {0, 0x10000}, {0x10000, 0x180000}, {0x180000, 0x200000}, 4},
        // Block-protect bits do not exist there: the golden image in the fewest 4 KiB blocks at the top.
        {"page-buffer default", pageBuffer, {}, {}, {0, 0x1000}, {0x1000, 0x1AC000}, {0x1AC000, 0x200000}, {}},
        {"serial, golden in the top 1 MiB", serial, {}, 0x100000, {0, 0x10000}, {0x10000, 0x100000},
         {0x100000, 0x200000}, 5},
        {"serial, golden where no range begins", serial, {}, 0x0F0000, {0, 0x10000}, {0x10000, 0x0F0000},
         {0x0F0000, 0x200000}, {}},
        {"serial, golden below the update slot", serial, 0x100000, 0x10000, {0, 0x10000}, {0x100000, 0x200000},
         {0x10000, 0x100000}, {}},
        {"serial, golden in the first sector after the header", serial, {}, 0x10000, {0, 0x10000},
         {0x70000, 0x200000}, {0x10000, 0x70000}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string problem;
        const std::optional<MultiBootLayout> layout = ChooseLayout(c.chip, kLx9, c.updateAt, c.goldenAt, problem);
        ASSERT_TRUE(layout) << problem;
        EXPECT_EQ(layout->header.first, c.header.first);
        EXPECT_EQ(layout->header.end, c.header.end);
        EXPECT_EQ(layout->update.first, c.update.first);
        EXPECT_EQ(layout->update.end, c.update.end);
        EXPECT_EQ(layout->golden.first, c.golden.first);
        EXPECT_EQ(layout->golden.end, c.golden.end);
        EXPECT_EQ(BlockProtectForGolden(c.chip, *layout, problem), c.protect);
        if (!c.protect) {
            EXPECT_FALSE(problem.empty());
        }
    }
}

TEST(MultiBootLayout, AddressesThatLeaveNoRoomAreRefused)
{
    const FlashChip& serial = Chip(0x20, 0x20, 0x15);
    struct Case
    {
        const char* what;
        const FlashChip& chip;
        std::uint32_t goldenSize;
        std::optional<std::uint32_t> updateAt, goldenAt;
        std::string problem;
    };
    const Case cases[] = {
        {"same address", serial, kLx9, 0x100000, 0x100000, "the update and the golden image would both start at 0x100000"},
        {"inside the header", serial, kLx9, 0x10, {}, "the update address 0x000010 lies inside the MultiBoot header (0x000000-0x000023)"},
        {"past the end", serial, kLx9, {}, 0x200000, "the golden address 0x200000 is past the end of the flash, which holds 2097152 bytes (2.0 MiB)"},
        {"golden as large as the flash", Chip(0x20, 0x40, 0x11), 100000, {}, {},
         "the golden image of 100000 bytes (97.7 KiB) leaves no room for a header and an update slot on this flash of 131072 bytes (128.0 KiB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string problem;
        EXPECT_FALSE(ChooseLayout(c.chip, c.goldenSize, c.updateAt, c.goldenAt, problem));
        EXPECT_EQ(problem, c.problem);
    }
}
