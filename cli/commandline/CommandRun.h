// The command the options name, run on the board a context names, or on
// every board of the command line at once.
#pragma once

#include <string>
#include <vector>

#include "cli/commands/Commands.h"
#include "cli/platform/Console.h"
#include "cli/images/ImageFiles.h"
#include "cli/commandline/Options.h"

namespace vetra::cli {

// Where a command works: --offset and --size, and program's and verify's files.
struct CommandTarget
{
    FlashPlace place;
    std::vector<ImageFileArgument> images;
};

// The command on context's board; dumpFile: where dump writes for this board.
CommandOutcome RunCommand(const Options& options, const CommandTarget& target, const ToolContext& context,
                          const std::string& dumpFile);

// The command on several boards, or on one with --json: the events of every
// board on one console and a summary (cli/boards/MultiBoard.h). context: the
// settings shared by the boards (its trace is the one board's, already open).
int RunOnEveryBoard(const Options& options, const CommandTarget& target, const ToolContext& context,
                    OutputKind output, const std::string& version);

} // namespace vetra::cli
