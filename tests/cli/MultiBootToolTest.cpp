// vetra-flash multiboot and update against the simulated board, whose FPGA
// starts as a Spartan-6 does: the header and both images written in one run
// on the 16 Mbit parts of both command sets, an update that rewrites the
// update slot alone, detect's view of the layout, the golden slot's block
// protection, and every refusal before anything is erased.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bitstream/MultiBootHeader.h"
#include "sim/BoardSim.h"
#include "support/ProcessRunner.h"
#include "MultiBootFixture.h"

using namespace vetra::test;
namespace sim = vetra::sim;
namespace bs = vetra::bitstream;

// The steps form one chain on one board: multiboot lays out the flash, detect reads it back,
// update replaces one slot and the erase breaks that slot. Each step starts from the flash the
// step before left, so their order matters, and ASSERT ends the test where a failed write would
// make the later checks meaningless.
TEST(MultiBootTool, MultibootThenUpdateOnBothCommandSets)
{
    struct Case
    {
        const char* chip;
        // Expected results, not input: the multiboot command below gets no addresses, so these
        // must equal the default slots the tool chooses for the part.
        std::uint32_t updateAt, goldenAt;
    };
    // Both parts hold 2 MiB. On the first the golden slot is the top 512 KiB. On the second it is
    // the fewest 4 KiB blocks that hold the image: 340,604 bytes need 84 blocks, or 0x54000 bytes,
    // and 0x200000 - 0x54000 = 0x1AC000.
    const Case cases[] = {{"20:20:15", 0x010000, 0x180000}, {"1f:26:00", 0x001000, 0x1AC000}};
    // The first update image must differ from the golden one, or swapped slots would go unnoticed.
    // It must also differ from the second, or the check after the update would pass on a slot that
    // was never rewritten.
    const Bytes golden = KnightriderBitstream(), first = OtherDesign(), second = KnightriderBitstream();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        MultiBootRig rig;
        const std::string firstFile = rig.File("first.bin", first);
        sim::BoardSim board(rig.Options(c.chip));
        board.Start();
        // Content other than 0xFF also lets the byte scan below tell a byte left alone from one
        // that was erased.
        board.SetFlash(RandomBytes(board.Capacity(), 7));  // old content everywhere

        // The golden image comes first on the command line, then the update image, although the
        // update slot has the lower address here.
        const ProcessResult multiboot = rig.Tool({"multiboot", kKnightrider, firstFile});
        ASSERT_EQ(multiboot.exitCode, 0) << multiboot.out << multiboot.err;
        // This copy is the baseline for the comparison after the update, so it has to be taken
        // before that command runs.
        const Bytes written = board.Flash();
        EXPECT_TRUE(Holds(written, 0, bs::BuildMultiBootHeader(c.updateAt, c.goldenAt)));
        EXPECT_TRUE(Holds(written, c.updateAt, first));
        EXPECT_TRUE(Holds(written, c.goldenAt, golden));
        // Booting the update image shows that the header leads the FPGA to the update slot and
        // that the image there is accepted; a bad one would show up as a fallback to the golden
        // image.
        EXPECT_EQ(board.LastBoot(), sim::FpgaBoot::Update) << "the session's end restarts the FPGA";

        const ProcessResult detect = rig.Tool({"detect"});
        EXPECT_EQ(detect.exitCode, 0) << detect.err;
        // The printed ranges include their last byte, hence goldenAt - 1: a golden slot at
        // 0x180000 puts the update slot's end at 0x17FFFF. The golden slot's end can be a constant
        // because both parts are 2 MiB.
        EXPECT_TRUE(HasLinesInOrder(
            detect.out, {"MultiBoot header: update image at " + Hex(c.updateAt) + " (read 0x03), golden image at " +
                             Hex(c.goldenAt) + " (read 0x03)",
                         "Update slot " + Hex(c.updateAt) + "-" + Hex(c.goldenAt - 1) + ": an image of 340,576 bytes "
                             "for the 6SLX9 (ID code 0x04001093)",
                         "Golden slot " + Hex(c.goldenAt) + "-0x1FFFFF: an image of 340,576 bytes for the 6SLX9 "
                             "(ID code 0x04001093)"}));

        // The command names no address: update takes the slot from the header in the flash, so it
        // depends on the multiboot run above.
        const ProcessResult update = rig.Tool({"update", kKnightrider});
        ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
        EXPECT_TRUE(HasLinesInOrder(update.out, {"updated and verified 340,604 bytes at " + Hex(c.updateAt) +
                                                 " in {T}; the header and the golden image read back unchanged; "
                                                 "FPGA restarted"}));
        const Bytes updated = board.Flash();
        EXPECT_TRUE(Holds(updated, c.updateAt, second));
        // Nothing outside the update slot changed; inside it, past the image, at most erased bytes.
        for (std::uint32_t a = 0; a < updated.size(); ++a) {
            // The slot runs up to the golden image, not just to the end of the update image. On
            // the first part it is 0x010000-0x17FFFF, while the 340,604 byte image ends before
            // 0x06327C.
            const bool inSlot = a >= c.updateAt && a < c.goldenAt;
            // Covers the header, the rest of its erase unit and everything from the golden address
            // up. The loop stops at the first bad byte, as a wrongly erased flash would otherwise
            // report up to two million failures.
            if (!inSlot && updated[a] != written[a]) {
                ADD_FAILURE() << "byte " << Hex(a) << " outside the update slot changed";
                break;
            }
            // Erasing works on whole units, so the rest of the image's last unit may turn to 0xFF
            // while units further up keep their content. Both are accepted; any third value means
            // something was programmed past the image.
            if (inSlot && a >= c.updateAt + second.size() && updated[a] != written[a] && updated[a] != 0xFF) {
                ADD_FAILURE() << "byte " << Hex(a) << " past the update image holds neither what it held nor 0xFF";
                break;
            }
        }
        EXPECT_EQ(board.LastBoot(), sim::FpgaBoot::Update);

        // The update slot's first unit erased: the FPGA falls back to the golden image.
        ASSERT_EQ(rig.Tool({"erase", "--offset", Hex(c.updateAt), "--size", "4K"}).exitCode, 0);
        // GoldenAfterFallback, unlike a plain boot, needs the header still in place and a golden
        // image that survived the update.
        EXPECT_EQ(board.LastBoot(), sim::FpgaBoot::GoldenAfterFallback);
    }
}

