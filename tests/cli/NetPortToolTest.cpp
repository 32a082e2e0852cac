// vetra-flash on boards behind the real ser2net: rfc2217:// and socket://
// ports. Every command leaves the flash as it does over the board's pty; the
// connection's failures are told in words, and one that drops mid-run stops
// the command as an unplugged board does.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/BoardSimProcess.h"
#include "support/Ser2netProcess.h"
#include "support/SimTrace.h"
#include "support/TestParts.h"
#include "support/TempDir.h"
#include "ToolFixture.h"

namespace vetra::test {
namespace {

using Mode = Ser2netProcess::Mode;
using Clock = std::chrono::steady_clock;

// Runs the command-line tool against simulated boards reached over a pty, an RFC 2217 port or a
// raw TCP port, and judges it from outside: exit code, printed text, run time and the flash left
// behind. Board starts the simulator, puts ser2net in front of it when the link calls for it, and
// hands out one string to pass after -p. Tests that look at the flash stop the simulator first, as
// stopping it is what returns the content. Fault tests take two passes: a clean run is traced to
// find the number of a flash command, then a like run gets the fault at that number.
enum class Link { Pty, Rfc2217, Raw };

// The names appear in failure messages through SCOPED_TRACE. Raw is handled by the default branch,
// so a value added to Link would also be called "raw" until it gets a case of its own.
const char* LinkName(Link link)
{
    switch (link) {
    case Link::Pty: return "pty";
    case Link::Rfc2217: return "rfc2217";
    default: return "raw";
    }
}

// A simulated board whose pty is reached by a symlink in a folder of the
// test's own, served by ser2net unless the link is the pty itself.
class Board
{
public:
    // The simulator is started first because the path it links is the device ser2net is then
    // given. Whatever the link, port_ ends up as the string for -p: the symlink's path for a pty,
    // the server's URL otherwise.
    Board(Link link, const std::string& chip, const std::string& flashIn,
          std::vector<std::string> simOptions = {})
    {
        const std::string path = dir_ / "board";
        // simOptions is taken by value, so adding the link option leaves the caller's list as it
        // was; the cases reuse one list for several boards.
        simOptions.insert(simOptions.end(), {"--link", path});
        sim_ = std::make_unique<BoardSimProcess>(chip, flashIn, simOptions);
        port_ = path;
        if (link != Link::Pty) {
            server_ = std::make_unique<Ser2netProcess>(path, link == Link::Rfc2217 ? Mode::Rfc2217 : Mode::Raw);
            port_ = server_->Url();
        }
    }
    const std::string& Port() const { return port_; }
    BoardSimProcess& Sim() { return *sim_; }
    // Valid only for a board on a network link: with Link::Pty no server is created and the
    // pointer dereferenced here is null.
    Ser2netProcess& Server() { return *server_; }

private:
    // Members are destroyed in reverse order, so the server goes first, then the simulator, and
    // last the folder that holds the symlink both of them use. Keep this order when adding
    // members.
    TempDir dir_;
    std::unique_ptr<BoardSimProcess> sim_;
    std::unique_ptr<Ser2netProcess> server_;
    std::string port_;
};

// One row of the command table. The row is fixed while the folders differ from run to run, so args
// holds markers that Expand fills in just before the tool is started.
struct CommandCase
{
    const char* what;
    const char* chip;
    std::vector<std::string> simOptions;
    bool randomFlash;  // else erased
    std::vector<std::string> args;  // after -p PORT; {files}: the test's files, {out}: the run's own folder
    std::string dumped;             // a file the command writes, compared too, or ""
};

// Replaces the first occurrence of each marker in an argument and passes the others through
// unchanged. With a run folder of /tmp/r, "{out}/dump.bin" becomes "/tmp/r/dump.bin", while
// "--size" stays as it is. A marker repeated within one argument would be replaced once.
std::vector<std::string> Expand(const std::vector<std::string>& args, const std::string& files,
                                const std::string& runDir)
{
    std::vector<std::string> out;
    // Taken by value because the copy is edited in place; the table's own strings must keep their
    // markers for the next link.
    for (std::string arg : args) {
        for (const auto& [marker, path] : {std::pair<std::string, std::string>{"{files}", files}, {"{out}", runDir}}) {
            const std::size_t at = arg.find(marker);
            if (at != std::string::npos)
                arg.replace(at, marker.size(), path);
        }
        out.push_back(arg);
    }
    return out;
}

std::size_t Capacity(const std::string& chip)
{
    for (const TestPart& part : kTestParts)
        if (chip == part.simId)
            return part.capacity;
    // ADD_FAILURE marks the test as failed but does not leave it, so a value must still be
    // returned. With 0 the caller goes on with an empty content file.
    ADD_FAILURE() << "no test part " << chip;
    return 0;
}

TEST(FlashToolNetPorts, EveryCommandLeavesTheSameFlashAsOverThePty)
{
    TempDir files;
    WriteBytes(files / "image.bin", RandomBytes(64 * 1024, 39));
    // 2 MiB of 0xFF, the erased state, with the bitstream at address 0: the content a verify run
    // must find already in place.
    std::vector<unsigned char> withImage(2048 * 1024, 0xFF);
    const std::vector<unsigned char> bitstream = KnightriderBitstream();
    std::copy(bitstream.begin(), bitstream.end(), withImage.begin());
    WriteBytes(files / "with-image.bin", withImage);

    // The ranges are chosen for their edges. A 64 KiB image at 0x108080 ends at 0x118080, so it
    // starts and stops inside a 64 KiB sector. The dump at 0x1F0000 of 64K ends at 0x200000, the
    // very end of a 2 MiB part. The erase of 100K from 0x30000 ends at 0x49000, which is no 64 KiB
    // boundary either.
    const CommandCase cases[] = {
        {"program", "20:20:15", {}, false, {"program", kKnightrider}, ""},
        {"program over old content, page-buffer part", "1F:26:00", {}, true, {"program", kKnightrider}, ""},
        {"program --offset", "20:20:15", {}, true,
         {"program", "--offset", "0x108080", "{files}/image.bin"}, ""},
        {"verify", "20:20:15", {}, false, {"verify", kKnightrider}, ""},
        {"dump", "20:20:15", {}, true, {"dump", "--size", "192K", "{out}/dump.bin"}, "dump.bin"},
        {"dump --offset", "20:20:15", {}, true,
         {"dump", "--offset", "0x1F0000", "--size", "64K", "{out}/dump.bin"}, "dump.bin"},
        {"erase a range", "20:20:15", {}, true, {"erase", "--offset", "0x30000", "--size", "100K"}, ""},
        {"erase", "1F:23:00", {}, true, {"erase"}, ""},
        {"detect", "20:20:15", {}, true, {"detect"}, ""},
        {"unprotect", "20:20:15", {"--block-protect", "3"}, true, {"unprotect"}, ""},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixed seed gives every case the same bytes. The file is rewritten for each case
        // because its length must match the chip: the 2 MiB block is cut to the part's capacity,
        // which therefore must not exceed 2 MiB.
        const std::vector<unsigned char> random = RandomBytes(2048 * 1024, 7);
        WriteBytes(files / "random.bin",
                   std::vector<unsigned char>(random.begin(), random.begin() + Capacity(c.chip)));
        std::string flashIn = c.randomFlash ? files / "random.bin" : "";
        // The case is picked by its label, so renaming "verify" in the table would leave it
        // running on an erased flash.
        if (std::string(c.what) == "verify")
            flashIn = files / "with-image.bin";
        std::optional<std::vector<unsigned char>> ptyFlash;
        std::vector<unsigned char> ptyDump;
        int ptyExit = -1;
        // Pty has to stay first: the first pass through this loop fills the reference values, and
        // the later links are compared with them.
        for (const Link link : {Link::Pty, Link::Rfc2217, Link::Raw}) {
            SCOPED_TRACE(LinkName(link));
            // A new folder for each link, so a dump file left by the previous link cannot be taken
            // for this run's output.
            TempDir out;
            Board board(link, c.chip, flashIn, c.simOptions);
            std::vector<std::string> args = {"-q", "-p", board.Port()};
            for (const std::string& arg : Expand(c.args, files.Path(), out.Path()))
                args.push_back(arg);
            const ProcessResult run = RunTool(args);
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            // Stopped before the comparison and also on the reference run, since this call yields
            // the flash content.
            const std::vector<unsigned char> flash = board.Sim().Stop();
            const std::vector<unsigned char> dumped = c.dumped.empty() ? std::vector<unsigned char>{}
                                                                        : ReadBytes(out / c.dumped);
            if (!ptyFlash) {
                ptyFlash = flash;
                ptyDump = dumped;
                ptyExit = run.exitCode;
                continue;
            }
            EXPECT_EQ(run.exitCode, ptyExit);
            // Compared as a plain condition, so a mismatch prints this sentence and not a listing
            // of bytes.
            EXPECT_TRUE(flash == *ptyFlash) << "the flash differs from the run over the pty";
            EXPECT_TRUE(dumped == ptyDump) << "the file written differs from the run over the pty";
        }
    }
}

TEST(FlashToolNetPorts, SeveralBoardsByUrlAndJsonNamesEach)
{
    TempDir files;
    WriteBytes(files / "image.bin", RandomBytes(20000, 3));
    Board first(Link::Rfc2217, "20:20:15", "");
    Board second(Link::Raw, "20:40:11", "");
    const ProcessResult run =
        RunTool({"--json", "-p", first.Port(), "-p", second.Port(), "program", "--force", files / "image.bin"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    std::vector<std::string> ports;
    for (const std::string& line : Lines(run.out)) {
        // Every line of standard output has to be JSON: parse throws on anything else, which fails
        // the test.
        const nlohmann::json event = nlohmann::json::parse(line);
        if (event["event"] == "board") {
            ports.push_back(event["port"]);
            // A network port has no device path behind it on this machine, so the event repeats
            // the URL as the device and carries no USB details.
            EXPECT_EQ(event["device"], event["port"]);
            EXPECT_FALSE(event.contains("usb"));
        }
    }
    std::sort(ports.begin(), ports.end());  // the boards run at once: either may come first
    std::vector<std::string> want = {first.Port(), second.Port()};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ports, want);
    const std::vector<unsigned char> image = ReadBytes(files / "image.bin");
    // The image is 20000 bytes, much shorter than the flash, so just the start of the flash is
    // compared.
    EXPECT_TRUE(StartsWith(first.Sim().Stop(), image));
    EXPECT_TRUE(StartsWith(second.Sim().Stop(), image));
}

TEST(FlashToolNetPorts, PortsSaysRemotePortsAreNotListed)
{
    const ProcessResult run = RunTool({"ports"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("Ports on other machines (rfc2217://HOST:PORT, socket://HOST:PORT) are not "
                           "listed; give them with -p."),
              std::string::npos)
        << run.out;
}

TEST(FlashToolNetPorts, ConnectionFailuresAreToldInWordsAndBounded)
{
    // Both servers are alive and working; the failures come from addressing each one with the
    // other's scheme.
    Board telnet(Link::Rfc2217, "20:20:15", "");
    Board raw(Link::Raw, "20:20:15", "");
    // Host and port without a scheme, so the cases can put the wrong one in front and also expect
    // the bare address inside the message.
    const std::string telnetAt = "127.0.0.1:" + std::to_string(telnet.Server().Port());
    const std::string rawAt = "127.0.0.1:" + std::to_string(raw.Server().Port());
    const std::string nobody = "127.0.0.1:" + std::to_string(Ser2netProcess::FreePort());
    struct Case
    {
        std::string port;
        int exitCode;
        // A part of standard error, not the whole of it: the check searches for this text.
        std::string err;
        std::int64_t withinMs;
    };
    // The exit codes separate two kinds of failure: 1 when a well-formed address could not be
    // opened, 2 when the address itself is malformed, as in the last case, which has no port.
    const Case cases[] = {
        {"rfc2217://" + nobody, 1,
         "cannot open rfc2217://" + nobody + ": connection refused \u2014 nothing listens on " + nobody +
             " (is ser2net running there?)",
         1000},
        {"socket://no-such-host.invalid:2000", 1,
         "cannot open socket://no-such-host.invalid:2000: the host name no-such-host.invalid does not resolve", 6000},
        {"socket://" + telnetAt, 1,
         "cannot open socket://" + telnetAt + ": the server at " + telnetAt +
             " speaks telnet \u2014 for an RFC 2217 port use rfc2217://" + telnetAt,
         2000},
        {"rfc2217://" + rawAt, 1,
         "cannot open rfc2217://" + rawAt + ": the server at " + rawAt +
             " does not speak telnet with the COM-PORT option (RFC 2217) \u2014 for a raw TCP port use socket://" +
             rawAt,
         5000},
        {"rfc2217://lab-host", 2, "a network port is rfc2217://HOST:PORT", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        // The time measured covers the whole child process, its start included, so withinMs needs
        // some room above the tool's own time limit.
        const auto start = Clock::now();
        const ProcessResult run = RunTool({"-p", c.port, "detect"});
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_LT(took, c.withinMs);
    }
    // The boards were never sent a request by the refused runs.
    EXPECT_EQ(telnet.Sim().Stop(), std::vector<unsigned char>(2048 * 1024, 0xFF));
}

// The flash commands of a clean run through ser2net (the board's trace).
std::vector<FlashCommand> CleanCommands(Link link, const std::string& chip, const std::string& flashIn,
                                        const std::vector<std::string>& args)
{
    // Holds the trace file, and is removed on return; the commands are parsed into the returned
    // vector before that.
    TempDir dir;
    const std::string trace = dir / "clean.trace";
    Board board(link, chip, flashIn, {"--trace", trace});
    std::vector<std::string> all = {"-q", "-p", board.Port()};
    all.insert(all.end(), args.begin(), args.end());
    const ProcessResult run = RunTool(all);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // The simulator is stopped before the trace is read, so that it is no longer writing to the
    // file.
    board.Sim().Stop();
    return FlashCommands(trace);
}

TEST(FlashToolNetPorts, AConnectionLostMidRunStopsAsAnUnpluggedBoard)
{
    // The board's device goes away under ser2net in the middle of a page
    // write after an erase (the simulator's hangup): ser2net drops the
    // connection, and the tool says what the flash holds and where the bytes
    // it kept are.
    TempDir files;
    WriteBytes(files / "image.bin", RandomBytes(64 * 1024, 39));
    WriteBytes(files / "random.bin", RandomBytes(2048 * 1024, 7));
    // The image covers 0x108080 to 0x118080, so the sectors at both ends also hold bytes that are
    // not the image's and have to be kept across the erase.
    const std::vector<std::string> args = {"program", "--offset", "0x108080", files / "image.bin"};
    for (const Link link : {Link::Rfc2217, Link::Raw}) {
        SCOPED_TRACE(LinkName(link));
        // Uses the same link, chip, starting flash and arguments as the faulted run below. The
        // command number found here means the same write there only while these agree.
        const std::vector<FlashCommand> clean = CleanCommands(link, "20:20:15", files / "random.bin", args);
        const std::optional<std::size_t> erase = FirstWith(clean, 0xD8);
        // 0xD8 is the sector erase and 0x02 the page program of serial flash. The search for
        // writes starts at the erase, so the write chosen comes after it. If no erase was found,
        // the empty optional is passed on and not dereferenced.
        const std::optional<std::size_t> write = MiddleWrite(clean, erase ? FirstWith(clean, 0x02, *erase) : erase);
        ASSERT_TRUE(write.has_value()) << "no page write after an erase in the clean run";

        TempDir state;
        Board board(link, "20:20:15", files / "random.bin", {"--fault", "hangup@" + std::to_string(*write)});
        std::vector<std::string> all = {"-q", "-p", board.Port()};
        all.insert(all.end(), args.begin(), args.end());
        ProcessOptions options;
        // Sends the tool's saved state to this run's folder, which keeps it out of the user's own
        // and makes the path in the message below predictable.
        options.setEnv.emplace_back("XDG_STATE_HOME", state.Path());
        const auto start = Clock::now();
        const ProcessResult run = RunTool(all, options);
        // The cast drops fractions, so a run passes up to just under 20 seconds.
        EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count(), 20);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("the connection to " + board.Port() + " was lost while "), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("was erased and not written back whole; its content (the bytes kept around the "
                               "image and the image's own) is saved in " + state.Path()),
                  std::string::npos)
            << run.err;
        // The command offered for writing the content back must name the same port. Its address is
        // left open after "0x", as the test does not fix which sector was hit.
        EXPECT_NE(run.err.find("'vetra-flash -p " + board.Port() + " program --offset 0x"), std::string::npos)
            << run.err;
    }
}

// The same chip and delay are used on each link, so the different outcome of detect over the pty
// and over RFC 2217 comes from the link alone. The dump over the raw port goes on past detection
// to replies that carry flash data.
TEST(FlashToolNetPorts, ReplyBoundsGrowWithTheLink)
{
    // Every reply 150 ms late: past the bound of a local port, within that of
    // a network port, before and after the probe has measured the link.
    const std::vector<std::string> slow = {"--timing", "real", "--delay-us", "150000"};
    TempDir files;
    struct Case
    {
        Link link;
        std::vector<std::string> args;
        int exitCode;
    };
    const Case cases[] = {
        {Link::Pty, {"detect"}, 1},
        {Link::Rfc2217, {"detect"}, 0},
        {Link::Raw, {"dump", "--size", "4K", files / "dump.bin"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(LinkName(c.link));
        Board board(c.link, "20:20:15", "", slow);
        std::vector<std::string> all = {"-q", "-p", board.Port()};
        all.insert(all.end(), c.args.begin(), c.args.end());
        const ProcessResult run = RunTool(all);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        if (c.exitCode == 1) {
            EXPECT_NE(run.err.find("no reply from the board on " + board.Port()), std::string::npos) << run.err;
        }
    }
}

TEST(FlashToolNetPorts, AReplyLostInADeepWindowFallsBackToOneRequestAtATime)
{
    // The board's round trip makes the probe open the window wide; a reply
    // that never comes in the middle of the write is still found, the run
    // goes on one request at a time and the flash ends right.
    // A short image: after the fall-back each request costs the whole 5 ms.
    TempDir files;
    const std::vector<unsigned char> image = RandomBytes(16 * 1024, 5);
    WriteBytes(files / "image.bin", image);
    const std::vector<std::string> simOptions = {"--timing", "real", "--delay-us", "5000"};
    const std::vector<std::string> args = {"program", "--force", files / "image.bin"};
    // Runs the program command without a fault and returns its flash commands. The options are
    // copied before the trace is added, so simOptions stays usable for the faulted run. That run
    // has the same 5 ms delay, which keeps the command numbers of the two comparable.
    const auto commands = [&](const std::string& trace) {
        std::vector<std::string> options = simOptions;
        options.insert(options.end(), {"--trace", trace});
        Board board(Link::Rfc2217, "20:20:15", "", options);
        std::vector<std::string> all = {"-q", "-p", board.Port()};
        all.insert(all.end(), args.begin(), args.end());
        const ProcessResult run = RunTool(all);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        board.Sim().Stop();
        return FlashCommands(trace);
    };
    TempDir dir;
    const std::vector<FlashCommand> clean = commands(dir / "clean.trace");
    const std::optional<std::size_t> write = MiddleWrite(clean, FirstWith(clean, 0x02, 0, 20));
    ASSERT_TRUE(write.has_value());

    std::vector<std::string> options = simOptions;
    options.insert(options.end(), {"--fault", "silent@" + std::to_string(*write)});
    Board board(Link::Rfc2217, "20:20:15", "", options);
    // No -q here, unlike in the clean run: the notice about the missing reply is looked for in
    // standard output.
    std::vector<std::string> all = {"-p", board.Port()};
    all.insert(all.end(), args.begin(), args.end());
    const ProcessResult run = RunTool(all);
    // A lost reply is recovered from and must end in success, whereas a lost connection ends the
    // run with 1.
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("a reply went missing with requests in flight; continuing one request at a time"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(StartsWith(board.Sim().Stop(), image));
}

TEST(FlashToolNetPorts, AServerKilledMidProgramStopsTheRunWithinTheBound)
{
    Board board(Link::Rfc2217, "20:20:15", "");
    ProcessOptions options;
    options.onOutputText = "write: ";  // the first progress line of the write phase
    // Called while RunTool is still running, so the board captured by reference is alive; it is
    // declared before the run and outlives it.
    options.onOutput = [&board] { board.Server().Stop(true); };
    const auto start = Clock::now();
    // Run without -q, because the server is stopped when "write: " shows up in the output, and
    // quiet runs print no progress.
    const ProcessResult run = RunTool({"-p", board.Port(), "program", kKnightrider}, options);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count(), 20);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("the connection to " + board.Port() + " was lost while"), std::string::npos) << run.err;
}

} // namespace
} // namespace vetra::test
