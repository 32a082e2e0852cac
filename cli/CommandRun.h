// The command the options name, run on the board a context names, or on
// every board of the command line at once.
#pragma once

#include <string>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/Options.h"

namespace vetra::cli {

// The command on context's board; dumpFile: where dump writes for this board.
CommandOutcome RunCommand(const Options& options, const FlashPlace& place, const ToolContext& context,
                          const std::string& dumpFile);

// The command on several boards, or on one with --json: the events of every
// board on one console and a summary (cli/MultiBoard.h). context: the
// settings shared by the boards (its trace is the one board's, already open).
int RunOnEveryBoard(const Options& options, const FlashPlace& place, const ToolContext& context, OutputKind output,
                    const std::string& version);

} // namespace vetra::cli
