// vetra-flash failures: each names its cause in words on stderr, prints the
// dialog's failure lines where the dialog has them, and exits 1; command-line
// mistakes exit 2.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/BoardSimProcess.h"
#include "CleanRunTrace.h"
#include "ToolFixture.h"
#include "board/ComPorts.h"
#include "support/PtyPeer.h"

using namespace vetra::test;

namespace {

// vetra-flash and the LX9 file copied into a fresh folder under /tmp that
// every user can enter. uid 65534 runs the tool from there: the build folder
// may lie where that user cannot go (a checkout in /root, mode 700).
class ToolForOtherUser
{
public:
    ToolForOtherUser()
    {
        Copy(VETRA_FLASH_EXE, Program(), 0755);
        Copy(kKnightrider, Knightrider(), 0644);
        if (geteuid() == 0) {
            ProcessOptions options;
            options.asNobody = true;
            unusable_ = RunProcess(Program(), {"--help"}, options).startError;
        }
    }
    std::string Program() const { return dir_ / "vetra-flash"; }
    std::string Knightrider() const { return dir_ / "knightrider.bit"; }
    // Why uid 65534 cannot run the copy (a /tmp mounted noexec, say); empty when it can.
    const std::string& Unusable() const { return unusable_; }

private:
    static void Copy(const std::string& from, const std::string& to, mode_t mode)
    {
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        if (chmod(to.c_str(), mode) != 0)
            throw std::runtime_error("cannot chmod " + to);
    }

    TempDir dir_;
    std::string unusable_;
};

struct FailureCase
{
    const char* what;
    std::vector<std::string> args;
    std::string cause;                  // expected in stderr
    std::vector<std::string> logLines;  // the dialog's lines expected in stdout with --dialog-log
    bool asNobody = false;              // run as uid 65534 (needs the tests to run as root)
};

// Cases with asNobody run otherUser's copy of the tool when the tests run as root.
void ExpectFailure(const FailureCase& c, int exitCode = 1, const ToolForOtherUser* otherUser = nullptr)
{
    SCOPED_TRACE(c.what);
    ProcessOptions options;
    options.asNobody = c.asNobody;
    std::string program = VETRA_FLASH_EXE;
    if (c.asNobody) {
        ASSERT_NE(otherUser, nullptr) << "a case run as uid 65534 needs the tool where that user can run it";
        program = otherUser->Program();
    }
    // In the tool's own words the error line alone names the failure; with
    // --dialog-log the dialog's failure lines come first, the error line the same.
    for (const bool dialogLog : {false, true}) {
        SCOPED_TRACE(dialogLog ? "--dialog-log" : "own words");
        std::vector<std::string> args = c.args;
        if (dialogLog)
            args.insert(args.begin(), "--dialog-log");
        const ProcessResult run = RunTool(args, options, program);
        EXPECT_EQ(run.exitCode, exitCode) << run.out << run.err;
        EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
        if (dialogLog) {
            EXPECT_TRUE(HasLinesInOrder(run.out, c.logLines));
        } else {
            for (const std::string& line : c.logLines)
                EXPECT_EQ(run.out.find(line), std::string::npos) << line << " in\n" << run.out;
        }
        EXPECT_EQ(run.out.find("Done..."), std::string::npos);
        EXPECT_EQ(run.out.find("programmed and verified"), std::string::npos);
    }
}

} // namespace

