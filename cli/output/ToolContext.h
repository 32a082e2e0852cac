// What a command of vetra-flash runs with: its streams, the board's device,
// the command sequence, and who is told of its progress, its chip and its
// error line.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "board/FlashSequence.h"
#include "board/spartanConfig.h"
#include "cli/output/DetectedFlash.h"
#include "cli/output/ExchangeTrace.h"
#include "cli/output/PhaseTimes.h"
#include "cli/output/Progress.h"
#include "flash/FlashChips.h"
#include "flash/ImageSet.h"

namespace vetra::cli {

struct ToolContext
{
    std::ostream& out;
    std::ostream& err;
    ProgressStyle progress;
    std::string device;  // serial device of the board
    // The command sequence and the requests in flight (with the fast
    // sequence) of the commands: vetra-flash's default is FlashSequence::Fast
    // with kFastRequestsInFlight (--pipeline=N sets N), --compat FlashSequence::Default with 1.
    FlashSequence sequence = FlashSequence::Default;
    int requestsInFlight = 1;
    // Without --pipeline=N: on a network port the probe may keep more
    // requests in flight, enough to cover the link's round trip.
    bool requestsFitLink = false;
    ExchangeTrace* trace = nullptr;  // --trace, or nullptr
    // Told about the progress of every phase (--json), or empty.
    ProgressDisplay::Observer progressObserver{};
    // The width of the terminal the progress bar is drawn on, or empty.
    ProgressDisplay::Columns progressColumns{};
    // -v: each phase's time and board exchanges, or nullptr.
    PhaseTimes* times = nullptr;
    // --dialog-log: the dialog's log lines word for word (and the lines the
    // tool printed beside them before it had its own wording), in place of
    // the tool's own lines.
    bool dialogLog = false;
    // Told the chip once the command has identified a listed one, or empty.
    std::function<void(const FlashChip&)> chipFound{};
    // Told the error line (without the program's name) in place of err, or empty.
    std::function<void(const std::string&)> errorLine{};
    // Told what detect found on a listed chip, or empty.
    std::function<void(const DetectedFlash&)> detected{};
    // Told the images of a program or verify of several images (or of an
    // Intel HEX file) once they are checked, before the port opens; or empty.
    std::function<void(const ImageSet&)> imagesPlanned{};
};

// The progress display of a command run in context.
inline ProgressDisplay ContextProgress(const ToolContext& context)
{
    ProgressDisplay progress(context.out, context.progress);
    ProgressDisplay::Observer observer = context.progressObserver;
    if (PhaseTimes* times = context.times) {
        observer = [observer, times](const ProgressUpdate& update) {
            if (observer)
                observer(update);
            times->OnPhaseEnd(update);
        };
    }
    progress.SetObserver(std::move(observer));
    progress.SetColumns(context.progressColumns);
    return progress;
}

// The command sequence and the requests in flight of the context, set on the
// configurator of program, verify or dump.
inline void UseSequence(spartanConfig& config, const ToolContext& context)
{
    config.m_link.sequence = context.sequence;
    config.m_link.requests.inFlight = context.requestsInFlight;
    config.m_link.requests.fitLink = context.requestsFitLink;
}

} // namespace vetra::cli
