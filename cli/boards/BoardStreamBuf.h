// One output or error stream of one board of a run on several boards.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

#include "cli/boards/BoardConsole.h"

namespace vetra::cli {

// Complete lines go to the console's Line, a line drawn over with '\r' (a
// progress bar) to Redraw when flushed; the terminal's erase-to-end-of-line
// sequence is dropped.
class BoardStreamBuf : public std::streambuf
{
public:
    BoardStreamBuf(BoardConsole& console, std::size_t board, BoardStream stream);
    ~BoardStreamBuf() override;

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    BoardConsole& console_;
    std::size_t board_;
    BoardStream stream_;
    std::string pending_;
    bool drawing_ = false;  // pending_ is a line being drawn over ('\r' seen)
};

} // namespace vetra::cli
