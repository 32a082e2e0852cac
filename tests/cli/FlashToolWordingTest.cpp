// vetra-flash's output is in its own words; --dialog-log gives the
// configuration dialog's log lines word for word, typos included, with the
// lines vetra-flash printed beside them. For each command, every line of
// standard output in either wording, against vetra-boardsim.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/BoardSimProcess.h"
#include "CleanRunTrace.h"
#include "ToolFixture.h"

using namespace vetra::test;

namespace {

// The lines the fast sequence adds about the erase units it found right or
// wrote again: vetra-flash's own in either wording, and their counts depend
// on the sequence, not on the wording.
bool IsSkipLine(const std::string& line)
{
    return line.find(" already held the image") != std::string::npos ||
           line.find(" erased already") != std::string::npos || line.find(": writing it again") != std::string::npos;
}

std::vector<std::string> WithoutSkipLines(const std::vector<std::string>& lines)
{
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        if (!IsSkipLine(line))
            kept.push_back(line);
    }
    return kept;
}

// Every line is as expected, in order and nothing else ("{T}": a time).
::testing::AssertionResult LinesAre(const std::vector<std::string>& lines, const std::vector<std::string>& expected)
{
    bool same = lines.size() == expected.size();
    for (std::size_t i = 0; same && i < lines.size(); ++i)
        same = LineMatches(lines[i], expected[i]);
    if (same)
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "lines:\n";
    for (const std::string& line : lines)
        failure << "  " << line << "\n";
    failure << "expected:\n";
    for (const std::string& line : expected)
        failure << "  " << line << "\n";
    return failure;
}

// The dialog's lines, which only --dialog-log shows.
const char* const kDialogTexts[] = {
    "Configuration download started...", "Erasing flash sectors", "Programming flash", "Verifying configuration...",
    "Configuration succcessful...",      "Configuration faild...", "Configuration failed...", "Rebooting FPGA...",
    "Done...",
};

const std::string kImageLine = "Image: " + kKnightrider +
                               ": design knightrider.ncd;UserID=0xFFFFFFFF, part 6slx9tqg144, "
                               "2017/06/03 15:38:05; bitstream 340604 bytes (332.6 KiB)";
const std::string kFlashLine = "Flash: serial flash, 16 Mbit (20 20 15), 2097152 bytes (2.0 MiB)";
const std::string kHeld = "the FPGA stays held in reset ('vetra-flash reboot' starts it)";
const std::string kHeldDialog = "The FPGA stays held in reset ('vetra-flash reboot' starts it)";

} // namespace

