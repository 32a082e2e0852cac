// vetra-flash's --help, for the tool and for each command: a usage line, the
// description, the arguments, options and commands, each described in plain
// words and wrapped to the terminal's width (80 columns when standard output
// is no terminal). The section headings ("Arguments:", "Options:",
// "Subcommands:") start their line; every entry under them is indented.
#pragma once

#include <functional>
#include <memory>

namespace CLI {
class FormatterBase;
}

namespace vetra::cli {

// The formatter for CLI11's help; columns() is asked at each help printed
// (0: no terminal, 80 columns).
std::shared_ptr<CLI::FormatterBase> MakeHelpFormatter(std::function<int()> columns);

} // namespace vetra::cli
