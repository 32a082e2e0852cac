// One command on several boards at once (-p PORT -p PORT ..., --all), and
// any command with --json: each board gets its own thread, its own
// configurator and port, and its own output streams that the console
// (cli/boards/BoardConsole.h) puts together. A board's failure does not stop the
// others; a signal (cli/platform/Interrupt.h) stops them all, each saying what its
// flash holds. The run ends with a summary; its exit code is 0 only when
// every board succeeded.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "board/FlashSequence.h"
#include "cli/boards/BoardConsole.h"
#include "cli/output/Outcome.h"
#include "cli/output/ToolContext.h"
#include "cli/platform/Console.h"

namespace vetra::cli {

struct MultiBoardOptions
{
    OutputKind output = OutputKind::File;
    bool json = false;
    bool quiet = false;
    FlashSequence sequence = FlashSequence::Fast;
    int requestsInFlight = 1;
    bool requestsFitLink = false;  // ToolContext::requestsFitLink
    std::string traceFile;  // --trace: one file per board (FileForBoard), or ""
    std::string version;    // for the trace files' header
};

// The command for one board; context.device is the board's device.
using BoardCommand = std::function<CommandOutcome(const ToolContext& context, const BoardLabel& board)>;

int RunOnBoards(const std::vector<BoardLabel>& boards, const MultiBoardOptions& options,
                const BoardCommand& command);

// The port as a part of a file name: "ttyACM0" for /dev/ttyACM0, "COM4",
// "VB-0042" for usb:VB-0042; characters other than letters, digits, '.',
// '-' and '_' become '_'.
std::string PortFileName(const std::string& port);

// The file of one board: pattern with every "{port}" replaced by the port's
// file name, or, without "{port}", the name with "-<port>" before its
// extension (flash.bin -> flash-ttyACM0.bin).
std::string FileForBoard(const std::string& pattern, const std::string& port);

} // namespace vetra::cli
