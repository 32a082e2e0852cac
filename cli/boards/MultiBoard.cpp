#include "cli/boards/MultiBoard.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "cli/boards/BoardStreamBuf.h"
#include "cli/boards/JsonConsole.h"
#include "cli/boards/PrefixedConsole.h"
#include "cli/boards/TerminalConsole.h"
#include "cli/output/ExchangeTrace.h"
#include "cli/platform/Interrupt.h"
#include "cli/platform/UsbIdentity.h"

namespace vetra::cli {

namespace {

double SteadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

ProgressStyle BoardProgressStyle(const MultiBoardOptions& options)
{
    if (options.quiet || options.json)
        return ProgressStyle::Quiet;
    return options.output == OutputKind::Terminal ? ProgressStyle::Bar : ProgressStyle::Lines;
}

std::unique_ptr<BoardConsole> MakeConsole(const MultiBoardOptions& options,
                                          const std::vector<BoardLabel>& boards)
{
    if (options.json)
        return MakeJsonConsole(std::cout, boards);
    if (options.output == OutputKind::Terminal)
        return MakeTerminalConsole(std::cout, boards);
    return MakePrefixedConsole(std::cout, std::cerr, boards);
}

// One board's run, on its own thread.
BoardResult RunBoard(BoardConsole& console, std::size_t board, const BoardLabel& label,
                     const MultiBoardOptions& options, const BoardCommand& command)
{
    BoardStreamBuf outBuffer(console, board, BoardStream::Out);
    BoardStreamBuf errBuffer(console, board, BoardStream::Err);
    std::ostream out(&outBuffer);
    std::ostream err(&errBuffer);
    BoardResult result;
    const double start = SteadySeconds();
    console.Started(board);

    ToolContext context{out, err, BoardProgressStyle(options), label.device};
    context.sequence = options.sequence;
    context.requestsInFlight = options.requestsInFlight;
    context.requestsFitLink = options.requestsFitLink;
    context.progressObserver = [&console, board](const ProgressUpdate& update) { console.Progress(board, update); };
    context.progressColumns = [&console] { return console.BarColumns(); };
    context.chipFound = [&console, &result, board](const FlashChip& chip) {
        result.part = chip.name;
        console.Chip(board, chip);
    };
    context.errorLine = [&console, board](const std::string& message) { console.Error(board, message); };
    context.detected = [&console, board](const DetectedFlash& found) { console.Detected(board, found); };
    context.imagesPlanned = [&console, board](const ImageSet& images) { console.Images(board, images); };
    ExchangeTrace trace;
    try {
        std::string error;
        if (!options.traceFile.empty() &&
            !trace.Open(FileForBoard(options.traceFile, label.port), options.version, error)) {
            result.command = Refused(context, error);
        } else {
            if (!options.traceFile.empty())
                context.trace = &trace;
            result.command = command(context, label);
        }
    } catch (const std::exception& e) {
        result.command = Refused(context, e.what());
    }
    out.flush();
    err.flush();
    result.seconds = SteadySeconds() - start;
    if (result.command.exitCode == kExitOk)
        result.outcome = BoardResult::Outcome::Ok;
    else if (result.command.cause == FailureCause::Interrupted || g_interruptSignal != 0)
        result.outcome = BoardResult::Outcome::Stopped;
    else
        result.outcome = BoardResult::Outcome::Failed;
    return result;
}

} // namespace

int RunOnBoards(const std::vector<BoardLabel>& boards, const MultiBoardOptions& options,
                const BoardCommand& command)
{
    std::unique_ptr<BoardConsole> console = MakeConsole(options, boards);
    std::vector<BoardResult> results(boards.size());
    std::vector<std::thread> threads;
    threads.reserve(boards.size());
    for (std::size_t board = 0; board < boards.size(); ++board) {
        threads.emplace_back([&, board] {
            BoardResult result = RunBoard(*console, board, boards[board], options, command);
            console->Finished(board, result);
            results[board] = result;
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    int exitCode = kExitOk;
    for (const BoardResult& result : results) {
        const int code = result.command.exitCode;
        if (code != kExitOk)
            exitCode = exitCode == kExitOk || exitCode == code ? code : kExitFailed;
    }
    console->Summary(results, exitCode);
    return exitCode;
}

std::string PortFileName(const std::string& port)
{
    std::string name = port;
    if (IsUsbPortArgument(port))
        name = port.substr(std::string(kUsbPortPrefix).size());
    else if (name.find_first_of("/\\") != std::string::npos)
        name = std::filesystem::path(name).filename().string();
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '-' || c == '_';
        if (!plain)
            c = '_';
    }
    return name.empty() ? "board" : name;
}

std::string FileForBoard(const std::string& pattern, const std::string& port)
{
    const std::string name = PortFileName(port);
    const std::string marker = "{port}";
    if (pattern.find(marker) != std::string::npos) {
        std::string file = pattern;
        for (std::size_t at = file.find(marker); at != std::string::npos;
             at = file.find(marker, at + name.size()))
            file.replace(at, marker.size(), name);
        return file;
    }
    const std::filesystem::path path(pattern);
    const std::string stem = path.stem().string();
    const std::string extension = path.extension().string();
    return (path.parent_path() / (stem + "-" + name + extension)).string();
}

} // namespace vetra::cli
