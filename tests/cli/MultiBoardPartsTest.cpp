// The parts of a run on several boards that need no board: the USB identity
// of a device from sysfs and from a Windows instance id, the file of each
// board, the JSON text of an event, and the words of what a board's flash holds.
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FakeUsbDevices.h"
#include "cli/boards/BoardConsole.h"
#include "cli/output/JsonEvents.h"
#include "cli/boards/MultiBoard.h"
#include "cli/output/Outcome.h"
#include "cli/platform/UsbIdentity.h"
#include "support/TempDir.h"

using namespace vetra::cli;
using vetra::test::TempDir;

TEST(UsbIdentity, ReadFromSysfs)
{
    TempDir sys;
    vetra::test::AddFakeTty(sys.Path(), {"ttyACM0", "1209", "0001", "VB-0042", "Vetra", "board", false});
    vetra::test::AddFakeTty(sys.Path(), {"ttyUSB0", "0403", "6001", "A12B", "", "", true});
    vetra::test::AddFakeTty(sys.Path(), {"ttyACM1", "2E8A", "000A", "", "", "Pico", false});
    vetra::test::AddFakePlatformTty(sys.Path(), "ttyS0");
    struct Case
    {
        std::string device;
        std::optional<std::string> described;  // DescribeUsbIdentity, or nothing: no identity
    };
    const Case cases[] = {
        {"/dev/ttyACM0", "1209:0001 serial VB-0042 (Vetra board)"},
        {"/dev/ttyUSB0", "0403:6001 serial A12B"},  // the device lies two folders up
        {"/dev/ttyACM1", "2e8a:000a (Pico)"},        // no serial number; hex in lower case
        {"/dev/ttyS0", std::nullopt},
        {"/dev/ttyACM7", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        const std::optional<UsbIdentity> identity = ReadUsbIdentity(c.device, sys.Path());
        ASSERT_EQ(identity.has_value(), c.described.has_value());
        if (identity) {
            EXPECT_EQ(DescribeUsbIdentity(*identity), *c.described);
        }
    }
}

TEST(UsbIdentity, ParseWindowsInstanceId)
{
    struct Case
    {
        const char* id;
        std::optional<std::string> described;
    };
    const Case cases[] = {
        {"USB\\VID_1209&PID_0001\\VB-0042", "1209:0001 serial VB-0042"},
        {"usb\\vid_2e8a&pid_000a\\E6614C311B4A", "2e8a:000a serial E6614C311B4A"},
        // An interface of a composite device: its instance part is made up.
        {"USB\\VID_1209&PID_0001&MI_00\\6&2A3B4C&0&0000", "1209:0001"},
        // A device without a serial number gets a made-up one too.
        {"USB\\VID_0403&PID_6001\\5&1D2E3F&0&2", "0403:6001"},
        {"FTDIBUS\\VID_0403+PID_6001+A12BA\\0000", std::nullopt},
        {"ACPI\\PNP0501\\1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::optional<UsbIdentity> identity = ParseUsbInstanceId(c.id);
        ASSERT_EQ(identity.has_value(), c.described.has_value());
        if (identity) {
            EXPECT_EQ(DescribeUsbIdentity(*identity), *c.described);
        }
    }
}

TEST(SeveralBoards, FileForEachBoard)
{
    struct Case
    {
        const char* pattern;
        const char* port;
        const char* file;
    };
    const Case cases[] = {
        {"flash.bin", "/dev/ttyACM0", "flash-ttyACM0.bin"},
        {"out/flash.bin", "COM4", "out/flash-COM4.bin"},
        {"dump", "usb:VB-0042", "dump-VB-0042"},
        {"{port}/flash-{port}.bin", "/dev/serial/by-id/usb-Vetra_board_VB-1-if00", "usb-Vetra_board_VB-1-if00/flash-usb-Vetra_board_VB-1-if00.bin"},
        {"x-{port}.bin", "usb:a/b c", "x-a_b_c.bin"},  // only safe characters reach the name
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileForBoard(c.pattern, c.port), c.file) << c.pattern << " " << c.port;
}

TEST(JsonEvents, TextParsesBackToWhatWasAdded)
{
    const std::string awkward[] = {"plain", "quote \" and backslash \\", "line\nbreak\r\ttab",
                                   std::string("nul \0 and \x1b escape", 18), "UTF-8: \u2014 \u00e9"};
    for (const std::string& text : awkward) {
        const std::string line = JsonEvent("log").Add("text", text).Add("n", std::int64_t{-5})
                                     .Add("ok", false).Add("seconds", 1.25).Text();
        EXPECT_EQ(line.find('\n'), std::string::npos);
        const nlohmann::json parsed = nlohmann::json::parse(line);
        EXPECT_EQ(parsed.at("v"), kJsonSchemaVersion);
        EXPECT_EQ(parsed.at("event"), "log");
        EXPECT_EQ(parsed.at("text"), text);
        EXPECT_EQ(parsed.at("n"), -5);
        EXPECT_EQ(parsed.at("ok"), false);
        EXPECT_DOUBLE_EQ(parsed.at("seconds").get<double>(), 1.25);
    }
}

// What a board's flash holds, in the one word of the summary and --json and
// in the words of the error line: by what it holds, where the command works
// and whether a signal stopped it.
TEST(SeveralBoards, WhatTheFlashHoldsIsWordedOnce)
{
    struct Case
    {
        FlashHolds holds;
        FlashScope scope;
        FailureCause cause;
        const char* word;
        const char* words;
    };
    const Case cases[] = {
        {FlashHolds::Unchanged, FlashScope::Configuration, FailureCause::NoReply, "unchanged",
         "nothing was erased, the flash is unchanged"},
        {FlashHolds::ContentUnchanged, FlashScope::Configuration, FailureCause::Other, "unchanged",
         "the flash's content is unchanged"},
        {FlashHolds::Incomplete, FlashScope::Configuration, FailureCause::BoardFailed, "incomplete",
         "the flash is now partly erased or written and must be programmed again"},
        {FlashHolds::Incomplete, FlashScope::Configuration, FailureCause::Interrupted, "incomplete",
         "erase started: the flash no longer holds a configuration; program again"},
        {FlashHolds::Incomplete, FlashScope::EraseRange, FailureCause::Timeout, "incomplete",
         "0x010000-0x01FFFF is partly erased, the rest of the flash is unchanged; run the command again"},
        {FlashHolds::Incomplete, FlashScope::ImageAt, FailureCause::Interrupted, "incomplete",
         "the image is partly written in 0x010000-0x01FFFF, every byte outside it is unchanged; run the command "
         "again"},
        {FlashHolds::NotVerified, FlashScope::Configuration, FailureCause::Interrupted, "written",
         "the flash was written but not verified; program again"},
        {FlashHolds::Written, FlashScope::Configuration, FailureCause::PortError, "written",
         "the flash holds the new configuration"},
        {FlashHolds::Written, FlashScope::ImageAt, FailureCause::PortError, "written", "the flash holds the new image"},
        {FlashHolds::Erased, FlashScope::EraseRange, FailureCause::None, "erased", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        FlashState state;
        state.holds = c.holds;
        state.scope = c.scope;
        state.range = {0x10000, 0x20000};
        EXPECT_STREQ(FlashHoldsWord(c.holds), c.word);
        EXPECT_EQ(FlashStateWords(state, c.cause), c.words);
    }
    // After a question the words may start a sentence of their own.
    EXPECT_EQ(JoinConsequence("no reply \u2014 is a board connected?", "the flash is unchanged", true),
              "no reply \u2014 is a board connected? The flash is unchanged");
    EXPECT_EQ(JoinConsequence("is a board connected?", "the flash is unchanged", false),
              "is a board connected?; the flash is unchanged");
    EXPECT_EQ(JoinConsequence("no reply", "the flash is unchanged", true), "no reply; the flash is unchanged");
    EXPECT_EQ(JoinConsequence("no reply", "", true), "no reply");
}
