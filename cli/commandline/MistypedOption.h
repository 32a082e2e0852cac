// A word of the command line that looks like an option and is no option of
// vetra-flash nor of its command: found before the parser would take it for
// the command's file, and named with the option it is closest to.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace vetra::cli {

struct UnknownOption
{
    std::string word;        // as typed, without an "=value"
    std::string suggestion;  // the closest option's name, or ""
    std::string command;     // the command it followed, or "" before any
    std::string usage;       // "vetra-flash [OPTIONS] COMMAND", "vetra-flash program [OPTIONS] FILE"
};

// The first such word of args (the command line after the program's name);
// the words after "--" are no options. The options of the tool are valid
// after its command too.
std::optional<UnknownOption> FindUnknownOption(const CLI::App& app, const std::vector<std::string>& args);

// The name of names closest to word (at most a third of its letters changed,
// added or left out), or "" when none is.
std::string ClosestName(const std::string& word, const std::vector<std::string>& names);

} // namespace vetra::cli
