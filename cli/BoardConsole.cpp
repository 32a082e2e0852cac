#include "cli/BoardConsole.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/JsonEvents.h"
#include "cli/Messages.h"

namespace vetra::cli {

namespace {

// Shared by two sides: TerminalConsole ends a redrawn row with it, and BoardStreamBuf strips it
// from what a command writes.
constexpr const char* kEraseToLineEnd = "\x1b[K";
constexpr double kJsonProgressInterval = 0.25;  // seconds between progress events of a phase

// "0.8 s", "12.3 s", "2:05"
std::string Duration(double seconds)
{
    char text[32];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else {
        // Rounding comes before the split into minutes and seconds, so the seconds part cannot
        // show 60: 119.6 becomes 120 and prints as "2:00".
        const long total = static_cast<long>(seconds + 0.5);
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

// At most columns characters of UTF-8 text, cut at a character's start.
std::string Fit(const std::string& text, std::size_t columns)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx and belong to a character already
        // counted. Skipping them means a cut can only fall in front of a whole character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        // Compares the count before this character: with columns 3 and "abcd", the d at index 3
        // finds a count of 3, and "abc" is returned.
        if (characters++ == columns)
            return text.substr(0, i);
    }
    return text;
}

class PrefixedConsole : public BoardConsole
{
public:
    PrefixedConsole(std::ostream& out, std::ostream& err, std::vector<BoardLabel> boards)
        : out_(out), err_(err), boards_(std::move(boards))
    {
    }

    void Started(std::size_t board) override
    {
        const BoardLabel& label = boards_[board];
        if (label.port == label.device && !label.usb)
            return;
        std::string line = "board at " + label.device;
        if (label.usb)
            line += ", USB " + DescribeUsbIdentity(*label.usb);
        Line(board, BoardStream::Out, line);
    }
    void Line(std::size_t board, BoardStream stream, const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::ostream& to = stream == BoardStream::Err ? err_ : out_;
        to << boards_[board].port << ": " << text << '\n';
        to.flush();
    }
    void Error(std::size_t board, const std::string& message) override
    {
        Line(board, BoardStream::Err, kErrorPrefix + message);
    }
    void Redraw(std::size_t, const std::string&) override {}
    void Progress(std::size_t, const ProgressUpdate&) override {}
    void Chip(std::size_t, const FlashChip&) override {}
    void Finished(std::size_t board, const BoardResult& result) override
    {
        Line(board, BoardStream::Out,
             std::string(OutcomeWord(result.outcome)) + " in " + Duration(result.seconds));
    }
    void Summary(const std::vector<BoardResult>& results, int) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        WriteSummaryTable(out_, boards_, results);
    }

private:
    std::mutex mutex_;
    std::ostream& out_;
    std::ostream& err_;
    // Const after construction, so Started can read it from several threads without taking mutex_.
    const std::vector<BoardLabel> boards_;
};

// The boards' lines stand in a block above the cursor; a board's line is
// redrawn by moving up to it and back.
class TerminalConsole : public BoardConsole
{
public:
    TerminalConsole(std::ostream& out, std::vector<BoardLabel> boards)
        : out_(out), boards_(std::move(boards)), rows_(boards_.size())
    {
        // Row pads each port to the longest one, so width_ has to be final before the first row is
        // drawn below.
        for (const BoardLabel& label : boards_)
            width_ = std::max(width_, label.port.size());
        // The last column is left free: a line that fills it wraps on some terminals.
        if (const int columns = TerminalColumns(); columns > 0)
            columns_ = std::max(20, columns) - 1;
        else if (const char* columns = std::getenv("COLUMNS"))
            columns_ = std::max(20, std::atoi(columns)) - 1;
        std::lock_guard<std::mutex> lock(mutex_);
        // Prints exactly one line per board, which creates the block that the cursor moves in Show
        // rely on. The rows are not stored in rows_, so a board's first Show finds an empty entry
        // and draws.
        for (std::size_t board = 0; board < rows_.size(); ++board)
            out_ << Row(board, "waiting") << '\n';
        out_.flush();
    }