// Problems with the file are found before the port is opened.
TEST(FlashToolErrors, FileProblems)
{
    TempDir files;
    WriteBytes(files / "broken.bit", {0x00, 0x09, 0x0f, 0xf0});
    const std::vector<unsigned char> knightrider = ReadBytes(kKnightrider);
    WriteBytes(files / "cut.bit", std::vector<unsigned char>(knightrider.begin(), knightrider.begin() + 200));
    WriteBytes(files / "huge.bin", std::vector<unsigned char>((2u << 20) + 1, 0xA5));
    mkdir((files / "folder").c_str(), 0755);
    WriteBytes(files / "empty.bin", {});
    WriteBytes(files / "empty.bit", MakeBitFile({"top.ncd", "6slx9tqg144", "2024/01/02", "03:04:05"}, {}));
    const std::vector<std::string> loadFailed{"Configuration download started...", "LoadFile faild...",
                                              "Configuration failed..."};
    const std::string port = "/dev/null";  // never reached

    const FailureCase cases[] = {
        {"missing file", {"-p", port, "program", files / "none.bit"}, "no such file", loadFailed},
        {"a directory", {"-p", port, "program", files / "folder"}, "it is a directory", loadFailed},
        {"malformed .bit", {"-p", port, "program", files / "broken.bit"},
         "is not a valid .bit file: no .bit header at the start of the file (use --raw to write the file as it is)",
         loadFailed},
        // It starts as a .bit file: written raw, its header would lie where the FPGA starts.
        {"cut-short .bit", {"-p", port, "program", files / "cut.bit"},
         "cut.bit is not a valid .bit file: field 'e' announces 340604 bytes of bitstream but only 104 follow "
         "(truncated file?); make the file again",
         loadFailed},
        {"verify, missing file", {"-p", port, "verify", files / "none.bin"}, "no such file", {}},
    };
    for (const FailureCase& c : cases)
        ExpectFailure(c);

    // An image no part can take is a usage error, as one past the end of the part is.
    const FailureCase sizes[] = {
        {"larger than 2 MiB", {"-p", port, "program", files / "huge.bin"},
         "the largest image is 2 MiB", loadFailed},
        {"larger than 2 MiB, at an offset", {"-p", port, "program", "--offset", "1M", files / "huge.bin"},
         "the largest image is 2 MiB", {}},
        {"verify, larger than 2 MiB", {"-p", port, "verify", files / "huge.bin"}, "the largest image is 2 MiB", {}},
        {"empty file", {"-p", port, "program", files / "empty.bin"},
         files / "empty.bin" + " is empty: there is no image in it", loadFailed},
        {".bit with zero-length bitstream", {"-p", port, "program", files / "empty.bit"},
         "the bitstream in " + files / "empty.bit" + " is empty (field 'e' has length 0)", loadFailed},
        {"verify, empty file", {"-p", port, "verify", files / "empty.bin"}, "is empty", {}},
    };
    for (const FailureCase& c : sizes)
        ExpectFailure(c, 2);
}

// Run as uid 65534, a user outside the dialout group who may not read the
// image: both refusals name their cause.
TEST(FlashToolErrors, WhatAnotherUserMayNotOpenIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the tool as uid 65534";
    const ToolForOtherUser otherUser;
    if (!otherUser.Unusable().empty())
        GTEST_SKIP() << "uid 65534 cannot run vetra-flash here: " << otherUser.Unusable();
    TempDir files;  // under /tmp: uid 65534 reaches secret.bin and finds it unreadable
    WriteBytes(files / "secret.bin", {1, 2, 3});
    chmod((files / "secret.bin").c_str(), 0);
    BoardSimProcess good("20:20:15");

    const FailureCase cases[] = {
        {"unreadable file", {"-p", "/dev/null", "program", files / "secret.bin"}, "permission denied",
         {"Configuration download started...", "LoadFile faild...", "Configuration failed..."}, true},
        {"port of the dialout group", {"-p", good.Device(), "program", otherUser.Knightrider()},
         "permission denied \u2014 is the user in the dialout group?",
         {"Configuration download started...", "Unable to open selected port..."}, true},
    };
    for (const FailureCase& c : cases)
        ExpectFailure(c, 1, &otherUser);
}

