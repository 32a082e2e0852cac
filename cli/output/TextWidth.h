// Text laid out in a number of columns: UTF-8 text counted in characters,
// shortened or wrapped between words, never inside one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vetra::cli {

// Characters of UTF-8 text (each takes one column).
std::size_t CharacterCount(const std::string& text);

// text when it fits in width characters; otherwise its words that fit, with
// "..." after them. A first word too long for width is cut at width.
std::string FitWords(const std::string& text, std::size_t width);

// text in lines of at most width characters, broken at spaces; a word longer
// than width stands on a line of its own. width 0: one line.
std::vector<std::string> WrapWords(const std::string& text, std::size_t width);

} // namespace vetra::cli
