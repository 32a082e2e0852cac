// The configurator itself: construction, opening and closing the port by COM
// number, loading the image file, and the COM number mapping.

#include "BoardTestSupport.h"

#include <algorithm>
#include <fstream>
#include <optional>

#include "SystemCallFault.h"
#include "board/ComPorts.h"
#include "support/TestParts.h"

using namespace vetra;
using namespace vetra::test;

namespace {

// Every byte counts: a single non-zero one among the n makes this false. With n of 0 it returns
// true, because all_of holds for an empty range.
bool AllZero(const std::uint8_t* p, std::size_t n)
{
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

} // namespace

TEST(ConfigConstruction, EveryFieldStartsDefinedAndNothingIsOpen)
{
    spartanConfig config;
    EXPECT_FALSE(config.m_serial.IsOpen());
    EXPECT_EQ(config.m_lastError, 0u);
    EXPECT_EQ(config.m_flashId, 0u);
    // Of the numbers checked here, this is the one whose starting value is not zero.
    EXPECT_EQ(config.m_flashType, 2);
    EXPECT_EQ(config.m_eraseBlockCount, 0);
    EXPECT_EQ(config.m_pageSize, 0);
    EXPECT_EQ(config.m_eraseBlockSize, 0);
    EXPECT_EQ(config.m_imageSize, 0u);
    // These two checks are ASSERT, not EXPECT, because AllZero reads through both pointers below;
    // a null one has to end the test first.
    ASSERT_NE(config.m_imageBuffer, nullptr);
    ASSERT_NE(config.m_readBuffer, nullptr);
    EXPECT_NE(config.m_imageBuffer, config.m_readBuffer);
    EXPECT_TRUE(AllZero(config.m_imageBuffer, kImageBufferSize));
    EXPECT_TRUE(AllZero(config.m_readBuffer, kImageBufferSize));

    // The callbacks do nothing and need no user interface.
    config.ClearLog();
    config.Log("line");
    config.SetProgressRange(10);
    config.SetProgress(5);
    config.YieldToUi();
}

// Each test gets a new fixture. Members are destroyed in reverse order, so config_ goes first,
// while the pseudo-terminal and the VETRA_PORTS folder it was opened through still exist. Keep
// config_ declared last.
class ConfigPort : public ::testing::Test
{
protected:
    PortsDir ports_;
    PtyPeer peer_;
    spartanConfig config_;
};

TEST_F(ConfigPort, OpenPortSetsUpTheLine)
{
    // COM3 is a link in the VETRA_PORTS folder, so OpenPort(3) goes from the number to the link
    // and through it to the pseudo-terminal.
    ports_.Link(3, peer_.Path());
    ASSERT_EQ(config_.OpenPort(3), 0u);
    EXPECT_EQ(config_.m_lastError, 0u);
    ASSERT_TRUE(config_.m_serial.IsOpen());
    EXPECT_EQ(config_.m_serial.GetBaudRate(), 19200);
    EXPECT_EQ(config_.m_serial.GetDataBits(), 8);
    EXPECT_EQ(config_.m_serial.GetParity(), NOPARITY);
    EXPECT_EQ(config_.m_serial.GetStopBits(), ONESTOPBIT);
    EXPECT_EQ(config_.m_serial.GetHandshaking(), 0);

    // Reads are bounded: a silent board cannot stall an exchange.
    std::uint8_t reply[5] = {};
    // Starts at a value Read could not deliver into 5 bytes, so the 0 expected below must have
    // been written by Read itself.
    DWORD got = 9;
    // The peer sends nothing. Running out of time is not an error: Read returns 0, and only the
    // count tells that no data came.
    EXPECT_EQ(config_.m_serial.Read(reply, 5, &got), 0u);
    EXPECT_EQ(got, 0u);

    config_.ClosePort();
    EXPECT_FALSE(config_.m_serial.IsOpen());
    config_.ClosePort();  // nothing to do
    // Asks about the device rather than the object: IsOpen being false would not show that the
    // device was really released.
    EXPECT_EQ(CSerial::QueryPort(peer_.Path().c_str()), CSerial::EPortAvailable);
}

TEST_F(ConfigPort, FailedOpenPortLeavesThePortClosed)
{
    ports_.Link(3, peer_.Path());
    ports_.Link(6, "/dev/vetra-no-such-port");  // a link whose device is gone
    CSerial holder;
    PtyPeer heldPeer;
    // The second pseudo-terminal is opened by its own path and stays open through holder for the
    // whole test, so COM8 names a device that exists but is in use.
    ASSERT_EQ(holder.Open(heldPeer.Path().c_str()), 0u);
    ports_.Link(8, heldPeer.Path());

    struct Case
    {
        const char* what;
        bool openFirst;  // OpenPort(3) succeeds before the call
        int number;
        std::uint32_t status;
    };
    // Numbers 7 and 0 appear both with and without an open port. The same number gives
    // ERROR_FILE_NOT_FOUND when closed and ERROR_ALREADY_INITIALIZED when open, so the open port
    // is noticed before the number is looked up.
    const Case cases[] = {
        {"no such COM number", false, 7, ERROR_FILE_NOT_FOUND},
        {"number that names no device", false, 0, ERROR_FILE_NOT_FOUND},
        {"device gone", false, 6, ERROR_FILE_NOT_FOUND},
        {"held by another program", false, 8, ERROR_ACCESS_DENIED},
        {"already open, same number", true, 3, ERROR_ALREADY_INITIALIZED},
        {"already open, other number", true, 7, ERROR_ALREADY_INITIALIZED},
        {"already open, number that names no device", true, 0, ERROR_ALREADY_INITIALIZED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.openFirst) {
            // This can succeed for each of the three last rows only because the refused second
            // call also closes the port that was open.
            ASSERT_EQ(config_.OpenPort(3), 0u);
        }
        EXPECT_EQ(config_.OpenPort(c.number), c.status);
        // Has to be checked before the board command below, which replaces m_lastError with
        // kStatusPortNotOpen.
        EXPECT_EQ(config_.m_lastError, c.status);
        EXPECT_FALSE(config_.m_serial.IsOpen());
        // A board command now finds no port.
        EXPECT_EQ(config_.SPISetIOValue(1, 4, 0), kStatusPortNotOpen);
        EXPECT_EQ(config_.m_lastError, kStatusPortNotOpen);
    }
    // peer_ was opened and closed three times by the rows above, yet got no byte: neither opening,
    // nor the refusals, nor the commands without a port write to the line.
    EXPECT_TRUE(peer_.Received().empty());

    // The port released by the failed calls opens again.
    EXPECT_EQ(config_.OpenPort(3), 0u);
}

TEST_F(ConfigPort, OpenDeviceTakesAPathAndClosesOnFailure)
{
    // Left open on purpose: the first row of the table needs an open port to be refused.
    ASSERT_EQ(config_.OpenDevice(peer_.Path().c_str()), 0u);
    EXPECT_EQ(config_.m_lastError, 0u);
    EXPECT_EQ(config_.m_serial.GetBaudRate(), 19200);
    EXPECT_EQ(config_.m_serial.GetHandshaking(), 0);

    // Failures: the port ends closed, and the serial port's own code says
    // whether the device itself failed to open.
    struct Case
    {
        const char* what;
        std::string path;
        std::uint32_t status;
        DWORD serialError;
    };
    // The order matters. The first row finds the port open and leaves it closed, which the other
    // two need; run first, they would be refused as already open instead of reaching their paths.
    // The serial error of 0 in the first row shows a refusal that did not come from the device.
    const Case cases[] = {
        {"already open", peer_.Path(), ERROR_ALREADY_INITIALIZED, 0},
        {"missing", "/dev/vetra-no-such-port", ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {"not a serial device", "/dev/null", ERROR_INVALID_FUNCTION, ERROR_INVALID_FUNCTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(config_.OpenDevice(c.path.c_str()), c.status);
        EXPECT_EQ(config_.m_lastError, c.status);
        EXPECT_EQ(config_.m_serial.GetLastError(), c.serialError);
        EXPECT_FALSE(config_.m_serial.IsOpen());
    }

    // The second write of the settings comes after the device has been opened. So OpenDevice
    // reports the failure while the serial port's own error, checked below, stays 0, unlike the
    // rows above where the device itself failed.
    FailNthTcsetattr(2, EIO);  // the line format
    EXPECT_EQ(config_.OpenDevice(peer_.Path().c_str()), ERROR_DEVICE_NOT_CONNECTED);
    DisarmSystemCallFaults();
    EXPECT_EQ(config_.m_serial.GetLastError(), 0u);
    EXPECT_FALSE(config_.m_serial.IsOpen());
    EXPECT_EQ(config_.OpenDevice(peer_.Path().c_str()), 0u);
}

TEST_F(ConfigPort, LineSetUpFailureClosesThePortAgain)
{
    ports_.Link(3, peer_.Path());
    // The line settings are written three times on the way: raw mode when
    // the device is opened, the line format, the flow control.
    struct Case
    {
        const char* what;
        int call;
        int error;
        std::uint32_t status;
    };
    // The status follows the system error, not the step: EIO becomes ERROR_DEVICE_NOT_CONNECTED in
    // both of the first rows, and EINVAL becomes ERROR_INVALID_PARAMETER.
    const Case cases[] = {
        {"raw mode", 1, EIO, ERROR_DEVICE_NOT_CONNECTED},
        {"line format", 2, EIO, ERROR_DEVICE_NOT_CONNECTED},
        {"flow control", 3, EINVAL, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Armed anew for each row, just before OpenPort, so that call 1 is the first write made by
        // this attempt.
        FailNthTcsetattr(c.call, c.error);
        EXPECT_EQ(config_.OpenPort(3), c.status);
        DisarmSystemCallFaults();
        EXPECT_EQ(config_.m_lastError, c.status);
        EXPECT_FALSE(config_.m_serial.IsOpen());
        EXPECT_EQ(CSerial::QueryPort(peer_.Path().c_str()), CSerial::EPortAvailable);
    }
    EXPECT_EQ(config_.OpenPort(3), 0u);
}

TEST_F(ConfigPort, DestructionClosesThePort)
{
    ports_.Link(3, peer_.Path());
    {
        // A local object is used because config_ lives until the test is over. Nothing calls
        // ClosePort here, and the port is seen in use inside the block, so its release afterwards
        // is the destructor's work.
        spartanConfig scoped;
        ASSERT_EQ(scoped.OpenPort(3), 0u);
        EXPECT_EQ(CSerial::QueryPort(peer_.Path().c_str()), CSerial::EPortInUse);
    }
    EXPECT_EQ(CSerial::QueryPort(peer_.Path().c_str()), CSerial::EPortAvailable);
}

// ---- LoadFile ----

class ConfigLoadFile : public ::testing::Test
{
protected:
    // A file of n bytes, byte i = (i * step + seed) mod 256; returns its wide
    // path (for ASCII names).
    std::wstring MakeFile(const std::string& name, std::size_t n, std::uint8_t seed = 1,
                          std::uint8_t step = 7)
    {
        const std::string path = dir_ / name;
        // The stream is closed when the function returns, so the whole content is on disk before
        // the caller passes the path to LoadFile.
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < n; ++i)
            out.put(static_cast<char>(static_cast<std::uint8_t>(i * step + seed)));
        return Wide(name);
    }

    // The wide path of name in the folder (ASCII names).
    std::wstring Wide(const std::string& name) const
    {
        // The folder is converted by std::filesystem, but name is widened one char at a time. A
        // UTF-8 name would become one wide character per byte, so the test with the accented name
        // builds its path itself.
        return std::filesystem::path(dir_.Path()).wstring() + L"/" + std::wstring(name.begin(), name.end());
    }

    TempDir dir_;
    spartanConfig config_;
};

TEST_F(ConfigLoadFile, SizesUpToTheBufferLoadWhole)
{
    struct Case
    {
        const char* name;
        std::size_t size;
    };
    // kImageBufferSize is the largest size accepted; the next test but one refuses one byte more.
    // An empty file is a valid load that sets m_imageSize to 0.
    const Case cases[] = {
        {"empty.bin", 0},
        {"one.bin", 1},
        {"full.bin", kImageBufferSize},
        {"odd.bin", 340701},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = MakeFile(c.name, c.size, 3);
        ASSERT_EQ(config_.LoadFile(path.c_str()), 0u);
        EXPECT_EQ(config_.m_imageSize, c.size);
        bool same = true;
        // Stops at the first difference, so a bad load gives one failure instead of one per byte.
        for (std::size_t i = 0; i < c.size && same; ++i)
            same = config_.m_imageBuffer[i] == static_cast<std::uint8_t>(i * 7 + 3);
        EXPECT_TRUE(same);
    }
}

TEST_F(ConfigLoadFile, ShorterFileLeavesTheRestOfTheBuffer)
{
    ASSERT_EQ(config_.LoadFile(MakeFile("long.bin", 1000, 1).c_str()), 0u);
    ASSERT_EQ(config_.LoadFile(MakeFile("short.bin", 100, 2).c_str()), 0u);
    EXPECT_EQ(config_.m_imageSize, 100u);
    // The two seeds tell the files apart. Byte 99 is 99 * 7 + 2 = 695, stored as 183, from the
    // short file. Byte 100 is 701, stored as 189, from the long one; seed 2 would have given 190.
    // Only m_imageSize marks where the image ends.
    EXPECT_EQ(config_.m_imageBuffer[99], static_cast<std::uint8_t>(99 * 7 + 2));
    EXPECT_EQ(config_.m_imageBuffer[100], static_cast<std::uint8_t>(100 * 7 + 1));
    EXPECT_EQ(config_.m_imageBuffer[999], static_cast<std::uint8_t>(999 * 7 + 1));
}

TEST_F(ConfigLoadFile, RefusedFilesKeepTheLoadedImage)
{
    ASSERT_EQ(config_.LoadFile(MakeFile("good.bin", 1000).c_str()), 0u);
    std::filesystem::create_directory(dir_ / "folder");

    struct Case
    {
        const char* what;
        std::wstring path;
        std::uint32_t status;
    };
    // The oversized files use seed 9 and the loaded one seed 1, so even a partial load would show
    // in byte 0 as 9 instead of 1.
    const Case cases[] = {
        {"one byte too long", MakeFile("big.bin", kImageBufferSize + 1, 9), kStatusFileTooLarge},
        {"3 MiB", MakeFile("huge.bin", 3 * 1024 * 1024, 9), kStatusFileTooLarge},
        {"missing", Wide("missing.bin"), ERROR_FILE_NOT_FOUND},
        {"a folder", Wide("folder"), ERROR_ACCESS_DENIED},
        {"empty path", L"", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(config_.LoadFile(c.path.c_str()), c.status);
        EXPECT_EQ(config_.m_imageSize, 1000u);
    }
    // Checked once after all rows, which is enough because no row loads the image again: damage
    // done by any of them would still be there.
    EXPECT_EQ(config_.m_imageBuffer[0], 1);
    EXPECT_EQ(config_.m_imageBuffer[999], static_cast<std::uint8_t>(999 * 7 + 1));
}

TEST_F(ConfigLoadFile, RealImageAndNonAsciiName)
{
    const std::string bit = std::string(VETRA_TESTDATA_DIR) + "/knightrider.bit";
    std::ifstream in(bit, std::ios::binary);
    // The extra parentheses around the first iterator are needed; without them this line would
    // declare a function.
    const Bytes expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // If the test data could not be read, expected would be empty and the comparison below would
    // prove nothing, so the size is fixed first.
    ASSERT_EQ(expected.size(), kKnightriderFileBytes);

    ASSERT_EQ(config_.LoadFile(std::filesystem::path(bit).wstring().c_str()), 0u);
    ASSERT_EQ(config_.m_imageSize, expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), config_.m_imageBuffer));

    // The name stored as UTF-8, whatever the locale of this program.
    MakeFile("Bild \xC3\xA4\xC3\xB6\xE2\x82\xAC.bin", 10, 5);
    // The same three characters that MakeFile was given as the bytes C3 A4, C3 B6 and E2 82 AC, so
    // LoadFile finds the file only if it turns the wide name into UTF-8.
    const std::wstring accented = std::filesystem::path(dir_.Path()).wstring() + L"/Bild \u00E4\u00F6\u20AC.bin";
    ASSERT_EQ(config_.LoadFile(accented.c_str()), 0u);
    EXPECT_EQ(config_.m_imageSize, 10u);
    EXPECT_EQ(config_.m_imageBuffer[0], 5);
}

// ---- COM numbers ----

TEST(ComPorts, PortsDirectoryNamesEveryNumber)
{
    PortsDir ports;
    PtyPeer peer;
    ports.Link(2, peer.Path());
    ports.Link(5, "/dev/vetra-no-such-port");

    EXPECT_EQ(ComPortDevice(2), ports.Path(2));
    EXPECT_EQ(ComPortDevice(9), ports.Path(9));  // named even though absent
    EXPECT_EQ(ComPortDevice(0), std::nullopt);
    EXPECT_EQ(ComPortDevice(-3), std::nullopt);

    // The list holds the links present in the folder, by rising number. COM5 is included although
    // its device is gone, with exists false, while COM9 has no link and is left out.
    const std::vector<ComPortEntry> list = ListComPorts();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].number, 2);
    EXPECT_EQ(list[0].device, ports.Path(2));
    EXPECT_TRUE(list[0].exists);
    EXPECT_EQ(list[1].number, 5);
    EXPECT_FALSE(list[1].exists);
    // The argument limits the COM number, not the count: both entries would fit into 4, but COM5
    // lies above it.
    EXPECT_EQ(ListComPorts(4).size(), 1u);
}