TEST(FlashToolErrors, PortAndBoardProblems)
{
    TempDir files;
    PtyPeer silent(PtyPeer::Mode::Silent);  // a port with no board behind it
    BoardSimProcess unknown("12:34:56");
    BoardSimProcess noChip("FF:FF:FF");
    BoardSimProcess good("20:20:15");

    const std::vector<std::string> started{"Configuration download started..."};
    const FailureCase cases[] = {
        {"no such port", {"-p", "/dev/ttyVETRA-none", "program", kKnightrider},
         "cannot open /dev/ttyVETRA-none: no such device; nothing was erased, the flash is unchanged\n",
         {"Configuration download started...", "Unable to open selected port..."}},
        {"not a serial device", {"-p", "/dev/null", "detect"}, "cannot open /dev/null: it is not a serial device",
         {}},
        {"a character device that is no terminal", {"-p", "/dev/random", "detect"},
         "cannot open /dev/random: it is not a serial device", {}},
        {"a directory", {"-p", files.Path(), "detect"},
         "cannot open " + files.Path() + ": it is a directory, not a serial device", {}},
        // Nothing answered at all: no requests had been sent ahead, so --compat is not offered.
        {"silent board", {"-p", silent.Path(), "program", kKnightrider},
         "no reply from the board on " + silent.Path() +
             " while holding the FPGA in reset \u2014 is a board connected to this port and powered? Nothing "
             "was erased, the flash is unchanged\n",
         {"Configuration download started...", "SPISetIODirection faild...", "Configuration failed..."}},
        {"unknown chip", {"-p", unknown.Device(), "program", kKnightrider},
         "unknown flash chip: identification 12 34 56 is not one of the supported parts",
         {"Configuration download started...", "ConfigureBoard faild...", "Configuration failed..."}},
        {"no chip", {"-p", noChip.Device(), "program", kKnightrider},
         "identification FF FF FF \u2014 no flash chip answers",
         {"Configuration download started...", "ConfigureBoard faild...", "Configuration failed..."}},
        {"detect, unknown chip", {"-p", unknown.Device(), "detect"}, "unknown flash chip", {}},
        {"dump into a missing folder", {"-p", good.Device(), "dump", files / "missing/d.bin"},
         "cannot create regular file " + files / "missing/d.bin" + ": no such file", {}},
    };
    for (const FailureCase& c : cases)
        ExpectFailure(c);
}

