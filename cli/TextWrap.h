// Plain text broken into lines that fit a width, at spaces only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vetra::cli {

// text in lines of at most width characters (UTF-8 characters counted
// once), broken at spaces; a word longer than the width stands alone on
// its line. width 0: one line.
std::vector<std::string> WrapText(const std::string& text, std::size_t width);

// Characters of UTF-8 text, as a terminal shows them (one column each).
std::size_t TextColumns(const std::string& text);

} // namespace vetra::cli
