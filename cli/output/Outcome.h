// How a vetra-flash command ended, as one record: what the flash holds after
// it, the flash step and address it failed at, and why. A command computes
// it once, where it stops; its error line, the several-boards summary, the
// --json result and the stop messages all read this record.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "board/BoardTypes.h"
#include "board/FlashActivity.h"
#include "flash/FlashRange.h"

class spartanConfig;

namespace vetra::cli {

struct ToolContext;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the operation failed
constexpr int kExitUsage = 2;   // the command line was wrong or the port ambiguous

// What the flash holds after a command.
enum class FlashHolds
{
    Unchanged,         // nothing was erased or written
    ContentUnchanged,  // work that writes no flash byte (the status register, the FPGA's lines)
    Erased,            // an erase completed, nothing written after it
    Incomplete,        // an erase or a write was sent and did not complete
    Written,           // the write completed (and, where the command checks it, verified)
    NotVerified,       // the write completed; its verification did not
};

// The part of the flash a command works on, for the words of what it holds.
enum class FlashScope
{
    Configuration,  // program: the configuration from address 0
    ImageAt,        // program --offset: the image's range, every other byte kept
    Images,         // program of several images, every byte outside them kept
    EraseRange,     // erase of a range of units
    ChipErase,      // erase of the whole chip by its chip erase command
};

// Why a command failed.
enum class FailureCause
{
    None,
    Refused,      // the command refused before anything was sent (usage, protection, file)
    NoReply,      // the board did not answer
    Malformed,    // the reply made no sense
    BoardFailed,  // the board reported a failure
    Timeout,      // the flash stayed busy
    PortError,    // the serial port failed or went away
    Mismatch,     // the flash differs from the image
    Interrupted,  // a signal stopped it
    Other,
};

struct FlashState
{
    FlashHolds holds = FlashHolds::Unchanged;
    FlashScope scope = FlashScope::Configuration;
    FlashRange range{};  // the image's or the erased range, where the scope has one
    // Said before the words of what the flash holds ("nothing was written"),
    // or, where a part of the flash keeps its own account (the bytes kept
    // around an image), in their place.
    std::string note{};
    bool noteAlone = false;
    bool said = true;  // false: the error line names the cause alone
    // After a cause that ends in a question the words start a sentence of
    // their own; otherwise they follow a semicolon.
    bool sentence = false;
    // A line too long to read (kLongestFailureLine) puts the words on a line
    // of their own.
    bool ownLineWhenLong = false;
};

// The flash unchanged and not said: the cause says it, or a command that
// only reads has nothing to say about it.
inline FlashState CauseAlone()
{
    FlashState state;
    state.said = false;
    return state;
}

struct CommandOutcome
{
    int exitCode = kExitOk;
    FlashHolds flash = FlashHolds::Unchanged;
    FailureCause cause = FailureCause::None;
    FlashActivity::Step step = FlashActivity::Step::None;  // the flash step it failed at
    std::int32_t address = 0;
    std::string message;  // the error line without the program's name; "" on success
};

// The words for what the flash holds, "" where there is nothing to say
// (Written outside a run that failed).
std::string FlashStateWords(const FlashState& state, FailureCause cause);
// The cause and what the flash holds in one message: after a semicolon, or,
// with sentence, a new sentence after a question.
std::string JoinConsequence(const std::string& cause, const std::string& consequence, bool sentence);

// The cause of a failed status, with what the configurator knows of it (the
// reply's fault, a difference found): FailureCause::Refused for status 0.
FailureCause CauseOf(const spartanConfig& config, std::uint32_t status);

// The outcome of a command that has not run: failed, the flash unchanged.
inline CommandOutcome NotRun()
{
    CommandOutcome outcome;
    outcome.exitCode = kExitFailed;
    return outcome;
}
// A command that succeeded with the flash holding `holds`.
CommandOutcome Succeeded(FlashHolds holds);
// A command that failed: the record made from the cause in words, the status
// it failed with (0: none), the configurator's activity and what the flash
// holds; its error line written to context.err.
CommandOutcome Failed(const ToolContext& context, const spartanConfig& config, std::uint32_t status,
                      const std::string& cause, const FlashState& state, int exitCode = kExitFailed);
// The same before any configurator exists (a trace that cannot be opened, an
// exception): nothing was sent to the board.
CommandOutcome Refused(const ToolContext& context, const std::string& cause, int exitCode = kExitFailed);

// What the flash holds in one word, for the summary table and --json:
// "unchanged", "erased", "incomplete" or "written".
const char* FlashHoldsWord(FlashHolds holds);
// FlashActivity::Step in words: "erase sector", ..., "" for none.
const char* ActivityStepWords(FlashActivity::Step step);

// Writes "vetra-flash: <message>" to err and returns kExitFailed.
constexpr const char* kErrorPrefix = "vetra-flash: ";
int Fail(std::ostream& err, const std::string& message);

// An error line longer than this, of a state that allows it
// (FlashState::ownLineWhenLong), goes on two: "vetra-flash: <cause>", then the
// words of what the flash holds and what to run, indented.
constexpr std::size_t kLongestFailureLine = 160;

} // namespace vetra::cli
