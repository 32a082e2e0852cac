// The commands of vetra-flash. Each returns the process exit code.
//
//   program  the dialog's Program sequence, with its log lines, plus a
//            pre-flight check of the chip and its capacity
//   verify   compare the flash with a file
//   dump     read the flash into a file
//   detect   identify the flash chip
//   ports    list the COM numbers and the devices they map to
//
// Log lines and progress go to `out`, errors (one line naming the cause) to
// `err`. The board commands talk to `device`, already chosen by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "cli/Progress.h"
#include "flash/FlashSequence.h"

namespace vetra::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the operation failed
constexpr int kExitUsage = 2;   // the command line was wrong or the port ambiguous

struct ToolContext
{
    std::ostream& out;
    std::ostream& err;
    ProgressStyle progress;
    std::string device;  // serial device of the board
    // The command sequence of program, verify and dump (--fast: FlashSequence::Fast).
    FlashSequence sequence = FlashSequence::Default;
};

int RunProgram(const ToolContext& context, const std::string& file, bool raw);
int RunVerify(const ToolContext& context, const std::string& file, bool raw);
int RunDump(const ToolContext& context, const std::string& file, std::optional<std::uint64_t> size);
int RunDetect(const ToolContext& context);
int RunPorts(std::ostream& out);

// Writes "vetra-flash: <message>" to err and returns kExitFailed.
int Fail(std::ostream& err, const std::string& message);

} // namespace vetra::cli
