#include "cli/commandline/Options.h"

#include <iostream>

#include <CLI/CLI.hpp>

#include "board/FlashSequence.h"
#include "cli/commandline/HelpText.h"
#include "cli/commandline/MistypedOption.h"
#include "cli/output/Outcome.h"

namespace vetra::cli {

namespace {

#ifdef _WIN32
constexpr const char* kPortHelp =
    "The board's port: COM<n> (see 'ports'), usb:SERIAL (the board whose USB serial number is or starts "
    "with SERIAL), or a port served on another machine: rfc2217://HOST:PORT (telnet, RFC 2217) or "
    "socket://HOST:PORT (raw TCP). Default: the only USB serial port. Give -p several times to run program, verify, erase or "
    "dump on several boards at once; not with --all.";
#else
constexpr const char* kPortHelp =
    "The board's port: COM<n> (see 'ports'), a device path such as /dev/ttyACM0, usb:SERIAL (the board "
    "whose USB serial number is or starts with SERIAL), or a port served on another machine: "
    "rfc2217://HOST:PORT (telnet, RFC 2217) or socket://HOST:PORT (raw TCP). Default: the only USB serial "
    "device. Give -p several "
    "times to run program, verify, erase or dump on several boards at once; not with --all.";
#endif

constexpr Command kCommands[] = {Command::Program,   Command::Verify,    Command::Dump,
                                 Command::Detect,    Command::Ports,     Command::Erase,
                                 Command::Unprotect, Command::Multiboot, Command::Update,
                                 Command::Reboot};

constexpr const char* kImageHelp =
    "The configuration image: a .bit file, an Intel HEX file (.mcs, .hex: at its own addresses) or a raw image; - "
    "reads standard input. Several images in one run: ADDR FILE [ADDR FILE ...], each file at its address.";
constexpr const char* kOffsetHelp =
    "The flash address of the image's first byte, in decimal, 0x hex or with a K or M suffix (0x100000, 1M).";

struct Declared
{
    CLI::App* commands[std::size(kCommands)] = {};
    CLI::Option* pipeline = nullptr;
    // --offset and --size of every command, bound to one text each: given
    // when the command's was (an empty text too).
    std::string offsetText;
    std::string sizeText;
};

// The tool's own options.
void DeclareToolOptions(CLI::App& app, Options& options, Declared& declared)
{
    CLI::Option* port = app.add_option("-p,--port", options.ports, kPortHelp)->type_name("PORT");
    app.add_flag("--all", options.all,
                 "Run program, verify, erase or dump on every USB serial device found, all at once; not with -p.")
        ->excludes(port);
    app.add_flag("--json", options.json,
                 "Write every event (board found, image, phase, progress, log line, error, result) to standard "
                 "output as "
                 "one JSON object per line, for scripts: with program, verify, erase and dump, and with ports (the "
                 "USB serial devices).");
    app.add_flag("-q,--quiet", options.quiet, "Show no progress.");
    app.add_flag("-v,--verbose", options.verbose,
                 "After each phase (erase, write, verify, read, reboot) and after the whole command, say how long it "
                 "took and how many exchanges with the board it made per second. One board, no --json.");
    app.add_flag("--dialog-log", options.dialogLog,
                 "Print the configuration dialog's log lines word for word, spelling included, in place of "
                 "vetra-flash's own words (as earlier versions did), to compare the two.");
    // The default is the fast command sequence with requests in flight;
    // --compat is the dialog's sequence, one request at a time. --fast (the
    // default now) is still accepted, and --pipeline=N sets the window alone.
    bool fast = false;
    CLI::Option* fastOption =
        app.add_flag("--fast", fast, "Accepted for older command lines: the fast command sequence is the default.");
    options.requestsInFlight = vetra::kFastRequestsInFlight;
    const std::string requests = std::to_string(vetra::kFastRequestsInFlight);
    CLI::Option* pipeline = declared.pipeline =
        app.add_option("--pipeline", options.requestsInFlight,
                       "Keep up to N requests to the board in flight (N from 1 to 64; " + requests +
                           " by default and when N is left out) where no reply decides what comes next, once a "
                           "check showed that the board takes them. 1: one request at a time. Not with --compat.")
            ->expected(0, 1)
            ->default_str(requests)
            ->type_name("N")
            ->check(CLI::Range(1, 64));
    app.add_flag("--compat", options.compat,
                 "Talk to the board as the configuration dialog does: its command sequence, one request at a time. "
                 "For a board whose firmware misbehaves with the default, which is the fast sequence (chip select "
                 "set up once, opcode, address and data in one transfer, status polled while selected) with "
                 "requests in flight. Not with --fast or --pipeline.")
        ->excludes(fastOption)
        ->excludes(pipeline);
    app.add_option("--trace", options.traceFile,
                   "Write every request to the board and its reply to FILE (- for standard output) as hex, one line "
                   "per exchange with the time of day, to report a board that misbehaves. With several boards one "
                   "file each, named as dump names them.")
        ->type_name("FILE");
}

CLI::App* DeclareProgram(CLI::App& app, Options& options, Declared& declared)
{
    CLI::App* program = app.add_subcommand(
        "program", "Erase, write and verify the flash with FILE, then reboot the FPGA. With --offset the image goes "
                   "to that address, every other byte is kept and the FPGA is rebooted only with --reboot; with "
                   "ADDR FILE pairs every image goes to its address in one pass.");
    program->add_option("FILE", options.imageWords, kImageHelp)->required()->type_name("");
    program->add_flag("--raw", options.raw, "Write the file as it is, even a .bit file with its header.");
    program->add_option("--offset", declared.offsetText,
                        std::string(kOffsetHelp) +
                            " Only the sectors or pages the image touches are rewritten; every other byte is kept.")
        ->type_name("ADDR");
    CLI::Option* reboot = program->add_flag(
        "--reboot", options.rebootAfter, "Reboot the FPGA afterwards (the default without --offset or at 0).");
    program->add_flag("--no-reboot", options.noReboot,
                      "Leave the FPGA held in reset afterwards (the default at an --offset other than 0); not with "
                      "--reboot.")
        ->excludes(reboot);
    program->add_flag("--force", options.force,
                      "Program a .bit file made for an FPGA other than the board's Spartan-6 LX, or, at address 0, "
                      "an image without the FPGA's sync word near its start.");
    return program;
}

CLI::App* DeclareVerify(CLI::App& app, Options& options, Declared& declared)
{
    CLI::App* verify =
        app.add_subcommand("verify", "Compare the flash with FILE, or with every image of ADDR FILE pairs.");
    verify->add_option("FILE", options.imageWords, kImageHelp)->required()->type_name("");
    verify->add_flag("--raw", options.raw, "Compare with the file as it is, header included.");
    verify->add_option("--offset", declared.offsetText, kOffsetHelp)->type_name("ADDR");
    return verify;
}

CLI::App* DeclareDump(CLI::App& app, Options& options, Declared& declared)
{
    CLI::App* dump = app.add_subcommand("dump", "Read the flash into FILE.");
    dump->add_option("FILE", options.file,
                     "The file to write; - for standard output. With several boards one file each: {port} in "
                     "FILE becomes the port's name, or the name is added before the extension (flash.bin: "
                     "flash-<port>.bin).")
        ->required();
    dump->add_option("--size", declared.sizeText, "The bytes to read (65536, 64K, 1M); default: the whole flash.")
        ->type_name("N");
    dump->add_option("--offset", declared.offsetText,
                     "The flash address to read from (decimal, 0x hex, K or M suffix); default 0.")
        ->type_name("ADDR");
    dump->add_option("--format", options.dumpFormat,
                     "bin: the bytes as read (the default); hex: Intel HEX at the flash addresses, with extended "
                     "linear address records.")
        ->check(CLI::IsMember({"bin", "hex"}))
        ->type_name("bin|hex");
    return dump;
}

CLI::App* DeclareErase(CLI::App& app, Declared& declared)
{
    CLI::App* erase = app.add_subcommand(
        "erase", "Erase the whole flash, or the sectors or blocks that hold the bytes from --offset to --offset "
                 "+ --size - 1.");
    erase->add_option("--offset", declared.offsetText,
                      "The first byte to erase (0x10000, 64K), rounded down to its sector or block; default 0.")
        ->type_name("ADDR");
    erase->add_option("--size", declared.sizeText,
                      "The bytes to erase (65536, 64K, 1M), rounded up to whole sectors or blocks; default: to "
                      "the end of the flash.")
        ->type_name("N");
    return erase;
}

CLI::App* DeclareMultiboot(CLI::App& app, Options& options)
{
    CLI::App* multiboot = app.add_subcommand(
        "multiboot", "Write a MultiBoot header at 0, the golden image GOLDEN and the update image UPDATE in one "
                     "run: the FPGA starts from the update image and falls back to the golden one when the "
                     "update image is not whole. Default layout: the header alone in the first erase unit, the "
                     "update slot from the next, the golden image at the top of the flash.");
    multiboot->add_option("GOLDEN", options.multiBoot.goldenFile,
                          "The golden (fallback) image: a .bit file or a raw image.")
        ->required();
    multiboot->add_option("UPDATE", options.multiBoot.updateFile,
                          "The first update image: a .bit file or a raw image.")
        ->required();
    multiboot->add_option("--update-at", options.updateAtText,
                          "The flash address of the update slot (a multiple of the erase unit).")
        ->type_name("ADDR");
    multiboot->add_option("--golden-at", options.goldenAtText,
                          "The flash address of the golden slot (a multiple of the erase unit).")
        ->type_name("ADDR");
    multiboot->add_flag("--protect", options.multiBoot.protect,
                        "Set the serial flash's block-protect bits over the golden slot, and nothing else "
                        "(refused when no block-protect range is that slot).");
    multiboot->add_flag("--raw", options.multiBoot.raw,
                        "Write the files as they are, even .bit files with their header.");
    multiboot->add_flag("--force", options.multiBoot.force,
                        "Write .bit files made for an FPGA other than the board's Spartan-6 LX.");
    return multiboot;
}

CLI::App* DeclareUpdate(CLI::App& app, Options& options)
{
    CLI::App* update = app.add_subcommand(
        "update", "Write FILE into the update slot of a flash that holds a MultiBoot header (see 'multiboot'), "
                  "leaving the header and the golden image as they are; the FPGA starts from the golden image "
                  "until the new one is whole.");
    update->add_option("FILE", options.file,
                       "The configuration image: a .bit file or a raw image; - reads standard input.")
        ->required();
    update->add_flag("--raw", options.raw, "Write the file as it is, even a .bit file with its header.");
    update->add_flag("--force", options.force, "Write a .bit file made for an FPGA other than the board's Spartan-6 LX.");
    return update;
}

CLI::App* DeclareCommand(CLI::App& app, Command command, Options& options, Declared& declared)
{
    switch (command) {
    case Command::Program:
        return DeclareProgram(app, options, declared);
    case Command::Verify:
        return DeclareVerify(app, options, declared);
    case Command::Dump:
        return DeclareDump(app, options, declared);
    case Command::Detect:
        return app.add_subcommand("detect", "Identify the flash chip on the board; on a serial flash show its status "
                                            "register and block protection.");
    case Command::Ports:
        return app.add_subcommand("ports", "List the COM numbers and their devices, and the USB serial devices with "
                                           "their vendor and product id and serial number.");
    case Command::Erase:
        return DeclareErase(app, declared);
    case Command::Unprotect:
        return app.add_subcommand("unprotect", "Clear the block-protect bits of a serial flash (write enable, write "
                                               "status register) and read them back.");
    case Command::Multiboot:
        return DeclareMultiboot(app, options);
    case Command::Update:
        return DeclareUpdate(app, options);
    case Command::Reboot:
        return app.add_subcommand("reboot", "Reboot the FPGA from its flash (reboot line held low, then raised); the "
                                            "flash is not touched.");
    }
    return nullptr;
}

// "vetra-flash help [COMMAND]" is "[COMMAND] --help".
std::vector<std::string> Arguments(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args.front() == "help") {
        args.erase(args.begin());
        args.push_back("--help");
    }
    return args;
}

} // namespace

