// Progress of the long phases (erase, write, verify, read), fed from the
// configurator's callbacks.
//
// Every SetProgressRange starts a phase. The procedures tell each phase as it
// begins (OnPhase): that names the next phase, or the current one while it
// has shown nothing yet (the page-buffer erase pass sets its range before it
// tells its phase). A phase none names gets the default the caller set. A
// phase ends when the next one starts, when a line is printed after it (it
// completed: OnLine), or with Finish.
//
// Styles: Bar redraws one line per phase on a terminal (percentage, bytes,
// rate, ETA), erasing the rest of the line with ESC [ K; PlainBar is the same
// bar for a console that does not act on that sequence, padded with spaces
// over what the previous drawing left; Lines prints plain lines when a phase
// enters a new quarter and at the end, with no control characters; Quiet
// prints nothing. A bar fits the terminal's columns as they are at each
// drawing (a narrower terminal gets a shorter bar, then fewer figures), so a
// resized window gets bars of its new width. A phase that stops short says
// "stopped" where a finished one says how long it took.
//
// A timed phase (a whole-chip erase, which reports nothing until it is over)
// shows its progress by the time it has run against the chip's typical time,
// redrawn on Tick; it stays below 100% until it completes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "board/FlashActivity.h"

namespace vetra::cli {

enum class ProgressStyle { Bar, PlainBar, Lines, Quiet };

// The phase as the display and --json name it: "erase", "write", "verify", "read".
const char* PhaseWord(FlashPhase phase);

// A phase's progress as an observer of the display hears it (--json, -v), in
// every style: at each new value and once at its end, after the drawing.
struct ProgressUpdate
{
    int phase = 0;  // 1 for the first phase of the display, 2 for the next, ...
    FlashPhase kind = FlashPhase::Write;
    std::string name;  // PhaseWord(kind)
    double doneBytes = 0;
    double totalBytes = 0;
    double seconds = 0;  // since the phase started
    bool final = false;
    bool completed = false;  // final: the phase completed (otherwise it stopped)
};

// How a bar's line uses its width: the bar's characters, how many figures
// are left out (the rate first, then the bytes, then the time), and where a
// line still too long is cut (0: nowhere).
struct BarLayout
{
    std::size_t bar = 0;
    std::size_t dropped = 0;
    std::size_t cut = 0;
};

class ProgressDisplay
{
public:
    using Clock = std::function<double()>;  // seconds, monotonic
    using Observer = std::function<void(const ProgressUpdate&)>;

    ProgressDisplay(std::ostream& out, ProgressStyle style, Clock clock = {});

    // The phase of a range no procedure names.
    void SetDefaultPhase(FlashPhase phase) { SetDefaultPhases({phase}); }
    // The phases of the ranges no procedure names, in the order they come:
    // each such range takes the first phase not yet passed (the last one
    // stays), and a phase told passes its own place.
    void SetDefaultPhases(std::vector<FlashPhase> phases);
    // Bytes per progress step of an erase phase (the page-buffer erase pass
    // counts blocks); 1 when the erase progress is in bytes.
    void SetEraseStepBytes(std::uint32_t bytes) { eraseStepBytes_ = bytes ? bytes : 1; }
    // Told about every drawing, whatever the style; may be empty.
    void SetObserver(Observer observer) { observer_ = std::move(observer); }
    // The terminal's width in columns, asked at each drawing of a bar; empty
    // or 0: no limit.
    using Columns = std::function<int()>;
    void SetColumns(Columns columns) { columns_ = std::move(columns); }
    // The next phase is timed: it usually takes typicalSeconds and covers bytes.
    void ExpectTimedPhase(double typicalSeconds, std::uint64_t bytes);
    // A moment of a long wait: a timed phase draws the time it has run.
    void Tick();

    // A phase begins (the procedures tell it before its line).
    void OnPhase(FlashPhase phase);
    // Call before a line is printed.
    void OnLine();
    void OnRange(std::int64_t range);
    void OnValue(std::int64_t value);

    // The phase in progress, if it is named from, is named to from its next
    // drawing on (its last one, when it has ended but for that drawing).
    void RenamePhase(FlashPhase from, FlashPhase to);

    // Ends the phase in progress, if any: completed shows it as done, otherwise
    // as it stands.
    void Finish(bool completed);

private:
    struct Phase
    {
        FlashPhase kind = FlashPhase::Write;
        std::int64_t range = 0;
        std::int64_t value = 0;
        std::int64_t stepBytes = 1;
        bool shown = false;       // a value has arrived
        double startTime = 0;
        double lastDraw = -1;
        int lastPercent = -1;
        int quartersPrinted = 0;
        std::size_t drawnWidth = 0;  // characters of the bar on the screen now
        bool laidOut = false;        // layout is set, for a line of layoutWidth characters
        std::size_t layoutWidth = 0;
        BarLayout layout;
        double lastTick = 0;
        double typicalSeconds = 0;   // a timed phase: its usual length (0: by its values)
        double timedBytes = 0;       // a timed phase: the bytes it covers
    };

    void Draw(bool final, bool completed);
    void Tell(bool final, bool completed);
    void DrawBar(bool final, bool completed);
    void PrintLines(bool final, bool completed);
    int Percent() const;
    double DoneBytes() const;
    double TotalBytes() const;
    // A timed phase's "0:06 of about 0:13".
    std::string TimeAgainstTypical() const;

    std::ostream& out_;
    ProgressStyle style_;
    Clock clock_;
    Observer observer_;
    int phases_ = 0;  // phases started
    std::vector<FlashPhase> defaultPhases_{FlashPhase::Write};
    std::size_t defaultsPassed_ = 0;  // of defaultPhases_, by the phases so far
    void PassDefault(FlashPhase phase);
    std::optional<FlashPhase> pendingPhase_;  // told, for the next range
    std::uint32_t eraseStepBytes_ = 1;
    bool active_ = false;
    Phase phase_;
    Columns columns_;
    double nextTypicalSeconds_ = 0;  // ExpectTimedPhase, for the next phase
    double nextTimedBytes_ = 0;
};

// The layout that fits figures of these lengths in width characters (0: no
// limit): the bar narrows down to a few characters, then the figures go,
// least useful first, and a line still too long is cut.
BarLayout FitBarLayout(const std::string& name, const std::string& bytes, const std::string& rate,
                       const std::string& time, std::size_t width);
// The bar's line drawn in a layout.
std::string ComposeBarLine(const std::string& name, int percent, const std::string& bytes, const std::string& rate,
                           const std::string& time, const BarLayout& layout);
// The bar's line fitted to width characters: these figures in their own layout.
std::string FitBarLine(const std::string& name, int percent, const std::string& bytes,
                       const std::string& rate, const std::string& time, std::size_t width);

} // namespace vetra::cli
