// Choosing the board's device without -p: the USB serial devices of a
// device folder, in the order they are offered.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ProcessRunner.h"
#include "cli/platform/Port.h"

using vetra::cli::FindUsbSerialDevices;
using vetra::test::TempDir;
using vetra::test::WriteBytes;

TEST(UsbSerialDevices, AcmBeforeUsbEachInNumberOrderOtherNamesIgnored)
{
    TempDir dev;
    for (const char* name : {"ttyUSB1", "ttyACM10", "ttyS0", "ttyACMx", "ttyACM2", "ttyUSB0", "ttyACM",
                             "ttyUSB1a", "ttyACM0", "xttyACM3", "ttyACM-1", "ttyACM1234567"})
        WriteBytes(dev / name, {});
    const std::vector<std::string> expected{dev / "ttyACM0", dev / "ttyACM2", dev / "ttyACM10",
                                            dev / "ttyUSB0", dev / "ttyUSB1"};
    EXPECT_EQ(FindUsbSerialDevices(dev.Path()), expected);
}

TEST(UsbSerialDevices, NoneInAMissingFolder)
{
    TempDir dev;
    EXPECT_TRUE(FindUsbSerialDevices(dev / "none").empty());
    EXPECT_TRUE(FindUsbSerialDevices(dev.Path()).empty());
}