const char* CommandName(Command command)
{
    switch (command) {
    case Command::Program:
        return "program";
    case Command::Verify:
        return "verify";
    case Command::Dump:
        return "dump";
    case Command::Detect:
        break;
    case Command::Ports:
        return "ports";
    case Command::Erase:
        return "erase";
    case Command::Unprotect:
        return "unprotect";
    case Command::Multiboot:
        return "multiboot";
    case Command::Update:
        return "update";
    case Command::Reboot:
        return "reboot";
    }
    return "detect";
}

std::optional<int> ReadCommandLine(int argc, char** argv, const std::string& version, int columns,
                                   Options& options)
{
    CLI::App app{"Programs the configuration flash of a Vetra board (Spartan-6 LX) through its USB serial port.",
                 "vetra-flash"};
    app.formatter(MakeHelpFormatter([columns] { return columns; }));
    app.set_help_flag("-h,--help", "Print this help and exit ('vetra-flash help COMMAND' or 'COMMAND --help': the "
                                   "help of one command).");
    app.set_version_flag("--version", version, "Print the version and exit.");
    app.require_subcommand(1);
    app.fallthrough();
    Declared declared;
    DeclareToolOptions(app, options, declared);
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
        declared.commands[i] = DeclareCommand(app, kCommands[i], options, declared);
        declared.commands[i]->set_help_flag("-h,--help", "Print the help of this command and exit.");
    }
    app.footer("The options above are taken before or after the command. 'vetra-flash help COMMAND' shows the "
               "options of one command.");

    std::vector<std::string> args = Arguments(argc, argv);
    if (const std::optional<UnknownOption> unknown = FindUnknownOption(app, args)) {
        std::cerr << kErrorPrefix << "unknown option '" << unknown->word << "'"
                  << (unknown->suggestion.empty() ? "" : " (did you mean " + unknown->suggestion + "?)") << '\n'
                  << "Usage: " << unknown->usage << " ("
                  << (unknown->command.empty() ? "vetra-flash --help" : "vetra-flash help " + unknown->command)
                  << " tells more)\n";
        return kExitUsage;
    }
    std::reverse(args.begin(), args.end());  // CLI11 takes them last first
    try {
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        // A word where the command belongs that is no command: say so, and what the commands are.
        const std::vector<std::string> extra = app.remaining();
        if (app.get_subcommands().empty() && !extra.empty() && !extra.front().empty() && extra.front()[0] != '-') {
            std::string commands;
            for (const Command command : kCommands)
                commands += (commands.empty() ? "" : ", ") + std::string(CommandName(command));
            std::cerr << kErrorPrefix << "unknown command '" << extra.front() << "'; the commands are " << commands
                      << " (vetra-flash --help tells more)\n";
            return kExitUsage;
        }
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
        const CLI::App* command = declared.commands[i];
        if (!command->parsed())
            continue;
        options.command = kCommands[i];
        const auto given = [command](const char* name, const std::string& text) {
            const CLI::Option* option = command->get_option_no_throw(name);
            return option && option->count() > 0 ? std::optional<std::string>(text) : std::nullopt;
        };
        options.offsetText = given("--offset", declared.offsetText);
        options.sizeText = given("--size", declared.sizeText);
    }
    options.pipelineGiven = declared.pipeline->count() > 0;
    return std::nullopt;
}

} // namespace vetra::cli
