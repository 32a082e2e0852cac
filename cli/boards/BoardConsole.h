// The console of a run on several boards at once (cli/boards/MultiBoard.h),
// shared by the boards' threads: each board writes to its own output and
// error streams (cli/boards/BoardStreamBuf.h), and the console puts their
// lines together. Every member may be called from any board's thread at any
// time; each console writes under its own lock, a whole line at a time.
//
// The consoles: cli/boards/PrefixedConsole.h (a pipe or a file),
// TerminalConsole.h (one line per board, redrawn in place), JsonConsole.h
// (--json); the summary table after them: SummaryTable.h.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/output/DetectedFlash.h"
#include "cli/output/Outcome.h"
#include "cli/output/Progress.h"
#include "cli/platform/UsbIdentity.h"
#include "flash/FlashChips.h"
#include "flash/ImageSet.h"

namespace vetra::cli {

enum class BoardStream { Out, Err };

// A board of the run as the console names it.
struct BoardLabel
{
    std::string port;    // as given: "-p" argument, or the device --all found
    std::string device;  // the device opened
    std::optional<UsbIdentity> usb;
};

// How a board's run ended.
struct BoardResult
{
    enum class Outcome { Ok, Failed, Stopped };
    Outcome outcome = Outcome::Failed;
    std::string part;  // the chip's name, or "" when none was identified
    double seconds = 0;
    // The command's record: its exit code, what the flash holds, the step
    // it failed at and the failure's cause and consequence in words.
    CommandOutcome command = NotRun();
};

const char* OutcomeWord(BoardResult::Outcome outcome);  // "ok", "failed", "stopped"
// How long a board's run took: "0.8 s", "12.3 s", "2:05".
std::string Duration(double seconds);

class BoardConsole
{
public:
    virtual ~BoardConsole() = default;

    virtual void Started(std::size_t board) = 0;
    // One complete line the board's command wrote.
    virtual void Line(std::size_t board, BoardStream stream, const std::string& text) = 0;
    // The board's error line: the failure's cause and what its flash holds.
    virtual void Error(std::size_t board, const std::string& message) = 0;
    // The board's progress bar as drawn now (Bar style, no line end yet).
    virtual void Redraw(std::size_t board, const std::string& text) = 0;
    virtual void Progress(std::size_t board, const ProgressUpdate& update) = 0;
    virtual void Chip(std::size_t board, const FlashChip& chip) = 0;
    // What detect found; the lines it writes say it as well, so only a
    // console that shows data needs it.
    virtual void Detected(std::size_t /*board*/, const DetectedFlash& /*found*/) {}
    // The images of a program or verify of an image set (shown as lines
    // elsewhere; an event each with --json).
    virtual void Images(std::size_t /*board*/, const ImageSet& /*images*/) {}
    virtual void Finished(std::size_t board, const BoardResult& result) = 0;
    // After every board finished.
    virtual void Summary(const std::vector<BoardResult>& results, int exitCode) = 0;
    // The columns a board's progress bar may take, asked at each drawing
    // (the rest of its line is the port); 0: no limit.
    virtual int BarColumns() const { return 0; }
};

} // namespace vetra::cli
