// Which board a command talks to: the device of a -p argument, or the only
// USB serial device present; for several boards every -p, or with --all
// every USB serial device found. A choice that cannot be made is said on
// standard error.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/boards/BoardConsole.h"

namespace vetra::cli {

// The device for portArgument ("" for the only USB serial device, then named
// on out). Returns the exit code when no device can be used, nothing
// otherwise.
std::optional<int> ChooseDevice(const std::string& portArgument, std::string& device, std::ostream& out);

// The boards of a run on several at once. Returns the exit code when one
// cannot be used (or two name the same board), nothing otherwise.
std::optional<int> ChooseBoards(const std::vector<std::string>& portArguments, bool all,
                                std::vector<BoardLabel>& boards);

} // namespace vetra::cli
