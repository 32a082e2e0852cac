// What a system error means, in words.
#pragma once

#include <string>

namespace vetra::cli {

// errno as a phrase that fits in a sentence: "no such file", "permission denied", ...
std::string ErrnoWords(int code);

} // namespace vetra::cli