// The golden slot is protected once by multiboot, and the later commands run with that protection
// in force: update has to succeed because its slot lies outside the range, and a program command
// aimed inside the range has to fail.
TEST(MultiBootTool, ProtectCoversTheGoldenSlotAloneAndUpdateNeedsItNotCleared)
{
    MultiBootRig rig;
    sim::BoardSim board(rig.Options("20:20:15"));
    board.Start();
    // The same design can fill both slots here, since protection goes by address. The update below
    // brings a different design, so its write can be seen.
    const ProcessResult multiboot = rig.Tool({"multiboot", "--protect", kKnightrider, kKnightrider});
    ASSERT_EQ(multiboot.exitCode, 0) << multiboot.out << multiboot.err;
    EXPECT_NE(multiboot.out.find("block protection (BP2..BP0 = 4) covers the golden slot 0x180000-0x1FFFFF alone"),
              std::string::npos)
        << multiboot.out;
    const ProcessResult detect = rig.Tool({"detect"});
    // The BP bits sit at bits 2 to 4 of the status register, so the value 4 reads as 4 << 2 =
    // 0x10. It covers the top 512 KiB, 0x200000 - 0x80000 = 0x180000 upwards, which is exactly the
    // default golden slot.
    EXPECT_TRUE(HasLinesInOrder(detect.out, {"Status register: 0x10 (block protection BP2..BP0 = 4: 0x180000-0x1FFFFF "
                                             "protected; 'vetra-flash unprotect' clears it)",
                                             "Golden image protection: 0x180000-0x1FFFFF (the whole golden slot)"}));
    const Bytes before = board.Flash();
    const ProcessResult update = rig.Tool({"update", rig.File("other.bin", OtherDesign())});
    ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
    const Bytes after = board.Flash();
    // The comparison begins at the golden address because the update is meant to change bytes
    // below it.
    EXPECT_TRUE(std::equal(after.begin() + 0x180000, after.end(), before.begin() + 0x180000));
    EXPECT_TRUE(Holds(after, 0x010000, OtherDesign()));
    // The protection holds: the golden slot cannot be programmed over.
    const ProcessResult overGolden = rig.Tool({"program", "--offset", "0x180000", kKnightrider});
    // The exit code alone could come from some other failure, so the message must name block
    // protection as well.
    EXPECT_EQ(overGolden.exitCode, 1);
    EXPECT_NE(overGolden.err.find("block protection"), std::string::npos) << overGolden.err;
}