    void Started(std::size_t board) override { Show(board, "connecting to " + boards_[board].device); }
    void Line(std::size_t board, BoardStream, const std::string& text) override { Show(board, text); }
    void Error(std::size_t board, const std::string& message) override { Show(board, message); }
    void Redraw(std::size_t board, const std::string& text) override { Show(board, text); }
    void Progress(std::size_t, const ProgressUpdate&) override {}
    void Chip(std::size_t, const FlashChip&) override {}
    void Finished(std::size_t board, const BoardResult& result) override
    {
        std::string text = std::string(OutcomeWord(result.outcome)) + " in " + Duration(result.seconds);
        if (!result.command.message.empty())
            text += ": " + result.command.message;
        Show(board, text);
    }
    void Summary(const std::vector<BoardResult>& results, int) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        out_ << '\n';
        WriteSummaryTable(out_, boards_, results);
    }

private:
    std::string Row(std::size_t board, const std::string& text) const
    {
        std::string row = boards_[board].port;
        // width_ is the longest port's size, so the unsigned subtraction cannot wrap and at least
        // two spaces follow the port. With width_ 12, a port of 10 bytes gets 4 spaces.
        row.append(width_ - row.size() + 2, ' ');
        // A row that wrapped would take two terminal lines, and every later cursor move in Show
        // would then land on the wrong board.
        return Fit(row + text, static_cast<std::size_t>(columns_));
    }

    void Show(std::size_t board, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string row = Row(board, text);
        // Skips text that is already on the screen, such as a bar flushed twice without a change.
        if (row == rows_[board])
            return;
        rows_[board] = row;
        const std::size_t up = boards_.size() - board;  // at least 1: the cursor is below the block
        // Moves up to the board's row, overwrites it, clears what is left of a longer old text,
        // and returns to the start of the line below the block. With 3 boards, board 0 is 3 lines
        // up and board 2 is 1. Both moves must use the same count, or the block drifts.
        out_ << "\x1b[" << up << "A\r" << row << kEraseToLineEnd << "\x1b[" << up << "B\r";
        out_.flush();
    }

    std::mutex mutex_;
    std::ostream& out_;
    const std::vector<BoardLabel> boards_;
    // The row last drawn for each board, cut to width. It is sized from boards_ in the
    // constructor's initializer list, so boards_ must stay declared before it.
    std::vector<std::string> rows_;
    std::size_t width_ = 0;
    // Characters allowed in a row: one less than the terminal's width, so 80 gives 79. This
    // default stays when neither the terminal nor COLUMNS supplies a width; widths below 20 are
    // treated as 20, which gives 19.
    int columns_ = 79;
};

class JsonConsole : public BoardConsole
{
public:
    JsonConsole(std::ostream& out, std::vector<BoardLabel> boards)
        : out_(out), boards_(std::move(boards)), phases_(boards_.size())
    {
    }

