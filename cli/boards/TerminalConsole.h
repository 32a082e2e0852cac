// The console for a terminal: one line per board, redrawn in place (the
// board's progress bar or its latest line), then the summary table.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "cli/boards/BoardConsole.h"

namespace vetra::cli {

std::unique_ptr<BoardConsole> MakeTerminalConsole(std::ostream& out, std::vector<BoardLabel> boards);

} // namespace vetra::cli
