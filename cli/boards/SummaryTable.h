// The table that ends a run on several boards.
#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

#include "cli/boards/BoardConsole.h"

namespace vetra::cli {

// The summary table: port, part, result, time, what its flash holds, and
// for a board that did not succeed the cause. Within width characters (0: no
// limit) the cells stay whole: the time column goes first, then the part,
// and the cause wraps between words, in its column or, when that would be
// too narrow, on indented lines below its row.
void WriteSummaryTable(std::ostream& out, const std::vector<BoardLabel>& boards,
                       const std::vector<BoardResult>& results, std::size_t width = 0);

} // namespace vetra::cli
