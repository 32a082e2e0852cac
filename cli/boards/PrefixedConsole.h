// The console for a pipe or a file: every line of every board as
// "PORT: text" (errors on the error stream), then the summary table.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "cli/boards/BoardConsole.h"

namespace vetra::cli {

std::unique_ptr<BoardConsole> MakePrefixedConsole(std::ostream& out, std::ostream& err,
                                                  std::vector<BoardLabel> boards);

} // namespace vetra::cli