    void Started(std::size_t board) override
    {
        const BoardLabel& label = boards_[board];
        JsonEvent event = Event("board", board);
        event.Add("device", label.device);
        if (label.usb) {
            event.AddRaw("usb", JsonEvent::Object()
                                    .Add("vendor", label.usb->vendorId)
                                    .Add("product", label.usb->productId)
                                    .Add("serial", label.usb->serial)
                                    .Text());
        }
        Write(event);
    }
    void Line(std::size_t board, BoardStream stream, const std::string& text) override
    {
        if (stream == BoardStream::Err)
            Write(Event("error", board).Add("message", text));
        else
            Write(Event("log", board).Add("text", text));
    }
    void Error(std::size_t board, const std::string& message) override
    {
        Write(Event("error", board).Add("message", message));
    }
    void Redraw(std::size_t, const std::string&) override {}
    void Progress(std::size_t board, const ProgressUpdate& update) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        PhaseState& state = phases_[board];
        if (state.number != update.phase) {
            state = PhaseState{update.phase, -1.0};
            WriteLocked(Event("phase", board)
                            .Add("phase", update.name)
                            .Add("total", static_cast<std::int64_t>(update.totalBytes)));
        }
        if (update.final) {
            WriteLocked(Event("phase_end", board)
                            .Add("phase", update.name)
                            .Add("completed", update.completed)
                            .Add("done", static_cast<std::int64_t>(update.doneBytes))
                            .Add("total", static_cast<std::int64_t>(update.totalBytes))
                            .Add("seconds", update.seconds));
            return;
        }
        if (state.lastSent >= 0 && update.seconds - state.lastSent < kJsonProgressInterval)
            return;
        state.lastSent = update.seconds;
        WriteLocked(Event("progress", board)
                        .Add("phase", update.name)
                        .Add("done", static_cast<std::int64_t>(update.doneBytes))
                        .Add("total", static_cast<std::int64_t>(update.totalBytes)));
    }
    void Chip(std::size_t board, const FlashChip& chip) override
    {
        Write(Event("chip", board)
                  .Add("part", chip.name)
                  .Add("id", HexId(chip.id))
                  .Add("capacity", static_cast<std::int64_t>(chip.capacity)));
    }
    void Detected(std::size_t board, const DetectedFlash& found) override
    {
        JsonEvent event = Event("detect", board);
        event.Add("flash_type", found.chip->flashType).Add("page_size", found.chip->pageSize);
        if (found.powerOfTwoPages)
            event.Add("power_of_two_pages", *found.powerOfTwoPages);
        if (found.statusRegister) {
            event.Add("status_register", int{*found.statusRegister})
                .Add("protected", !found.guarded.empty());
            if (!found.guarded.empty())
                event.Add("protected_first", static_cast<std::int64_t>(found.guarded.first))
                    .Add("protected_end", static_cast<std::int64_t>(found.guarded.end));
        }
        Write(event);
    }
    void Images(std::size_t board, const ImageSet& images) override
    {
        for (const std::size_t index : ByAddress(images))
            Write(Event("image", board)
                      .Add("address", static_cast<std::int64_t>(images[index].address))
                      .Add("size", static_cast<std::int64_t>(images[index].bytes.size()))
                      .Add("file", images[index].source));
    }
    void Finished(std::size_t board, const BoardResult& result) override
    {
        JsonEvent event = Event("result", board);
        event.Add("ok", result.outcome == BoardResult::Outcome::Ok)
            .Add("outcome", OutcomeWord(result.outcome))
            .Add("exit", result.command.exitCode)
            .Add("seconds", result.seconds);
        if (!result.part.empty())
            event.Add("part", result.part);
        event.Add("flash", FlashHoldsWord(result.command.flash));
        if (result.outcome != BoardResult::Outcome::Ok && result.command.step != FlashActivity::Step::None)
            event.Add("step", ActivityStepWords(result.command.step))
                .Add("address", static_cast<std::int64_t>(result.command.address));
        if (!result.command.message.empty())
            event.Add("message", result.command.message);
        Write(event);
    }
    void Summary(const std::vector<BoardResult>& results, int exitCode) override
    {
        std::string failed = "[";
        for (std::size_t board = 0; board < results.size(); ++board) {
            if (results[board].outcome == BoardResult::Outcome::Ok)
                continue;
            failed += (failed.size() > 1 ? "," : "") + JsonString(boards_[board].port);
        }
        Write(JsonEvent("summary")
                  .Add("ok", exitCode == 0)
                  .Add("exit", exitCode)
                  .Add("boards", static_cast<std::int64_t>(results.size()))
                  .AddRaw("failed", failed + "]"));
    }