// VETRA_PORTS that names no folder is ignored: the COM numbers are the
// system's devices (numbered as the next test shows), never a path under it.
TEST(ComPorts, WithoutPortsDirectoryTheSystemDevicesAreNumbered)
{
    TempDir files;
    std::ofstream(files / "ports").put('x');
    // The expected list is taken from the running machine, with the same limit of 300 as below, so
    // the test holds whatever devices there are, even none.
    const std::vector<ComPortEntry> system = detail::ListSystemComPorts("/dev/tty", 300);
    struct Case
    {
        const char* what;
        std::optional<std::string> value;  // nullopt: unset
    };
    const Case cases[] = {
        {"unset", std::nullopt},
        {"a file", files / "ports"},
        {"a device", std::string("/dev/null")},
        {"a missing path", files / "none"},
        {"empty", std::string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.value)
            setenv("VETRA_PORTS", c.value->c_str(), 1);
        else
            unsetenv("VETRA_PORTS");
        const std::vector<ComPortEntry> list = ListComPorts(300);
        const std::optional<std::string> first = ComPortDevice(1);
        const std::optional<std::string> pastTheEnd = ComPortDevice(int(system.size()) + 1);
        // Unset before the checks, because a failing ASSERT leaves the test at once and would
        // otherwise leave the variable set for later tests.
        unsetenv("VETRA_PORTS");

        ASSERT_EQ(list.size(), system.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].number, system[i].number);
            EXPECT_EQ(list[i].device, system[i].device);
        }
        EXPECT_EQ(first, detail::SystemComPortDevice("/dev/tty", 1));
        EXPECT_EQ(pastTheEnd, std::nullopt);
    }
}