// The dash before a likely cause is an em dash where the user's text is
// UTF-8 and ASCII elsewhere: the first of LC_ALL, LC_CTYPE and LANG that is
// set decides.
TEST(FlashToolErrors, TheDashFollowsTheLocale)
{
    BoardSimProcess noChip("ff:ff:ff");
    const struct
    {
        std::vector<std::pair<std::string, std::string>> locale;
        bool utf8;
    } cases[] = {
        {{{"LC_ALL", "C.UTF-8"}}, true},
        {{{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", "en_US.utf8"}}, true},
        {{{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}}, false},
        {{{"LC_ALL", ""}, {"LC_CTYPE", "de_DE.ISO-8859-1"}, {"LANG", "de_DE.UTF-8"}}, false},
        {{{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", ""}}, false},
    };
    for (const auto& c : cases) {
        std::string described;
        for (const auto& [name, value] : c.locale)
            described += name + "=" + value + " ";
        SCOPED_TRACE(described);
        ProcessOptions options;
        options.setEnv = c.locale;
        const ProcessResult run = RunTool({"-p", noChip.Device(), "detect"}, options);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        const std::string dash = c.utf8 ? " \u2014 " : " - ";
        EXPECT_NE(run.err.find("identification FF FF FF" + dash + "no flash chip answers"), std::string::npos)
            << run.err;
        if (!c.utf8) {
            EXPECT_TRUE(std::all_of(run.err.begin(), run.err.end(), [](char ch) {
                return static_cast<unsigned char>(ch) < 0x80;
            })) << run.err;
        }
    }
}

TEST(FlashToolErrors, UsageMistakesExitWithTwo)
{
    const FailureCase cases[] = {
        {"no command", {}, "A subcommand is required", {}},
        {"unknown command", {"frobnicate"},
         "vetra-flash: unknown command 'frobnicate'; the commands are program, verify, dump, detect, ports, "
         "erase, unprotect, multiboot, update, reboot",
         {}},
        {"program without a file", {"-p", "COM1", "program"}, "FILE is required", {}},
        {"unknown option", {"--bogus", "detect"}, "--bogus", {}},
        {"no requests in flight", {"--pipeline=0", "-p", "COM1", "verify", "x.bit"}, "--pipeline", {}},
        {"more in flight than the window takes", {"--fast", "--pipeline=65", "-p", "COM1", "verify", "x.bit"},
         "--pipeline", {}},
        {"the dialog's sequence and the fast one", {"--compat", "--fast", "-p", "COM1", "verify", "x.bit"},
         "--fast excludes --compat", {}},
        {"the dialog's sequence with a window", {"--compat", "--pipeline=4", "-p", "COM1", "verify", "x.bit"},
         "--pipeline excludes --compat", {}},
        {"a window before --compat", {"--pipeline", "--compat", "-p", "COM1", "program", "x.bit"},
         "--pipeline excludes --compat", {}},
    };
    for (const FailureCase& c : cases)
        ExpectFailure(c, 2);

    // Each way of choosing the command sequence that scripts use is taken:
    // the command starts and stops at the missing file, not at the options.
    const std::vector<std::vector<std::string>> sequences = {
        {}, {"--compat"}, {"--fast"}, {"--pipeline"}, {"--pipeline=1"}, {"--pipeline=64"},
        {"--fast", "--pipeline=3"}, {"--pipeline", "2"}};
    for (const std::vector<std::string>& options : sequences) {
        std::string named = "options:";
        for (const std::string& option : options)
            named += " " + option;
        SCOPED_TRACE(named);
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-p", "/dev/null", "verify", "/nonexistent/x.bit"});
        const FailureCase accepted{"options accepted", args, "cannot open /nonexistent/x.bit: no such file", {}};
        ExpectFailure(accepted, 1);
    }

    // COM numbers outside the dialog's list are never taken for relative
    // paths, whether or not VETRA_PORTS maps the COM names.
    TempDir ports;
    for (const char* port : {"COM0", "COM-1", "COMabc", "COM 3", "COM101", "com0"}) {
        for (const bool mapped : {false, true}) {
            SCOPED_TRACE(std::string(port) + (mapped ? " with VETRA_PORTS" : ""));
            ProcessOptions options;
            if (mapped)
                options.setEnv = {{"VETRA_PORTS", ports.Path()}};
            const ProcessResult run = RunTool({"-p", port, "detect"}, options);
            EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
            EXPECT_NE(run.err.find(std::string("-p ") + port + ": COM ports are COM1 ... COM100"),
                      std::string::npos)
                << run.err;
        }
    }
}

TEST(FlashToolErrors, ComNumberWithoutADeviceIsRefused)
{
    // Without VETRA_PORTS, COM numbers go to the devices present, in order:
    // the last number has a device only on a machine with a hundred of them.
    if (vetra::detail::SystemComPortDevice("/dev/tty", 100))
        GTEST_SKIP() << "COM100 names a device here";
    ProcessOptions options;
    options.unsetEnv = {"VETRA_PORTS"};
    const ProcessResult run = RunTool({"-p", "COM100", "detect"}, options);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("COM100 has no device (vetra-flash ports lists the COM numbers in use)"),
              std::string::npos)
        << run.err;
}

// A step that fails once the FPGA is held: verify, dump and detect hand the
// board back (the FPGA reboots from the flash they did not touch); program
// leaves the FPGA held, as the dialog does.
TEST(FlashToolErrors, ReadingCommandsHandTheBoardBackAfterAFailure)
{
    TempDir files;
    WriteBytes(files / "flash-in.bin", KnightriderBitstream());
    struct Case
    {
        std::vector<std::string> command;
        const char* summary;  // in the simulator's last line
    };
    const Case cases[] = {
        {{"detect"}, " 1 boots, last boot ok"},
        {{"verify", kKnightrider}, " 1 boots, last boot ok"},
        {{"dump", files / "d.bin"}, " 1 boots, last boot ok"},
        {{"program", kKnightrider}, " 0 boots"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.front());
        const auto args = [&](const std::string& device) {
            std::vector<std::string> a{"-p", device};
            a.insert(a.end(), c.command.begin(), c.command.end());
            return a;
        };
        const std::string fault =
            FaultAt("errflag", SpiMasterEnabled, CleanRunTrace("20:20:15", files / "flash-in.bin", {}, args));
        ASSERT_FALSE(fault.empty());
        BoardSimProcess sim("20:20:15", files / "flash-in.bin", {"--fault", fault});
        const ProcessResult run = RunTool(args(sim.Device()));
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("enabling the board's SPI master"), std::string::npos) << run.err;
        EXPECT_TRUE(StartsWith(sim.Stop(), KnightriderBitstream()));
        EXPECT_NE(sim.Output().find(c.summary), std::string::npos) << sim.Output();
    }
}

// The read fails part-way (no reply to one request): the file of that name
// is left as it was, and no temporary file stays behind.
TEST(FlashToolErrors, FailedDumpLeavesTheExistingFileAsItWas)
{
    TempDir files;
    const std::vector<unsigned char> earlier = RandomBytes(1000, 3);
    WriteBytes(files / "dump.bin", earlier);
    // One request at a time a missing reply ends the dump (with requests in
    // flight it would be read again).
    const auto args = [&](const std::string& device) {
        return std::vector<std::string>{"--compat", "-p", device, "dump", files / "dump.bin", "--size", "4K"};
    };
    const LocateRequest midRead = [](const std::vector<TracedRequest>& trace) {
        const FlashCommandList c = FlashCommands(trace);
        return MiddleRead(c, LastWith(c, 0x03));
    };
    TempDir clean;
    const std::string fault = FaultAt("silent", midRead, CleanRunTrace("20:20:15", "", {}, [&](const std::string& d) {
        return std::vector<std::string>{"--compat", "-p", d, "dump", clean / "dump.bin", "--size", "4K"};
    }));
    ASSERT_FALSE(fault.empty());
    BoardSimProcess sim("20:20:15", "", {"--fault", fault});
    const ProcessResult run = RunTool(args(sim.Device()));
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("reading the flash"), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(files / "dump.bin"), earlier);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.Path()), {}), 1)
        << "something beside dump.bin was left";
}

