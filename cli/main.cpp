// vetra-flash: programs, verifies and reads the configuration flash of a
// Vetra board from the command line. Exit codes: 0 success, 1 the operation
// failed, 2 usage error (including a port that cannot be chosen).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#ifdef _WIN32
#include <io.h>
#define VETRA_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define VETRA_ISATTY(fd) isatty(fd)
#endif

#include <CLI/CLI.hpp>

#include "cli/Commands.h"
#include "cli/Port.h"

using namespace vetra::cli;

namespace {

ProgressStyle ChooseProgressStyle(bool quiet)
{
    if (quiet)
        return ProgressStyle::Quiet;
    const char* term = std::getenv("TERM");
    const bool dumb = term && std::string(term) == "dumb";
    return VETRA_ISATTY(fileno(stdout)) && !dumb ? ProgressStyle::Bar : ProgressStyle::Lines;
}

// The device for the board: from -p, or the only USB serial device present.
// Returns an exit code when no device can be used, nothing otherwise.
std::optional<int> ChooseDevice(const std::string& portArgument, std::string& device)
{
    if (!portArgument.empty()) {
        std::string error;
        if (!ResolvePortArgument(portArgument, device, error))
            return Fail(std::cerr, error);
        return std::nullopt;
    }
    const std::vector<std::string> candidates = FindUsbSerialDevices();
    if (candidates.size() == 1) {
        device = candidates.front();
        std::cout << "Using " << device << " (the only USB serial device)\n";
        return std::nullopt;
    }
    if (candidates.empty()) {
        std::cerr << "vetra-flash: no USB serial device found; name the board's port with -p "
                     "(COM<n> or a device path)\n";
    } else {
        std::cerr << "vetra-flash: several USB serial devices; choose the board with -p:\n";
        for (const auto& candidate : candidates)
            std::cerr << "  " << candidate << '\n';
    }
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Programs the configuration flash of a Vetra board (Spartan-6 LX) through its USB "
                 "serial port.",
                 "vetra-flash"};
    app.set_version_flag("--version", VETRA_VERSION);
    app.require_subcommand(1);
    app.fallthrough();

    std::string port;
    bool quiet = false;
    app.add_option("-p,--port", port,
                   "COM<n> (see 'ports') or a device path such as /dev/ttyACM0; default: the only "
                   "USB serial device");
    app.add_flag("-q,--quiet", quiet, "No progress output");
    bool fast = false;
    app.add_flag("--fast", fast,
                 "program, verify, dump: the same job in fewer board exchanges (chip select "
                 "direction set once, opcode, address and data in one transfer, status polled "
                 "while selected); the default is the dialog's command sequence");

    std::string file;
    bool raw = false;
    std::uint64_t dumpSize = 0;

    CLI::App* program = app.add_subcommand(
        "program", "Erase, write and verify the flash with FILE, then reboot the FPGA");
    program->add_option("FILE", file, "Configuration image: a .bit file or a raw image")->required();
    program->add_flag("--raw", raw, "Write the file as it is, even a .bit file with its header");

    CLI::App* verify = app.add_subcommand("verify", "Compare the flash with FILE");
    verify->add_option("FILE", file, "Configuration image: a .bit file or a raw image")->required();
    verify->add_flag("--raw", raw, "Compare with the file as it is, header included");

    CLI::App* dump = app.add_subcommand("dump", "Read the flash into FILE");
    dump->add_option("FILE", file, "Output file")->required();
    CLI::Option* sizeOption =
        dump->add_option("--size", dumpSize, "Bytes to read (e.g. 65536, 64K, 1M); default: the whole flash")
            ->transform(CLI::AsSizeValue(false));

    CLI::App* detect = app.add_subcommand("detect", "Identify the flash chip on the board");
    CLI::App* ports = app.add_subcommand("ports", "List the COM numbers and their devices");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }

    try {
        if (ports->parsed())
            return RunPorts(std::cout);

        ToolContext context{std::cout, std::cerr, ChooseProgressStyle(quiet), {},
                            fast ? vetra::FlashSequence::Fast : vetra::FlashSequence::Default};
        if (const std::optional<int> code = ChooseDevice(port, context.device))
            return *code;

        if (program->parsed())
            return RunProgram(context, file, raw);
        if (verify->parsed())
            return RunVerify(context, file, raw);
        if (dump->parsed())
            return RunDump(context, file,
                           sizeOption->count() ? std::optional<std::uint64_t>(dumpSize) : std::nullopt);
        if (detect->parsed())
            return RunDetect(context);
    } catch (const std::exception& e) {
        return Fail(std::cerr, e.what());
    }
    return kExitUsage;
}
