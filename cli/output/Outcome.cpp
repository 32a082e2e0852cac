/*
 * Turns the end of a command into a CommandOutcome and, on failure, into an error line. Failed
 * classifies the status with CauseOf, uses that cause to word what the flash now holds, joins both
 * into one message and reports it through TellFailure. Refused takes a shorter path for a command
 * that was turned down, without a configuration or flash state, and Succeeded reports nothing. The
 * word functions return fragments without a final period, so that they can be joined.
 */
#include "cli/output/Outcome.h"

#include <cctype>

#include "board/spartanConfig.h"
#include "cli/output/ToolContext.h"
#include "cli/output/Messages.h"

namespace vetra::cli {

namespace {

constexpr const char* kFlashNowIncomplete =
    "the flash is now partly erased or written and must be programmed again";
constexpr const char* kFlashUnchanged = "nothing was erased, the flash is unchanged";
constexpr const char* kFlashContentUnchanged = "the flash's content is unchanged";

// The result is a clause to stand after the cause, or empty when there is nothing to add. The
// interruption changes the words in two places: an incomplete configuration and a flash that was
// written but not verified.
std::string HoldsWords(const FlashState& state, FailureCause cause)
{
    const bool interrupted = cause == FailureCause::Interrupted;
    switch (state.holds) {
    case FlashHolds::Unchanged:
        return kFlashUnchanged;
    case FlashHolds::ContentUnchanged:
        return kFlashContentUnchanged;
    // With no words here, the failure message is the cause alone, or the cause with the state's
    // note.
    case FlashHolds::Erased:
        return "";
    case FlashHolds::Incomplete:
        switch (state.scope) {
        case FlashScope::Configuration:
            return interrupted ? "erase started: the flash no longer holds a configuration; program again"
                               : kFlashNowIncomplete;
        case FlashScope::ImageAt:
            return "the image is partly written in " + DescribeRange(state.range) +
                   ", every byte outside it is unchanged; run the command again";
        case FlashScope::Images:
            return "the images are partly written, every byte outside them is unchanged; run the command again";
        case FlashScope::EraseRange:
            return DescribeRange(state.range) +
                   " is partly erased, the rest of the flash is unchanged; run the command again";
        case FlashScope::ChipErase:
            return "a chip erase, once begun, runs on inside the chip to its end: the flash is partly or wholly "
                   "erased; run the command again";
        }
        break;
    case FlashHolds::NotVerified:
        return interrupted ? "the flash was written but not verified; program again" : kFlashNowIncomplete;
    case FlashHolds::Written:
        if (state.scope == FlashScope::Images)
            return "the flash holds the new images";
        return state.scope == FlashScope::ImageAt ? "the flash holds the new image"
                                                  : "the flash holds the new configuration";
    }
    return "";
}

// The error line, to the context's error stream (a long one on two lines
// where the state allows it) or to whoever hears it (a board of several,
// whose console keeps it as one).
void TellFailure(const ToolContext& context, const std::string& message, const std::string& cause,
                 const std::string& consequence, bool ownLineWhenLong)
{
    // The listener gets the joined message as one line, and the two-line form is not considered
    // for it.
    if (context.errorLine) {
        context.errorLine(message);
        return;
    }
    // The prefix counts towards the length, and a line of exactly kLongestFailureLine still stays
    // whole. Without a consequence there is nothing to move to a second line.
    if (!ownLineWhenLong || consequence.empty() ||
        std::string(kErrorPrefix).size() + message.size() <= kLongestFailureLine) {
        Fail(context.err, message);
        return;
    }
    // The two parts are printed unjoined: the line break takes the place of the "; " or of the
    // capital letter that JoinConsequence would add.
    context.err << kErrorPrefix << cause << "\n  " << consequence << '\n';
    context.err.flush();
}

} // namespace

std::string FlashStateWords(const FlashState& state, FailureCause cause)
{
    // said comes first and silences everything, the note included; noteAlone then drops the words
    // about the flash, even if the note is empty.
    if (!state.said)
        return "";
    if (state.noteAlone)
        return state.note;
    const std::string words = HoldsWords(state, cause);
    // If either part is empty the other stands alone, so no stray comma appears; with both, the
    // note comes first.
    if (state.note.empty() || words.empty())
        return state.note.empty() ? words : state.note;
    return state.note + ", " + words;
}

std::string JoinConsequence(const std::string& cause, const std::string& consequence, bool sentence)
{
    if (consequence.empty())
        return cause;
    // After a question a semicolon would read badly, so the consequence becomes a new sentence:
    // "... and powered?" is followed by "Nothing was erased, ...". The first letter goes through
    // unsigned char because toupper is undefined for other negative values than EOF.
    if (sentence && !cause.empty() && cause.back() == '?')
        return cause + " " + static_cast<char>(std::toupper(static_cast<unsigned char>(consequence[0]))) +
               consequence.substr(1);
    return cause + "; " + consequence;
}

// Sorts a status into the coarse cause kept in the outcome. The status has priority over the run's
// record: an interrupted run counts as interrupted even if a mismatch had been recorded.
FailureCause CauseOf(const spartanConfig& config, std::uint32_t status)
{
    switch (status) {
    // A failure reported with an ok status did not come from an exchange with the board, so it
    // counts as a refusal.
    case kStatusOk:
        return FailureCause::Refused;
    case kStatusInterrupted:
        return FailureCause::Interrupted;
    case kStatusTimeout:
        return FailureCause::Timeout;
    case kStatusBadReply:
        switch (config.m_lastRun.replyFault) {
        case ReplyFault::Malformed:
            return FailureCause::Malformed;
        case ReplyFault::Refused:
            return FailureCause::BoardFailed;
        // A bad reply without a recorded fault is counted as no reply.
        case ReplyFault::NoReply:
        case ReplyFault::None:
            break;
        }
        return FailureCause::NoReply;
    case kStatusPortNotOpen:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_SUPPORTED:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
        return FailureCause::PortError;
    default:
        break;
    }
    // Reached for statuses not named above; a recorded mismatch then explains the failure.
    return config.m_lastRun.firstMismatch >= 0 ? FailureCause::Mismatch : FailureCause::Other;
}

CommandOutcome Succeeded(FlashHolds holds)
{
    // The other fields keep the defaults of CommandOutcome.
    CommandOutcome outcome;
    outcome.flash = holds;
    return outcome;
}

CommandOutcome Failed(const ToolContext& context, const spartanConfig& config, std::uint32_t status,
                      const std::string& cause, const FlashState& state, int exitCode)
{
    CommandOutcome outcome;
    outcome.exitCode = exitCode;
    outcome.flash = state.holds;
    outcome.cause = CauseOf(config, status);
    // Step and address are copied from the run's record, so config must not have begun another run
    // before this call.
    outcome.step = config.m_lastRun.activity.step;
    outcome.address = config.m_lastRun.activity.address;
    // outcome.cause must be set by now, since the wording depends on it.
    const std::string consequence = FlashStateWords(state, outcome.cause);
    outcome.message = JoinConsequence(cause, consequence, state.sentence);
    TellFailure(context, outcome.message, cause, consequence, state.ownLineWhenLong);
    return outcome;
}

CommandOutcome Refused(const ToolContext& context, const std::string& cause, int exitCode)
{
    CommandOutcome outcome;
    outcome.exitCode = exitCode;
    outcome.cause = FailureCause::Refused;
    outcome.message = cause;
    // There is no consequence to split off, so the message stays on one line whatever its length.
    TellFailure(context, cause, cause, "", false);
    return outcome;
}

const char* FlashHoldsWord(FlashHolds holds)
{
    switch (holds) {
    case FlashHolds::Unchanged:
    case FlashHolds::ContentUnchanged:
        return "unchanged";
    case FlashHolds::Erased:
        return "erased";
    case FlashHolds::Incomplete:
        return "incomplete";
    // Data that was written but not verified shares the word for written; the distinction remains
    // in the FlashHolds value itself.
    case FlashHolds::Written:
    case FlashHolds::NotVerified:
        break;
    }
    return "written";
}

// Unlike FlashStepWords, this names the kind of step without its address, and is empty when no
// step had begun.
const char* ActivityStepWords(FlashActivity::Step step)
{
    switch (step) {
    case FlashActivity::Step::EraseSector:
        return "erase sector";
    case FlashActivity::Step::EraseBlock:
        return "erase block";
    case FlashActivity::Step::EraseChip:
        return "erase chip";
    case FlashActivity::Step::WritePage:
        return "write page";
    case FlashActivity::Step::Read:
        return "read";
    case FlashActivity::Step::None:
        break;
    }
    return "";
}

// The constant result lets a command end with "return Fail(...)". TellFailure ignores it, because
// there the exit code is already in the outcome.
int Fail(std::ostream& err, const std::string& message)
{
    err << kErrorPrefix << message << '\n';
    err.flush();
    return kExitFailed;
}

} // namespace vetra::cli