// dump refuses a path the user may not write, as cp refuses it, before the
// board is asked anything, and leaves the file as it was. Run as uid 65534
// when the tests run as root (root may write anything).
TEST(FlashToolErrors, DumpRefusesAFileTheUserMayNotWrite)
{
    const ToolForOtherUser otherUser;
    if (geteuid() == 0 && !otherUser.Unusable().empty())
        GTEST_SKIP() << "uid 65534 cannot run vetra-flash here: " << otherUser.Unusable();
    const std::string program = geteuid() == 0 ? otherUser.Program() : VETRA_FLASH_EXE;
    BoardSimProcess sim("20:20:15");
    const std::vector<unsigned char> earlier = RandomBytes(100, 18);

    struct Case
    {
        const char* what;
        mode_t folderMode;
        mode_t fileMode;  // 0: no file there
        std::string cause;
    };
    const Case cases[] = {
        {"a read-only file in a folder the user may write", 0777, 0444, "cannot create regular file "},
        {"a new file in a folder the user may not write", 0555, 0, "cannot create regular file "},
        {"a writable file in a folder the user may not write", 0555, 0666, "cannot create a file beside "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir files;
        const std::string folder = files / "out";
        const std::string target = folder + "/dump.bin";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        if (c.fileMode != 0) {
            WriteBytes(target, earlier);
            ASSERT_EQ(chmod(target.c_str(), c.fileMode), 0);
        }
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        ProcessOptions options;
        options.asNobody = true;
        const ProcessResult run = RunTool({"-p", sim.Device(), "dump", target}, options, program);
        chmod(folder.c_str(), 0755);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("vetra-flash: " + c.cause + target + ": permission denied"), std::string::npos)
            << run.err;
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, c.fileMode ? std::vector<std::string>{"dump.bin"} : std::vector<std::string>{});
        if (c.fileMode != 0) {
            EXPECT_EQ(ReadBytes(target), earlier);
        }
    }
    sim.Stop();
    EXPECT_NE(sim.Output().find("stopped: 0 requests served"), std::string::npos) << sim.Output();
}