private:
    struct PhaseState
    {
        // Starts at 0, so a first update with any other phase number is taken as a new phase.
        int number = 0;
        double lastSent = -1;  // seconds into the phase of the last progress event
    };

    JsonEvent Event(const char* name, std::size_t board) const
    {
        JsonEvent event(name);
        event.Add("port", boards_[board].port);
        return event;
    }
    void Write(const JsonEvent& event)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        WriteLocked(event);
    }
    // The caller must hold mutex_. Each event goes out as one flushed line, so a reader can parse
    // the output line by line while the run goes on.
    void WriteLocked(const JsonEvent& event)
    {
        out_ << event.Text() << '\n';
        out_.flush();
    }

    std::mutex mutex_;
    std::ostream& out_;
    const std::vector<BoardLabel> boards_;
    std::vector<PhaseState> phases_;
};

} // namespace

const char* OutcomeWord(BoardResult::Outcome outcome)
{
    switch (outcome) {
    case BoardResult::Outcome::Ok:
        return "ok";
    case BoardResult::Outcome::Stopped:
        return "stopped";
    case BoardResult::Outcome::Failed:
        break;
    }
    return "failed";
}

std::unique_ptr<BoardConsole> MakePrefixedConsole(std::ostream& out, std::ostream& err,
                                                  std::vector<BoardLabel> boards)
{
    return std::make_unique<PrefixedConsole>(out, err, std::move(boards));
}

std::unique_ptr<BoardConsole> MakeTerminalConsole(std::ostream& out, std::vector<BoardLabel> boards)
{
    return std::make_unique<TerminalConsole>(out, std::move(boards));
}

std::unique_ptr<BoardConsole> MakeJsonConsole(std::ostream& out, std::vector<BoardLabel> boards)
{
    return std::make_unique<JsonConsole>(out, std::move(boards));
}

void WriteSummaryTable(std::ostream& out, const std::vector<BoardLabel>& boards,
                       const std::vector<BoardResult>& results)
{
    std::size_t portWidth = 4, partWidth = 4;
    for (std::size_t board = 0; board < results.size(); ++board) {
        portWidth = std::max(portWidth, boards[board].port.size());
        partWidth = std::max(partWidth, results[board].part.size());
    }
    const auto cell = [](const std::string& text, std::size_t width) {
        return text + std::string(width - text.size() + 2, ' ');
    };
    out << cell("Port", portWidth) << cell("Part", partWidth) << cell("Result", 7) << cell("Time", 7)
        << "Flash\n";
    for (std::size_t board = 0; board < results.size(); ++board) {
        const BoardResult& result = results[board];
        out << cell(boards[board].port, portWidth) << cell(result.part.empty() ? "-" : result.part, partWidth)
            << cell(OutcomeWord(result.outcome), 7) << cell(Duration(result.seconds), 7)
            << FlashHoldsWord(result.command.flash);
        if (!result.command.message.empty())
            out << "  " << result.command.message;
        out << '\n';
    }
    out.flush();
}

BoardStreamBuf::BoardStreamBuf(BoardConsole& console, std::size_t board, BoardStream stream)
    : console_(console), board_(board), stream_(stream)
{
}

BoardStreamBuf::~BoardStreamBuf()
{
    // Delivers a last line that had no line end. A half-drawn bar is dropped. The console is held
    // by reference, so it must still exist at this point.
    if (!pending_.empty() && !drawing_)
        console_.Line(board_, stream_, pending_);
}

BoardStreamBuf::int_type BoardStreamBuf::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    if (ch == '\n') {
        const std::string line = std::move(pending_);
        pending_.clear();
        drawing_ = false;
        console_.Line(board_, stream_, line);
    } else if (ch == '\r') {
        pending_.clear();
        drawing_ = true;
    } else {
        pending_ += ch;
        const std::string erase = kEraseToLineEnd;
        if (pending_.size() >= erase.size() &&
            pending_.compare(pending_.size() - erase.size(), erase.size(), erase) == 0)
            pending_.erase(pending_.size() - erase.size());
    }
    return c;
}

int BoardStreamBuf::sync()
{
    // Only a bar is passed on at a flush; an unfinished ordinary line waits for its line end.
    // pending_ is kept, as more of the same drawing may follow.
    if (drawing_ && !pending_.empty())
        console_.Redraw(board_, pending_);
    return 0;
}

} // namespace vetra::cli
