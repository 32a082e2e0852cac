// vetra-flash's command line: the options and commands it declares, read
// into typed values. --help (also "vetra-flash help [COMMAND]" and
// "COMMAND --help"), --version, a mistyped option and an unknown command end
// the run here with their text and exit code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/commands/Commands.h"

namespace vetra::cli {

enum class Command { Program, Verify, Dump, Detect, Ports, Erase, Unprotect, Multiboot, Update, Reboot };

struct Options
{
    Command command = Command::Detect;
    // The tool's own options, before or after the command.
    std::vector<std::string> ports;  // -p, as given
    bool all = false;
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    bool dialogLog = false;
    bool compat = false;
    int requestsInFlight = 0;  // --pipeline=N, or the default
    bool pipelineGiven = false;  // --pipeline, with or without N
    std::string traceFile;
    // The commands' options.
    std::string file;                     // dump's and update's FILE; program's and verify's first file once read
    std::vector<std::string> imageWords;  // program's and verify's FILE, or ADDR FILE pairs
    std::string dumpFormat = "bin";       // dump --format: bin or hex
    MultiBootRequest multiBoot;           // multiboot's files and flags (its addresses once read)
    std::string updateAtText;             // multiboot --update-at, or ""
    std::string goldenAtText;             // multiboot --golden-at, or ""
    bool raw = false;
    std::optional<std::string> offsetText;  // as given (an empty text too), or nothing
    std::optional<std::string> sizeText;
    bool rebootAfter = false;
    bool noReboot = false;
    bool force = false;

    // Several boards at once: more than one -p, or --all.
    bool Several() const { return ports.size() > 1 || all; }
    // The commands that run on one board or on several: program, verify, dump, erase, detect.
    bool RunsOnSeveral() const
    {
        return command == Command::Program || command == Command::Verify || command == Command::Dump ||
               command == Command::Erase || command == Command::Detect;
    }
};

// The command's name as typed: "program", ...
const char* CommandName(Command command);

// Reads argv into options. Returns the exit code when the run ends here
// (help and version on standard output, errors on standard error), nothing
// when a command is to run. columns: the terminal's width for the help (0:
// none).
std::optional<int> ReadCommandLine(int argc, char** argv, const std::string& version, int columns,
                                   Options& options);

} // namespace vetra::cli
