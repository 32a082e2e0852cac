// The console of --json: one JSON object per line for every event
// (cli/output/JsonEvents.h), detect's findings among them.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "cli/boards/BoardConsole.h"

namespace vetra::cli {

std::unique_ptr<BoardConsole> MakeJsonConsole(std::ostream& out, std::vector<BoardLabel> boards);

} // namespace vetra::cli
