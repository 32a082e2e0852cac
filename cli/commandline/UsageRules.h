// The rules a command line must follow beyond what each option takes on its
// own: combinations that cannot work, each a condition and the message that
// refuses it (exit status 2).
#pragma once

#include <optional>
#include <string>

#include "cli/commandline/Options.h"

namespace vetra::cli {

// What the rules know besides the options.
struct UsageFacts
{
    bool standardInputIsTerminal = false;
    bool imageFromStandardInput = false;  // one of program's or verify's files is "-"
};

// The message of the first rule the command line breaks, or nothing.
std::optional<std::string> BrokenUsageRule(const Options& options, const UsageFacts& facts);

} // namespace vetra::cli