TEST(MultiBootTool, RefusedBeforeAnythingIsErased)
{
    const Bytes image = KnightriderBitstream();
    const Bytes layout = MultiBootFlash(0x010000, 0x180000, image, image);  // header and both images
    // The second string is the part name. The bitstream packed with it remains the LX9's, so a
    // mismatch can be found only through the .bit file's own header.
    const std::string lx16[4] = {"other.ncd", "6slx16csg324", "2017/06/03", "15:38:05"};
    struct Case
    {
        const char* what;
        const char* chip;
        Bytes flash;  // before the command (empty: erased)
        std::vector<std::string> command;  // "@lx16": a .bit file of the same bitstream for another part
        // A fragment to be found in the error output, not the whole message, so file paths that
        // change with the test folder can be left out.
        std::string said;
    };
    // The slot sizes follow from the addresses. An update slot from 0x010000 to a golden image at
    // 0x060000 has 0x50000 bytes, 320 KiB, less than the image's 332.6 KiB. A golden slot at
    // 0x1C0000 has 256 KiB up to the end of the flash. One at 0x0C0000 with the update at 0x100000
    // also has 256 KiB, because a slot ends where the next begins, whichever image comes first.
    // The plain image gets past the sync word check and fails for want of an IPROG command.
    const Case cases[] = {
        {"update without a header", "20:20:15", {}, {"update", kKnightrider},
         "the flash holds no MultiBoot header at 0x000000 (no sync word (AA 99 55 66) in its first 64 bytes)"},
        {"update over a plain image", "20:20:15", image, {"update", kKnightrider},
         "the flash holds no MultiBoot header at 0x000000 (no IPROG command in its first 4096 bytes)"},
        {"update too large for its slot", "20:20:15", MultiBootFlash(0x010000, 0x060000, {}, image),
         {"update", kKnightrider},
         "the image of 340604 bytes (332.6 KiB) does not fit the update slot 0x010000-0x05FFFF (320.0 KiB)"},
        {"update with no golden image", "20:20:15", MultiBootFlash(0x010000, 0x180000, image, {}),
         {"update", kKnightrider}, "the golden slot holds no whole image"},
        {"update for another part", "20:20:15", layout, {"update", "@lx16"},
         "other.bit is for the 6SLX16 (ID code 0x04002093), the golden image for the 6SLX9 (ID code 0x04001093): "
         "they are for different FPGA parts"},
        {"multiboot of two parts", "20:20:15", {}, {"multiboot", kKnightrider, "@lx16"},
         "knightrider.bit is for the 6slx9tqg144, the update image "},
        {"multiboot, golden too large for its slot", "20:20:15", {}, {"multiboot", "--golden-at", "0x1C0000", kKnightrider, kKnightrider},
         "knightrider.bit of 340,604 bytes does not fit its slot 0x1C0000-0x1FFFFF (256.0 KiB)"},
        {"multiboot, update slot overlapping the golden image", "20:20:15", {},
         {"multiboot", "--update-at", "0x100000", "--golden-at", "0x0C0000", kKnightrider, kKnightrider},
         "knightrider.bit of 340,604 bytes does not fit its slot 0x0C0000-0x0FFFFF (256.0 KiB), which ends where "
         "the next one begins"},
        {"multiboot, one address for both", "20:20:15", {},
         {"multiboot", "--update-at", "0x100000", "--golden-at", "0x100000", kKnightrider, kKnightrider},
         "the update and the golden image would both start at 0x100000"},
        {"multiboot, update slot inside a sector", "20:20:15", {},
         {"multiboot", "--update-at", "0x10100", kKnightrider, kKnightrider},
         "the update slot at 0x010100 does not begin a 64.0 KiB sector"},
        {"multiboot --protect where no range fits", "20:20:15", {},
         {"multiboot", "--protect", "--golden-at", "0x0F0000", kKnightrider, kKnightrider},
         "--protect: no block-protect range is the golden slot 0x0F0000-0x1FFFFF alone"},
        {"multiboot --protect on a page-buffer part", "1f:26:00", {},
         {"multiboot", "--protect", kKnightrider, kKnightrider},
         "--protect: the page-buffer parts' sector protection is outside the command set vetra-flash uses"},
        {"multiboot of a part too small", "1f:23:00", {}, {"multiboot", kKnightrider, kKnightrider},
         "leaves no room for a header and an update slot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MultiBootRig rig;
        // The table is const and the .bit file's path exists only once this case's folder does, so
        // the placeholder is replaced in a copy.
        std::vector<std::string> command = c.command;
        for (std::string& arg : command)
            if (arg == "@lx16")
                arg = rig.File("other.bit", MakeBitFile(lx16, image));
        sim::BoardSim board(rig.Options(c.chip));
        board.Start();
        board.SetFlash(c.flash);
        // Read back from the board rather than taken from the table, where an empty vector stands
        // for a whole erased flash.
        const Bytes before = board.Flash();
        const ProcessResult run = rig.Tool(command);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        // The tool's promise to the user is checked here and its truth in the next line; either
        // could fail without the other.
        EXPECT_NE(run.err.find("nothing was erased, the flash is unchanged"), std::string::npos) << run.err;
        EXPECT_TRUE(board.Flash() == before) << "the flash changed";
    }
}

// A .bit file for another FPGA family, in every form that writes images where
// the FPGA may start: refused before the board is asked anything at address 0
// and in either MultiBoot slot unless --force, which writes it with a
// warning; at any other address of the ADDR FILE form written with a warning.
TEST(MultiBootTool, ABitFileForAnotherFamilyIsRefusedWhereTheFpgaStarts)
{
    const Bytes image = KnightriderBitstream();
    // Only the part name makes this an Artix-7 file. The bitstream inside is the LX9's, so a
    // forced write can be compared with the raw image.
    const std::string artix[4] = {"top.ncd", "7a100tcsg324", "2024/01/02", "03:04:05"};
    struct Case
    {
        const char* what;
        Bytes flash;                       // before the command (empty: erased)
        // "@artix": the bitstream in a .bit file for an Artix-7 part; "@other": another design, raw
        std::vector<std::string> command;
        // For an accepted command this is the end of the warning, after the words that name the
        // file and its part.
        const char* warning;               // "" when refused
        std::uint32_t writtenAt;           // where the Artix file's bitstream goes
    };
    // The update slot starts with the other design, so finding the image there after the forced
    // update proves that it was written.
    const Bytes layout = MultiBootFlash(0x010000, 0x180000, OtherDesign(), image);
    // The forced multiboot passes the Artix file as the golden image, so it lands at the default
    // golden address 0x180000. The forced update lands at 0x010000, the slot named by the header
    // in the prepared flash.
    const Case cases[] = {
        {"pairs, at 0", {}, {"program", "0", "@artix", "0x100000", kKnightrider}, "", 0},
        {"pairs, at 0 forced", {}, {"program", "--force", "0", "@artix", "0x100000", kKnightrider},
         "; programming it as --force asks", 0},
        {"pairs, elsewhere", {}, {"program", "0", kKnightrider, "0x100000", "@artix"},
         "; writing it at 0x100000, which the FPGA does not start from", 0x100000},
        {"multiboot, golden", {}, {"multiboot", "@artix", kKnightrider}, "", 0},
        {"multiboot, update", {}, {"multiboot", kKnightrider, "@artix"}, "", 0},
        {"multiboot forced", {}, {"multiboot", "--force", "@artix", "@other"},
         "; programming it as --force asks", 0x180000},
        {"update", layout, {"update", "@artix"}, "", 0},
        {"update forced", layout, {"update", "--force", "@artix"}, "; programming it as --force asks", 0x010000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MultiBootRig rig;
        const std::string file = rig.File("artix.bit", MakeBitFile(artix, image));
        std::vector<std::string> command = c.command;
        std::replace(command.begin(), command.end(), std::string("@artix"), file);
        std::replace(command.begin(), command.end(), std::string("@other"), rig.File("other.bin", OtherDesign()));
        sim::BoardSim board(rig.Options("20:20:15"));
        board.Start();
        board.SetFlash(c.flash);
        const Bytes before = board.Flash();
        const ProcessResult run = rig.Tool(command);
        // Refusal and warning share this opening and differ in what follows: the refusal goes to
        // the error output with the hint about --force, the warning to standard output.
        const std::string naming = file + " is for a 7a100tcsg324 (Artix-7), not for the board's Spartan-6 LX";
        if (!*c.warning) {
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
            EXPECT_NE(run.err.find(naming + "; nothing was erased (--force programs it anyway)"), std::string::npos)
                << run.err;
            // Zero requests means the decision rests on the file alone. Even update, which
            // otherwise needs the header from the flash, has to refuse before reading it.
            EXPECT_EQ(board.RequestsServed(), 0u) << "the board was asked before the refusal";
            EXPECT_TRUE(board.Flash() == before) << "the flash changed";
            continue;
        }
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("Warning: " + naming + c.warning), std::string::npos) << run.out;
        EXPECT_TRUE(Holds(board.Flash(), c.writtenAt, image));
    }
}