TEST(ComPorts, SystemDevicesAreNumberedBySeriesFromZeroUp)
{
    // Plain files stand in for the device nodes.
    struct Case
    {
        const char* what;
        std::vector<std::string> present;   // names after the prefix
        std::vector<std::string> numbered;  // COM1, COM2, ...
    };
    // The series come in the order ACM, USB, S, and each counts up from 0 until a number is
    // missing. In the first row S2 gets no COM number because S1 is absent, and S0 becomes COM4.
    // In the second, ACM1 and S1 are dropped for want of a 0, so USB0 is COM1.
    const Case cases[] = {
        {"every series", {"S2", "USB0", "S0", "ACM1", "ACM0"}, {"ACM0", "ACM1", "USB0", "S0"}},
        {"series without a 0", {"ACM1", "USB1", "USB0", "S1"}, {"USB0", "USB1"}},
        {"serial ports only", {"S0", "S1", "S2"}, {"S0", "S1", "S2"}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dev;
        // The prefix is plain text that the names are appended to, giving files such as ttyS0, not
        // a folder holding them.
        const std::string prefix = dev / "tty";
        for (const std::string& name : c.present)
            std::ofstream(prefix + name).put('x');

        const std::vector<ComPortEntry> list = detail::ListSystemComPorts(prefix, 100);
        ASSERT_EQ(list.size(), c.numbered.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            const int number = int(i) + 1;
            EXPECT_EQ(list[i].number, number);
            EXPECT_EQ(list[i].device, prefix + c.numbered[i]);
            EXPECT_TRUE(list[i].exists);
            // Looking up one number must agree with the list, or a port picked from the list would
            // open another device.
            EXPECT_EQ(detail::SystemComPortDevice(prefix, number), prefix + c.numbered[i]);
        }
        EXPECT_EQ(detail::SystemComPortDevice(prefix, int(list.size()) + 1), std::nullopt);
        EXPECT_EQ(detail::SystemComPortDevice(prefix, 0), std::nullopt);
        // The limit cuts the list from the end: four ports become two, and an empty list stays
        // empty, hence the minimum.
        EXPECT_EQ(detail::ListSystemComPorts(prefix, 2).size(),
                  std::min<std::size_t>(2, list.size()));
    }
}