// Inputs at the edges of what the command line and the file system allow:
// each is refused in its own words before the port (/dev/null here) is
// reached, none taken as something else.
TEST(FlashToolOddInputs, EachIsRefusedInItsOwnWords)
{
    TempDir files;
    const std::string image = files / "image.bin";
    {
        std::ofstream out(image, std::ios::binary);
        out << std::string(4096, 'x');
    }
    const struct
    {
        std::vector<std::string> args;
        int exitCode;
        std::string said;
    } cases[] = {
        {{"program", "/dev/zero"}, 1, "vetra-flash: /dev/zero holds more than 2097152 bytes; the largest image is 2 MiB"},
        {{"program", "--raw", "/dev/zero"}, 1, "vetra-flash: /dev/zero holds more than 2097152 bytes"},
        {{"program", "--offset", "", image}, 2, "vetra-flash: --offset wants an address"},
        {{"verify", "--offset", "", image}, 2, "vetra-flash: --offset wants an address"},
        {{"dump", "--offset", "", files / "d.bin"}, 2, "vetra-flash: --offset wants an address"},
        {{"erase", "--offset", "0", "--size", ""}, 2, "vetra-flash: --size wants a byte count"},
        {{"--trace", "/dev/full", "detect"}, 2, "vetra-flash: --trace: cannot write /dev/full: "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"-p", "/dev/null"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const std::string& arg : args)
            shown += " '" + arg + "'";
        SCOPED_TRACE(shown);
        const ProcessResult run = RunTool(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

// The first Ctrl-C ends a wait for an image that does not come: a FIFO with
// no writer (waiting to open), standard input whose writer sends nothing.
TEST(FlashToolOddInputs, ACtrlCEndsAWaitForTheImage)
{
    TempDir files;
    const std::string fifo = files / "image.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const bool asStandardInput : {false, true}) {
        SCOPED_TRACE(asStandardInput ? "standard input" : "a FIFO");
        ProcessOptions options;
        options.timeout = std::chrono::seconds(20);
        options.sendSignal = SIGINT;
        options.sendDelay = std::chrono::milliseconds(300);
        // Standard input: a writer that holds the FIFO open and writes nothing.
        std::thread writer;
        int writing = -1;
        if (asStandardInput) {
            options.stdinFile = fifo;
            writer = std::thread([&] { writing = open(fifo.c_str(), O_WRONLY | O_CLOEXEC); });
        }
        const ProcessResult run =
            RunTool({"-p", "/dev/null", "program", "--raw", asStandardInput ? "-" : fifo}, options);
        if (writer.joinable())
            writer.join();
        if (writing >= 0)
            close(writing);
        EXPECT_TRUE(run.signalSent);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.err.find(std::string("vetra-flash: interrupted by SIGINT while reading ") +
                               (asStandardInput ? "standard input" : fifo) +
                               "; the port was not opened, the flash is unchanged"),
                  std::string::npos)
            << run.err;
    }
}
