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
// prints nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

namespace vetra::cli {

enum class ProgressStyle { Bar, PlainBar, Lines, Quiet };

// A phase's progress as an observer of the display hears it (--json), in
// every style: at each new value and once at its end.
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

class ProgressDisplay
{
public:
    using Clock = std::function<double()>;  // seconds, monotonic
    using Observer = std::function<void(const ProgressUpdate&)>;

    ProgressDisplay(std::ostream& out, ProgressStyle style, Clock clock = {});

    // Name for a phase that no log line names.
    void SetDefaultPhase(std::string name) { defaultName_ = std::move(name); }
    // Bytes per progress step of an erase phase (the page-buffer erase pass
    // counts blocks); 1 when the erase progress is in bytes.
    void SetEraseStepBytes(std::uint32_t bytes) { eraseStepBytes_ = bytes ? bytes : 1; }
    // Told about every drawing, whatever the style; may be empty.
    void SetObserver(Observer observer) { observer_ = std::move(observer); }

    // Call before a log line is printed.
    void OnLog(const std::string& line);
    void OnRange(std::int64_t range);
    void OnValue(std::int64_t value);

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
    };

    void Draw(bool final, bool completed);
    void Tell(bool final, bool completed);
    void DrawBar(bool final);
    void PrintLines(bool final, bool completed);
    int Percent() const;

    std::ostream& out_;
    ProgressStyle style_;
    Clock clock_;
    Observer observer_;
    int phases_ = 0;  // phases started
    std::string defaultName_ = "write";
    std::string pendingName_;    // named by a log line, for the next phase
    std::uint32_t eraseStepBytes_ = 1;
    bool active_ = false;
    Phase phase_;
};

// Phase name for a log line, or "" when the line names none.
std::string PhaseNamedBy(const std::string& line);

} // namespace vetra::cli
