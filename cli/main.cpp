// vetra-flash: programs, verifies and reads the configuration flash of a
// Vetra board from the command line. Exit codes: 0 success, 1 the operation
// failed, 2 usage error (including a port that cannot be chosen).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <CLI/CLI.hpp>

#include "cli/ByteArgument.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/Interrupt.h"
#include "cli/Messages.h"
#include "cli/MultiBoard.h"
#include "cli/Port.h"
#include "cli/UsbIdentity.h"
#include "flash/FlashChips.h"

using namespace vetra::cli;

namespace {

#ifdef _WIN32
constexpr const char* kPortHelp =
    "COM<n> (see 'ports') or usb:SERIAL (the board whose USB serial number is or starts with "
    "SERIAL); default: the only USB serial port. Repeat -p to run program, verify, erase or dump "
    "on several boards at once";
constexpr const char* kPortForms = "COM<n>";
#else
constexpr const char* kPortHelp =
    "COM<n> (see 'ports'), a device path such as /dev/ttyACM0, or usb:SERIAL (the board whose USB "
    "serial number is or starts with SERIAL); default: the only USB serial device. Repeat -p to "
    "run program, verify, erase or dump on several boards at once";
constexpr const char* kPortForms = "COM<n> or a device path";
#endif

// Requests in flight without --pipeline=N or --compat.
constexpr int kDefaultRequestsInFlight = vetra::kFastRequestsInFlight;

ProgressStyle ChooseProgressStyle(bool quiet, OutputKind output)
{
    if (quiet)
        return ProgressStyle::Quiet;
    switch (output) {
    case OutputKind::Terminal:
        return ProgressStyle::Bar;
    case OutputKind::PlainConsole:
        return ProgressStyle::PlainBar;
    case OutputKind::File:
        break;
    }
    return ProgressStyle::Lines;
}

// The device for the board: from -p, or the only USB serial device present.
// Returns an exit code when no device can be used, nothing otherwise.
std::optional<int> ChooseDevice(const std::string& portArgument, std::string& device,
                                std::ostream& out)
{
    if (!portArgument.empty()) {
        std::string error;
        PortArgument found = PortArgument::Device;
        if (IsUsbPortArgument(portArgument)) {
            // A board found by its serial number is a name of the USB serial device list.
            std::string name;
            found = FindUsbBoard(portArgument, FindUsbSerialDevices(), name, error);
            if (found == PortArgument::Device)
                found = ResolvePortArgument(name, device, error);
        } else {
            found = ResolvePortArgument(portArgument, device, error);
        }
        switch (found) {
        case PortArgument::Device:
            return std::nullopt;
        case PortArgument::NoDevice:
            return Fail(std::cerr, error);
        case PortArgument::Invalid:
            Fail(std::cerr, error);
            return kExitUsage;
        }
        return kExitUsage;
    }
    const std::vector<std::string> candidates = FindUsbSerialDevices();
    if (candidates.size() == 1) {
        std::string error;
        if (ResolvePortArgument(candidates.front(), device, error) != PortArgument::Device)
            return Fail(std::cerr, error);
        out << "Using " << candidates.front() << " (the only USB serial device)\n";
        return std::nullopt;
    }
    if (candidates.empty()) {
        std::cerr << "vetra-flash: no USB serial device found; name the board's port with -p ("
                  << kPortForms << ")\n";
    } else {
        std::cerr << "vetra-flash: several USB serial devices; choose the board with -p:\n";
        for (const auto& candidate : candidates)
            std::cerr << "  " << candidate << '\n';
    }
    return kExitUsage;
}

std::uint32_t LargestPart()
{
    std::uint32_t largest = 0;
    for (const vetra::FlashChip& chip : vetra::ListedFlashChips())
        largest = std::max(largest, chip.capacity);
    return largest;
}

// --offset and --size as numbers, checked against the largest supported part
// (the chip is known only once the port is open). Returns an exit code for
// bad input, nothing otherwise.
std::optional<int> ReadPlace(const std::string& offsetText, const std::string& sizeText,
                             FlashPlace& place)
{
    const std::uint32_t largest = LargestPart();
    auto bad = [](const std::string& message) {
        std::cerr << "vetra-flash: " << message << '\n';
        return kExitUsage;
    };
    if (!offsetText.empty()) {
        const std::optional<std::uint64_t> offset = ParseByteArgument(offsetText);
        if (!offset)
            return bad("--offset wants an address (" + std::string(kNumberForms) + "), not '" + offsetText + "'");
        if (*offset >= largest)
            return bad(PastTheEnd("--offset " + HexAddress(*offset), largest, false));
        place.offset = static_cast<std::uint32_t>(*offset);
    }
    if (!sizeText.empty()) {
        const std::optional<std::uint64_t> size = ParseByteArgument(sizeText);
        if (!size)
            return bad("--size wants a byte count (" + std::string(kNumberForms) + "), not '" + sizeText + "'");
        if (*size == 0)
            return bad("--size 0: there is nothing to do");
        if (place.offset.value_or(0) + *size > largest)
            return bad(PastTheEnd((place.offset ? "--offset " + HexAddress(*place.offset) + " with " : std::string()) +
                                      "--size " + std::to_string(*size),
                                  largest, false));
        place.size = static_cast<std::uint32_t>(*size);
    }
    return std::nullopt;
}

// "vetra-flash 1.0.0 (commit 0123456789ab, GCC 12.2.0, Linux x86-64)".
std::string VersionText()
{
    std::string build = std::string(VETRA_BUILD).empty() ? "" : std::string("commit ") + VETRA_BUILD + ", ";
#if defined(__clang__)
    build += "Clang " __clang_version__;
#elif defined(__GNUC__)
    build += "GCC " __VERSION__;
#else
    build += "an unknown compiler";
#endif
#if defined(_WIN32)
    build += ", Windows";
#elif defined(__linux__)
    build += ", Linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
    build += " x86-64";
#elif defined(__aarch64__)
    build += " arm64";
#endif
    return std::string("vetra-flash ") + VETRA_VERSION + " (" + build + ")";
}

// Whether two device names lead to the same device (links followed).
bool SameDevice(const std::string& a, const std::string& b)
{
    std::error_code ec, ec2;
    const std::filesystem::path realA = std::filesystem::canonical(a, ec);
    const std::filesystem::path realB = std::filesystem::canonical(b, ec2);
    return (ec || ec2) ? a == b : realA == realB;
}

// The boards of a run on several at once: every -p, or with --all every USB
// serial device found. Returns an exit code when one cannot be used.
std::optional<int> ChooseBoards(const std::vector<std::string>& portArguments, bool all,
                                std::vector<BoardLabel>& boards)
{
    std::vector<std::string> arguments = portArguments;
    if (all) {
        arguments = FindUsbSerialDevices();
        if (arguments.empty()) {
            std::cerr << "vetra-flash: --all: no USB serial device found\n";
            return kExitUsage;
        }
    }
    for (const std::string& argument : arguments) {
        BoardLabel board;
        board.port = argument;
        if (const std::optional<int> code = ChooseDevice(argument, board.device, std::cerr))
            return code;
        for (const BoardLabel& other : boards) {
            if (SameDevice(other.device, board.device)) {
                std::cerr << "vetra-flash: " << other.port << " and " << argument
                          << " are the same board (" << board.device << ")\n";
                return kExitUsage;
            }
        }
        board.usb = ReadUsbIdentity(board.device);
        boards.push_back(board);
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    InstallInterruptHandlers();
    const OutputKind output = PrepareStandardOutput();
    CLI::App app{"Programs the configuration flash of a Vetra board (Spartan-6 LX) through its USB "
                 "serial port.",
                 "vetra-flash"};
    app.set_version_flag("--version", VersionText());
    app.require_subcommand(1);
    app.fallthrough();

    std::vector<std::string> portArguments;
    bool quiet = false;
    CLI::Option* portOption = app.add_option("-p,--port", portArguments, kPortHelp)->type_name("PORT");
    bool allBoards = false;
    app.add_flag("--all", allBoards,
                 "Run program, verify, erase or dump on every USB serial device found, at once")
        ->excludes(portOption);
    bool json = false;
    app.add_flag("--json", json,
                 "Write every event (board found, phase, progress, log line, error, result) to "
                 "standard output as one JSON object per line, for scripts (program, verify, "
                 "erase, dump; with ports the USB serial devices)");
    app.add_flag("-q,--quiet", quiet, "No progress output");
    bool verbose = false;
    app.add_flag("-v,--verbose", verbose,
                 "After each phase (erase, write, verify, read, reboot) and for the whole command: "
                 "how long it took and the exchanges with the board per second (one board, no --json)");
    bool dialogLog = false;
    app.add_flag("--dialog-log", dialogLog,
                 "Print the configuration dialog's log lines word for word, its spelling included, "
                 "in place of vetra-flash's own wording (the output of earlier versions), for "
                 "comparing the two front ends");
    // The default is the fast command sequence with requests in flight;
    // --compat is the dialog's sequence, one request at a time. --fast (the
    // default now) is still accepted, and --pipeline=N sets the window alone.
    bool fast = false;
    CLI::Option* fastOption = app.add_flag(
        "--fast", fast, "The default, kept for older command lines: the fast command sequence");
    int requestsInFlight = kDefaultRequestsInFlight;
    CLI::Option* pipelineOption =
        app.add_option("--pipeline", requestsInFlight,
                       "Keep up to N requests in flight (" + std::to_string(kDefaultRequestsInFlight) +
                       " by default and when N is left out; 1: "
                       "the fast sequence one request at a time) where no reply decides what comes "
                       "next, once a check showed the board takes them (else one at a time)")
            ->expected(0, 1)
            ->default_str(std::to_string(kDefaultRequestsInFlight))
            ->type_name("N")
            ->check(CLI::Range(1, 64));
    bool compat = false;
    app.add_flag("--compat", compat,
                 "The dialog's command sequence, one request at a time, for a board whose firmware "
                 "misbehaves with the default: the fast sequence (chip select direction set once, "
                 "opcode, address and data in one transfer, status polled while selected) with "
                 "requests in flight")
        ->excludes(fastOption)
        ->excludes(pipelineOption);
    std::string traceFile;
    app.add_option("--trace", traceFile,
                   "Write every request to the board and its reply to FILE (- for standard output), "
                   "as hex, one line per exchange with the time of day (for reporting a board that "
                   "misbehaves); with several boards one file each, named as dump names them")
        ->type_name("FILE");

    std::string file;
    bool raw = false;

    CLI::App* program = app.add_subcommand(
        "program", "Erase, write and verify the flash with FILE, then reboot the FPGA; with --offset "
                   "the image goes to that address, every other byte is kept and the FPGA is "
                   "rebooted only with --reboot");
    program->add_option("FILE", file, "Configuration image: a .bit file or a raw image; - reads "
                                      "standard input")->required();
    program->add_flag("--raw", raw, "Write the file as it is, even a .bit file with its header");
    std::string offsetText;
    std::string sizeText;
    const char* offsetHelp = "Flash address of the image's first byte (decimal, 0x hex, K or M "
                             "suffix: 0x100000, 1M)";
    program->add_option("--offset", offsetText,
                        std::string(offsetHelp) +
                            "; only the sectors or pages the image touches are rewritten, "
                            "every other byte is kept")
        ->type_name("ADDR");
    bool rebootAfter = false;
    bool noReboot = false;
    CLI::Option* rebootFlag = program->add_flag(
        "--reboot", rebootAfter, "Reboot the FPGA afterwards (the default without --offset or at 0)");
    program->add_flag("--no-reboot", noReboot,
                      "Leave the FPGA held in reset afterwards (the default at a non-zero --offset)")
        ->excludes(rebootFlag);
    bool force = false;
    program->add_flag("--force", force,
                      "Program a .bit file made for an FPGA other than the board's Spartan-6 LX, or "
                      "at address 0 an image without the FPGA's sync word near its start");

    CLI::App* verify = app.add_subcommand("verify", "Compare the flash with FILE");
    verify->add_option("FILE", file, "Configuration image: a .bit file or a raw image; - reads "
                                     "standard input")->required();
    verify->add_flag("--raw", raw, "Compare with the file as it is, header included");
    verify->add_option("--offset", offsetText, offsetHelp)->type_name("ADDR");

    CLI::App* dump = app.add_subcommand("dump", "Read the flash into FILE");
    dump->add_option("FILE", file, "Output file; - for standard output. With several boards one file "
                                  "each: {port} in FILE becomes the port's name, or it is added "
                                  "before the extension (flash.bin: flash-<port>.bin)")
        ->required();
    dump->add_option("--size", sizeText, "Bytes to read (e.g. 65536, 64K, 1M); default: the whole flash")
        ->type_name("N");
    dump->add_option("--offset", offsetText, "Flash address to read from (decimal, 0x hex, K or M "
                                             "suffix); default 0")
        ->type_name("ADDR");

    CLI::App* detect = app.add_subcommand(
        "detect", "Identify the flash chip on the board; on a serial flash show its status "
                  "register and block protection");
    CLI::App* ports = app.add_subcommand("ports", "List the COM numbers and their devices, and the USB serial "
                                                    "devices with their vendor and product id "
                                                    "and serial number");
    CLI::App* erase = app.add_subcommand(
        "erase", "Erase the whole flash, or the sectors/blocks that hold --offset .. --offset + "
                 "--size - 1");
    erase->add_option("--offset", offsetText,
                      "First byte to erase (e.g. 0x10000, 64K); rounded down to its sector or "
                      "block; default 0")
        ->type_name("ADDR");
    erase->add_option("--size", sizeText,
                      "Bytes to erase (e.g. 65536, 64K, 1M), rounded up to whole sectors or "
                      "blocks; default: to the end of the flash")
        ->type_name("N");

    CLI::App* unprotect = app.add_subcommand(
        "unprotect", "Clear the block-protect bits of a serial flash (write enable, write status "
                     "register) and read them back");
    CLI::App* reboot = app.add_subcommand(
        "reboot", "Reboot the FPGA from its flash (reboot line held low, then raised); the flash "
                  "is not touched");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A word where the command belongs that is no command: say so, and what the commands are.
        const std::vector<std::string> extra = app.remaining();
        if (app.get_subcommands().empty() && !extra.empty() && !extra.front().empty() && extra.front()[0] != '-') {
            std::string commands;
            for (const CLI::App* command : app.get_subcommands({}))
                commands += (commands.empty() ? "" : ", ") + command->get_name();
            std::cerr << "vetra-flash: unknown command '" << extra.front() << "'; the commands are " << commands
                      << " (vetra-flash --help tells more)\n";
            return kExitUsage;
        }
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }

    try {
        if (ports->parsed())
            return json ? RunPortsJson(std::cout) : RunPorts(std::cout);

        FlashPlace place;
        if (const std::optional<int> code = ReadPlace(offsetText, sizeText, place))
            return *code;
        // An image typed at a terminal is no image: "-" is for a pipe or a redirection.
        if ((program->parsed() || verify->parsed()) && file == "-" && StandardInputIsTerminal()) {
            std::cerr << "vetra-flash: standard input is a terminal; pipe the image in (as in 'cat "
                         "image.bit | vetra-flash " << (program->parsed() ? "program" : "verify")
                      << " -') or name its file\n";
            return kExitUsage;
        }

        // A dump to standard output ("-") has it to itself: the tool's lines go to stderr.
        const bool dataOnStdout = dump->parsed() && file == "-";
        if (dataOnStdout && traceFile == "-") {
            std::cerr << "vetra-flash: dump - and --trace - would both write to standard output; "
                         "send the trace to a file\n";
            return kExitUsage;
        }
#ifdef _WIN32
        if (dataOnStdout)
            _setmode(_fileno(stdout), _O_BINARY);
#endif
        ExchangeTrace trace;
        // With the data on standard output the progress goes to standard error,
        // drawn there when that is a terminal and left out otherwise.
        const OutputKind progressOutput = dataOnStdout ? StandardErrorKind() : output;
        ToolContext context{dataOnStdout ? std::cerr : std::cout, std::cerr,
                            ChooseProgressStyle(quiet || (dataOnStdout && progressOutput == OutputKind::File),
                                                progressOutput),
                            {}};
        context.progressColumns = [dataOnStdout] { return TerminalColumns(dataOnStdout); };
        // Several boards have a trace file each (RunOnBoards).
        const bool several = portArguments.size() > 1 || allBoards;
        if (several && traceFile == "-") {
            std::cerr << "vetra-flash: --trace - takes one board; name a file for several (one each)\n";
            return kExitUsage;
        }
        if (!traceFile.empty() && !several) {
            std::string error;
            if (!trace.Open(traceFile, VETRA_VERSION, error)) {
                std::cerr << "vetra-flash: " << error << '\n';
                return kExitUsage;
            }
            context.trace = &trace;
        }
        if (verbose && (several || json)) {
            std::cerr << "vetra-flash: -v takes one board and no --json\n";
            return kExitUsage;
        }
        std::optional<PhaseTimes> times;
        if (verbose) {
            times.emplace(context.out);
            context.times = &*times;
        }
        // The command's exit code, after -v's line for the whole command.
        const auto finished = [&times](int code) {
            if (times)
                times->Total();
            return code;
        };
        context.dialogLog = dialogLog;
        context.sequence = compat ? vetra::FlashSequence::Default : vetra::FlashSequence::Fast;
        context.requestsInFlight = compat ? 1 : requestsInFlight;
        // The commands that run on one board or on several: program, verify, dump, erase.
        const std::optional<std::uint64_t> size =
            place.size ? std::optional<std::uint64_t>(*place.size) : std::nullopt;
        const auto runFlashCommand = [&](const ToolContext& on, const std::string& dumpFile) -> CommandOutcome {
            if (program->parsed()) {
                // Without --offset the Program run as it always was.
                if (!place.offset)
                    return RunProgram(on, file, raw, !noReboot, force);
                const bool rebootAfterRun = *place.offset == 0 ? !noReboot : rebootAfter;
                return RunProgramAt(on, file, raw, *place.offset, rebootAfterRun, force);
            }
            if (verify->parsed())
                return RunVerify(on, file, raw, place.offset.value_or(0));
            if (dump->parsed())
                return RunDump(on, dumpFile, size, place.offset.value_or(0));
            return RunErase(on, place);
        };
        const bool flashCommand = program->parsed() || verify->parsed() || dump->parsed() || erase->parsed();
        if (several || json) {
            if (!flashCommand) {
                std::cerr << "vetra-flash: " << (json ? "--json" : "several boards")
                          << ": only program, verify, erase and dump run on several boards or "
                             "with --json\n";
                return kExitUsage;
            }
            if (file == "-" && dump->parsed()) {
                std::cerr << "vetra-flash: dump to standard output takes one board and no --json; "
                             "name a file ({port} in its name becomes each board's port)\n";
                return kExitUsage;
            }
            if (file == "-" && several) {
                std::cerr << "vetra-flash: standard input is read once; name the image file for "
                             "several boards\n";
                return kExitUsage;
            }
            std::vector<BoardLabel> boards;
            if (several) {
                if (const std::optional<int> code = ChooseBoards(portArguments, allBoards, boards))
                    return *code;
            } else {
                BoardLabel board;
                board.port = portArguments.empty() ? std::string() : portArguments.front();
                // The board event names the device; no line besides the events.
                std::ostringstream chosen;
                if (const std::optional<int> code = ChooseDevice(board.port, board.device, chosen))
                    return *code;
                if (board.port.empty())
                    board.port = board.device;
                board.usb = ReadUsbIdentity(board.device);
                boards.push_back(board);
            }
            MultiBoardOptions options;
            options.output = output;
            options.json = json;
            options.quiet = quiet;
            options.sequence = context.sequence;
            options.requestsInFlight = context.requestsInFlight;
            options.traceFile = traceFile;
            options.version = VETRA_VERSION;
            if (!several)
                options.traceFile.clear();  // opened above, as for one board
            return RunOnBoards(boards, options, [&](const ToolContext& board, const BoardLabel& label) -> CommandOutcome {
                ToolContext boardContext = board;
                boardContext.dialogLog = dialogLog;
                if (!several)
                    boardContext.trace = context.trace;
                return runFlashCommand(boardContext, several ? FileForBoard(file, label.port) : file);
            });
        }
        if (const std::optional<int> code = ChooseDevice(portArguments.empty() ? std::string()
                                                                                : portArguments.front(),
                                                         context.device, context.out))
            return *code;

        if (flashCommand)
            return finished(runFlashCommand(context, file).exitCode);
        if (detect->parsed())
            return finished(RunDetect(context).exitCode);
        if (unprotect->parsed())
            return finished(RunUnprotect(context).exitCode);
        if (reboot->parsed())
            return finished(RunReboot(context).exitCode);
    } catch (const std::exception& e) {
        return Fail(std::cerr, e.what());
    }
    return kExitUsage;
}
