// Progress of the long phases (erase, write, verify, read), fed from the
// configurator's callbacks.
//
// Every SetProgressRange starts a phase. Its name comes from the log lines
// around it: a line naming a phase (a flash type's erase or program line in
// flash/FlashChips.cpp, the run's "Verifying configuration...") names the
// next phase, or the current one while it has shown nothing yet (the
// page-buffer erase pass sets its range before it logs). A phase no line names gets the default name the
// caller set. A phase ends when the next one starts, when a log line follows
// it (it completed), or with Finish.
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
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vetra::cli {

enum class ProgressStyle { Bar, PlainBar, Lines, Quiet };

// A phase's progress as an observer of the display hears it (--json, -v), in
// every style: at each new value and once at its end, after the drawing.
struct ProgressUpdate
{
    int phase = 0;  // 1 for the first phase of the display, 2 for the next, ...
    std::string name;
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

    // Name for a phase that no log line names.
    void SetDefaultPhase(std::string name) { SetDefaultPhases({std::move(name)}); }
    // Names for the phases no log line names, in the order the phases come:
    // each such phase takes the first name not yet passed (the last one
    // stays), and a phase a line names passes its own name.
    void SetDefaultPhases(std::vector<std::string> names);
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

    // Call before a log line is printed.
    void OnLog(const std::string& line);
    void OnRange(std::int64_t range);
    void OnValue(std::int64_t value);

    // The phase in progress, if it is named from, is named to from its next
    // drawing on (its last one, when it has ended but for that drawing).
    void RenamePhase(const std::string& from, const std::string& to);

    // Ends the phase in progress, if any: completed shows it as done, otherwise
    // as it stands.
    void Finish(bool completed);

private:
    struct Phase
    {
        std::string name;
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
    std::vector<std::string> defaultNames_{"write"};
    std::size_t defaultsPassed_ = 0;  // of defaultNames_, by the phases so far
    void PassDefault(const std::string& name);
    std::string pendingName_;    // named by a log line, for the next phase
    std::uint32_t eraseStepBytes_ = 1;
    bool active_ = false;
    Phase phase_;
    Columns columns_;
    double nextTypicalSeconds_ = 0;  // ExpectTimedPhase, for the next phase
    double nextTimedBytes_ = 0;
};

// Phase name for a log line, or "" when the line names none.
std::string PhaseNamedBy(const std::string& line);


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