TEST(FlashToolWording, EachCommandInItsOwnWordsAndTheDialogsWithDialogLog)
{
    TempDir files;
    WriteBytes(files / "flash-in.bin", KnightriderBitstream());
    const std::string written = "Writing 340604 bytes (332.6 KiB) at 0x100000 (0x100000-0x15327B); the rest of "
                                "0x100000-0x15FFFF is kept";
    const std::string verifying = "Verifying 0x100000-0x15327B";
    struct Case
    {
        const char* what;
        std::vector<std::string> simOptions;
        std::vector<std::string> command;
        int exitCode;
        std::vector<std::string> own;     // standard output, vetra-flash's own words
        std::vector<std::string> dialog;  // the same with --dialog-log
    };
    const Case cases[] = {
        {"program", {}, {"program", kKnightrider}, 0,
         {kImageLine, kFlashLine, "programmed and verified 340,604 bytes in {T}; FPGA restarted"},
         {"Configuration download started...", kImageLine, kFlashLine, "Erasing flash sectors", "Programming flash",
          "Verifying configuration...", "Configuration succcessful...", "Rebooting FPGA...", "Done..."}},
        {"program --no-reboot", {}, {"program", "--no-reboot", kKnightrider}, 0,
         {kImageLine, kFlashLine, "programmed and verified 340,604 bytes in {T}; " + kHeld},
         {"Configuration download started...", kImageLine, kFlashLine, "Erasing flash sectors", "Programming flash",
          "Verifying configuration...", "Configuration succcessful...", kHeldDialog}},
        {"program --offset", {}, {"program", "--offset", "1M", kKnightrider}, 0,
         {kImageLine, kFlashLine, written, verifying,
          "programmed and verified 340,604 bytes at 0x100000 in {T}; " + kHeld},
         {kImageLine, kFlashLine, written, verifying, "Programmed and verified 340604 bytes (332.6 KiB) at 0x100000",
          kHeldDialog}},
        {"program --offset --reboot", {}, {"program", "--offset", "1M", "--reboot", kKnightrider}, 0,
         {kImageLine, kFlashLine, written, verifying,
          "programmed and verified 340,604 bytes at 0x100000 in {T}; FPGA restarted"},
         {kImageLine, kFlashLine, written, verifying, "Programmed and verified 340604 bytes (332.6 KiB) at 0x100000",
          "Rebooting FPGA...", "Done..."}},
        {"program, a byte reads back wrong", {"--flip", "1000"}, {"program", kKnightrider}, 1,
         {kImageLine, kFlashLine},
         {"Configuration download started...", kImageLine, kFlashLine, "Erasing flash sectors", "Programming flash",
          "Verifying configuration...", "Configuration faild..."}},
        {"verify", {"--flash-in", files / "flash-in.bin"}, {"verify", kKnightrider}, 0,
         {kImageLine, kFlashLine, "verified 340,604 bytes in {T}; the flash matches " + kKnightrider + "; FPGA restarted"},
         {kImageLine, kFlashLine, "Verifying configuration...",
          "The flash matches " + kKnightrider + ": 340604 bytes compared"}},
        {"erase", {}, {"erase", "--offset", "64K", "--size", "64K"}, 0,
         {kFlashLine, "Erasing 0x010000-0x01FFFF (1 sector of 64.0 KiB)", "Erased 0x010000-0x01FFFF: 65536 bytes (64.0 KiB)"},
         {kFlashLine, "Erasing 0x010000-0x01FFFF (1 sector of 64.0 KiB)", "Erased 0x010000-0x01FFFF: 65536 bytes (64.0 KiB)"}},
        {"dump", {}, {"dump", "--size", "1K", files / "dump.bin"}, 0,
         {kFlashLine, "Read 1024 bytes (1.0 KiB) from the flash into " + files / "dump.bin" + "; FPGA restarted"},
         {kFlashLine, "Read 1024 bytes (1.0 KiB) from the flash into " + files / "dump.bin"}},
        {"detect", {}, {"detect"}, 0,
         {"Identification: 20 20 15", "Part: serial flash, 16 Mbit", "Capacity: 2097152 bytes (2.0 MiB)",
          "Flash type: 3 (serial flash)", "Page size: 256 bytes", "Status register: 0x00 (no block protection)",
          "FPGA restarted"},
         {"Identification: 20 20 15", "Part: serial flash, 16 Mbit", "Capacity: 2097152 bytes (2.0 MiB)",
          "Flash type: 3 (serial flash)", "Page size: 256 bytes", "Status register: 0x00 (no block protection)"}},
        {"reboot", {}, {"reboot"}, 0,
         {"Rebooted the FPGA: its reboot line was held low, then raised"},
         {"Rebooted the FPGA: its reboot line was held low, then raised"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string errors[2];
        for (const bool dialogLog : {false, true}) {
            SCOPED_TRACE(dialogLog ? "--dialog-log" : "own words");
            BoardSimProcess sim("20:20:15", "", c.simOptions);
            std::vector<std::string> args{"-q", "-p", sim.Device()};
            if (dialogLog)
                args.insert(args.begin(), "--dialog-log");
            args.insert(args.end(), c.command.begin(), c.command.end());
            const ProcessResult run = RunTool(args);
            EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
            EXPECT_TRUE(LinesAre(WithoutSkipLines(Lines(run.out)), dialogLog ? c.dialog : c.own));
            if (!dialogLog) {
                for (const char* text : kDialogTexts)
                    EXPECT_EQ(run.out.find(text), std::string::npos) << text << " in\n" << run.out;
            }
            errors[dialogLog] = run.err;
        }
        // The error line is the tool's own in either wording.
        EXPECT_EQ(errors[0], errors[1]);
        EXPECT_EQ(errors[0].empty(), c.exitCode == 0) << errors[0];
    }
}

// Several boards: every board's lines, with its port in front, in the same
// wording; --json's log events carry the lines as printed.
TEST(FlashToolWording, SeveralBoardsAndJsonLogEventsFollowTheWording)
{
    for (const bool dialogLog : {false, true}) {
        SCOPED_TRACE(dialogLog ? "--dialog-log" : "own words");
        const std::vector<std::string> last =
            dialogLog ? std::vector<std::string>{"Configuration succcessful...", "Rebooting FPGA...", "Done..."}
                      : std::vector<std::string>{"programmed and verified 340,604 bytes in {T}; FPGA restarted"};
        {
            BoardSimProcess first("20:20:15");
            BoardSimProcess second("20:20:15");
            std::vector<std::string> args{"-p", first.Device(), "-p", second.Device(), "program", kKnightrider};
            if (dialogLog)
                args.insert(args.begin(), "--dialog-log");
            const ProcessResult run = RunTool(args);
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            for (const std::string& device : {first.Device(), second.Device()}) {
                SCOPED_TRACE(device);
                std::vector<std::string> expected;
                for (const std::string& line : last)
                    expected.push_back(device + ": " + line);
                EXPECT_TRUE(HasLinesInOrder(run.out, expected));
            }
            EXPECT_EQ(run.out.find(dialogLog ? "programmed and verified" : "Configuration"), std::string::npos)
                << run.out;
        }

        BoardSimProcess sim("20:20:15");
        std::vector<std::string> args{"--json", "-p", sim.Device(), "program", kKnightrider};
        if (dialogLog)
            args.insert(args.begin(), "--dialog-log");
        const ProcessResult run = RunTool(args);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        std::vector<std::string> logged;
        for (const std::string& line : Lines(run.out)) {
            nlohmann::json event;
            ASSERT_NO_THROW(event = nlohmann::json::parse(line)) << line;
            if (event.value("event", "") == "log")
                logged.push_back(event.value("text", ""));
        }
        std::vector<std::string> expected{kImageLine, kFlashLine};
        if (dialogLog)
            expected = {"Configuration download started...", kImageLine, kFlashLine, "Erasing flash sectors",
                        "Programming flash", "Verifying configuration..."};
        expected.insert(expected.end(), last.begin(), last.end());
        EXPECT_TRUE(LinesAre(WithoutSkipLines(logged), expected));
    }
}

// The reboot after a program that wrote and verified the flash fails: the
// error line says the flash holds the new configuration, in either wording
// (in the tool's own words no other line says that the flash was verified).
TEST(FlashToolWording, AFailedRebootSaysTheFlashHoldsTheNewConfiguration)
{
    const auto args = [](const std::string& device) {
        return std::vector<std::string>{"-q", "-p", device, "program", kKnightrider};
    };
    // A clean run's last request raises the reboot line.
    const std::vector<TracedRequest> clean = CleanRunTrace("20:20:15", "", {}, args);
    ASSERT_FALSE(clean.empty());
    const std::string fault = "errflag@" + std::to_string(clean.back().index);
    for (const bool dialogLog : {false, true}) {
        SCOPED_TRACE(dialogLog ? "--dialog-log" : "own words");
        BoardSimProcess sim("20:20:15", "", {"--fault", fault});
        std::vector<std::string> command = args(sim.Device());
        if (dialogLog)
            command.insert(command.begin(), "--dialog-log");
        const ProcessResult run = RunTool(command);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("; the flash holds the new configuration"), std::string::npos) << run.err;
        if (dialogLog) {
            EXPECT_TRUE(LinesAre(WithoutSkipLines(Lines(run.out)),
                                 {"Configuration download started...", kImageLine, kFlashLine, "Erasing flash sectors",
                                  "Programming flash", "Verifying configuration...", "Configuration succcessful...",
                                  "Rebooting FPGA...", "Configuration failed..."}));
        } else {
            EXPECT_TRUE(LinesAre(WithoutSkipLines(Lines(run.out)), {kImageLine, kFlashLine}));
        }
        EXPECT_TRUE(StartsWith(sim.Stop(), KnightriderBitstream()));
    }
}

// detect, dump and verify hand the board back: the FPGA restarts from the
// flash they left as it was, and their last line says so - or, when the
// board's reply to raising the reboot line reports a failure, that the
// restart was not confirmed.
TEST(FlashToolWording, ReadingCommandsSayThatTheFpgaRestarted)
{
    TempDir files;
    WriteBytes(files / "flash-in.bin", KnightriderBitstream());
    const std::vector<std::vector<std::string>> commands = {
        {"detect"}, {"dump", "--size", "1K", files / "dump.bin"}, {"verify", kKnightrider}};
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command.front());
        const auto args = [&](const std::string& device) {
            std::vector<std::string> all{"-q", "-p", device};
            all.insert(all.end(), command.begin(), command.end());
            return all;
        };
        // A clean run's last request raises the reboot line.
        const std::vector<TracedRequest> clean = CleanRunTrace("20:20:15", files / "flash-in.bin", {}, args);
        ASSERT_FALSE(clean.empty());
        for (const bool refused : {false, true}) {
            SCOPED_TRACE(refused ? "reboot line refused" : "clean");
            std::vector<std::string> simOptions;
            if (refused)
                simOptions = {"--fault", "errflag@" + std::to_string(clean.back().index)};
            BoardSimProcess sim("20:20:15", files / "flash-in.bin", simOptions);
            const ProcessResult run = RunTool(args(sim.Device()));
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            const std::vector<std::string> lines = Lines(run.out);
            ASSERT_FALSE(lines.empty());
            const std::string said =
                refused ? "the board did not confirm that the FPGA restarted ('vetra-flash reboot' restarts it)"
                        : "FPGA restarted";
            const std::string& last = lines.back();
            EXPECT_TRUE(last == said || (last.size() > said.size() + 2 &&
                                         last.compare(last.size() - said.size() - 2, std::string::npos, "; " + said) == 0))
                << run.out;
            sim.Stop();
            if (!refused) {
                EXPECT_NE(sim.Output().find(" 1 boots, last boot ok"), std::string::npos) << sim.Output();
            }
        }
    }
}
