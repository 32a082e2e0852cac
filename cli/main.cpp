// vetra-flash: programs, verifies and reads the configuration flash of a
// Vetra board from the command line. Exit codes: 0 success, 1 the operation
// failed, 2 usage error (including a port that cannot be chosen).
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "bitstream/MultiBootHeader.h"
#include "cli/boards/BoardChoice.h"
#include "cli/output/ByteArgument.h"
#include "cli/commandline/CommandRun.h"
#include "cli/commands/Commands.h"
#include "cli/platform/Console.h"
#include "cli/platform/Interrupt.h"
#include "cli/commandline/Options.h"
#include "cli/commandline/UsageRules.h"
#include "version/VersionText.h"

using namespace vetra::cli;

namespace {

// Quiet wins over whatever the output is. Output that is neither a terminal nor a plain console,
// such as a file, gets progress as lines, as a bar redrawn in place would be unreadable there.
ProgressStyle ChooseProgressStyle(bool quiet, OutputKind output)
{
    if (quiet)
        return ProgressStyle::Quiet;
    if (output == OutputKind::Terminal)
        return ProgressStyle::Bar;
    return output == OutputKind::PlainConsole ? ProgressStyle::PlainBar : ProgressStyle::Lines;
}

int UsageError(const std::string& message)
{
    Fail(std::cerr, message);
    return kExitUsage;
}

// Checks everything that can be checked from the command line before any device is chosen, so a
// usage error costs no contact with a board. Options is taken by value because file is filled in
// below.
int Run(Options o, OutputKind output)
{
    if (o.command == Command::Ports)
        return o.json ? RunPortsJson(std::cout) : RunPorts(std::cout);
    CommandTarget target;
    if (const std::optional<std::string> problem = ReadFlashPlace(o.offsetText, o.sizeText, target.place))
        return UsageError(*problem);
    for (const auto& [name, text, address] :
         {std::tuple<const char*, const std::string*, std::optional<std::uint32_t>*>{
              "--update-at", &o.updateAtText, &o.multiBoot.updateAt},
          {"--golden-at", &o.goldenAtText, &o.multiBoot.goldenAt}}) {
        // An option that was not given leaves its optional empty, so later code can tell "not
        // given" from address 0.
        if (text->empty())
            continue;
        const std::optional<std::uint64_t> value = ParseByteArgument(*text);
        if (!value || *value > vetra::bitstream::kMaxImageAddress)
            return UsageError(std::string(name) + " wants a flash address (" + kNumberForms + ") below 16 MiB, not '" +
                              *text + "'");
        *address = static_cast<std::uint32_t>(*value);
    }
    if (o.command == Command::Program || o.command == Command::Verify) {
        // Needs target.place from the call above, so the two must stay in this order. The image
        // list it fills also supplies the facts for the usage rules below.
        if (const std::optional<std::string> problem = ReadImageWords(o.imageWords, target.place, target.images))
            return UsageError(*problem);
        o.file = target.images.front().path;
    }
    UsageFacts facts{StandardInputIsTerminal()};
    for (const ImageFileArgument& image : target.images)
        facts.imageFromStandardInput |= image.path == "-";
    if (const std::optional<std::string> broken = BrokenUsageRule(o, facts))
        return UsageError(*broken);

    // A dump to standard output ("-") has it to itself: the tool's lines go to
    // standard error, with the progress drawn there on a terminal only.
    const bool dataOnStdout = o.command == Command::Dump && o.file == "-";
#ifdef _WIN32
    if (dataOnStdout)
        _setmode(_fileno(stdout), _O_BINARY);
#endif
    const OutputKind progressOutput = dataOnStdout ? StandardErrorKind() : output;
    // With a dump on standard output the messages move to standard error. If that is a file too,
    // progress is silenced, so a saved log holds no progress lines.
    ToolContext context{dataOnStdout ? std::cerr : std::cout, std::cerr,
                        ChooseProgressStyle(o.quiet || (dataOnStdout && progressOutput == OutputKind::File),
                                            progressOutput),
                        {}};
    context.progressColumns = [dataOnStdout] { return TerminalColumns(dataOnStdout); };
    context.dialogLog = o.dialogLog;
    context.sequence = o.compat ? vetra::FlashSequence::Default : vetra::FlashSequence::Fast;
    // The compat option holds the transfer to one request at a time, whatever number was asked
    // for. Fitting the number to the link is left on only when neither compat nor an explicit
    // pipeline value was given.
    context.requestsInFlight = o.compat ? 1 : o.requestsInFlight;
    context.requestsFitLink = !o.compat && !o.pipelineGiven;
    // Declared outside the block that opens it because context keeps a pointer to it, which must
    // stay valid until the command has run.
    ExchangeTrace trace;  // several boards have a file each (RunOnBoards)
    if (std::string error; !o.traceFile.empty() && !o.Several()) {
        if (!trace.Open(o.traceFile, VETRA_VERSION, error))
            return UsageError(error);
        context.trace = &trace;
    }
    if (o.Several() || o.json)
        return RunOnEveryBoard(o, target, context, output, VETRA_VERSION);

    std::optional<PhaseTimes> times;
    // The context points into the optional, so times must not be reset or filled again while the
    // command runs.
    if (o.verbose)
        context.times = &times.emplace(context.out);
    // An engaged result is an exit code and ends the run here; an empty one means context.device
    // has been set. An empty name stands for no port given.
    if (const std::optional<int> code = ChooseDevice(o.ports.empty() ? "" : o.ports.front(), context.device, context.out))
        return *code;
    const int code = RunCommand(o, target, context, o.file).exitCode;
    if (times)
        times->Total();  // -v's line for the whole command
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    // Comes first so that a Ctrl-C is handled from the start, also while files are read. Standard
    // output is prepared next, before ReadCommandLine, which can already end the program with an
    // exit code.
    InstallInterruptHandlers();
    const OutputKind output = PrepareStandardOutput();
    Options options;
    if (const std::optional<int> code = ReadCommandLine(argc, argv, vetra::VersionText("vetra-flash"), TerminalColumns(), options))
        return *code;
    try {
        // Exceptions from any command end here as an error message and the exit code from Fail,
        // instead of terminating the program without an explanation.
        return Run(options, output);
    } catch (const std::exception& e) {
        return Fail(std::cerr, e.what());
    }
}
