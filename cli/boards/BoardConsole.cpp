#include "cli/boards/BoardConsole.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "cli/session/Commands.h"
#include "cli/platform/Console.h"
#include "cli/output/JsonEvents.h"
#include "cli/output/Messages.h"
#include "cli/output/TextWidth.h"

namespace vetra::cli {

namespace {

constexpr const char* kEraseToLineEnd = "\x1b[K";
constexpr double kJsonProgressInterval = 0.25;  // seconds between progress events of a phase

// "0.8 s", "12.3 s", "2:05"
std::string Duration(double seconds)
{
    char text[32];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else {
        const long total = static_cast<long>(seconds + 0.5);
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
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
        for (const BoardLabel& label : boards_)
            width_ = std::max(width_, label.port.size());
        std::lock_guard<std::mutex> lock(mutex_);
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
        WriteSummaryTable(out_, boards_, results, LineColumns());
    }
    int BarColumns() const override
    {
        return std::max(1, static_cast<int>(LineColumns() + 1 - Indent()));
    }

private:
    // The terminal's width as it is now: asked of the terminal, else $COLUMNS, else 80.
    static int TerminalWidth()
    {
        if (const int columns = TerminalColumns(); columns > 0)
            return columns;
        if (const char* columns = std::getenv("COLUMNS"); columns && std::atoi(columns) > 0)
            return std::atoi(columns);
        return 80;
    }
    // The characters a line may have: the last column is left free, since a
    // line that fills it wraps on some terminals.
    static std::size_t LineColumns() { return static_cast<std::size_t>(std::max(20, TerminalWidth()) - 1); }
    // The port and the space after it.
    std::size_t Indent() const { return width_ + 2; }

    // The port, then text as far as it fits, shortened between words.
    std::string Row(std::size_t board, const std::string& text) const
    {
        std::string row = boards_[board].port;
        row.append(Indent() - row.size(), ' ');
        const std::size_t columns = LineColumns();
        return row + FitWords(text, columns > row.size() ? columns - row.size() : 0);
    }

    void Show(std::size_t board, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string row = Row(board, text);
        if (row == rows_[board])
            return;
        rows_[board] = row;
        const std::size_t up = boards_.size() - board;  // at least 1: the cursor is below the block
        out_ << "\x1b[" << up << "A\r" << row << kEraseToLineEnd << "\x1b[" << up << "B\r";
        out_.flush();
    }

    std::mutex mutex_;
    std::ostream& out_;
    const std::vector<BoardLabel> boards_;
    std::vector<std::string> rows_;
    std::size_t width_ = 0;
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
            state = PhaseState{update.phase, -1.0, update.name};
            WriteLocked(Event("phase", board)
                            .Add("phase", update.name)
                            .Add("total", static_cast<std::int64_t>(update.totalBytes)));
        }
        if (update.final) {
            // Under the name its phase event gave, whatever the display calls it now.
            WriteLocked(Event("phase_end", board)
                            .Add("phase", state.name)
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
        int number = 0;
        double lastSent = -1;  // seconds into the phase of the last progress event
        std::string name;      // as its phase event named it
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
                       const std::vector<BoardResult>& results, std::size_t width)
{
    struct Column
    {
        std::string heading;
        std::vector<std::string> cells;
        std::size_t width = 0;
    };
    std::vector<Column> columns = {{"Port", {}}, {"Part", {}}, {"Result", {}}, {"Time", {}}, {"Flash", {}}};
    bool anyCause = false;
    for (std::size_t board = 0; board < results.size(); ++board) {
        const BoardResult& result = results[board];
        columns[0].cells.push_back(boards[board].port);
        columns[1].cells.push_back(result.part.empty() ? "-" : result.part);
        columns[2].cells.push_back(OutcomeWord(result.outcome));
        columns[3].cells.push_back(Duration(result.seconds));
        columns[4].cells.push_back(FlashHoldsWord(result.command.flash));
        anyCause = anyCause || !result.command.message.empty();
    }
    for (Column& column : columns) {
        column.width = CharacterCount(column.heading);
        for (const std::string& cell : column.cells)
            column.width = std::max(column.width, CharacterCount(cell));
    }
    constexpr std::size_t kGap = 2;  // spaces between columns
    const auto rowWidth = [&columns] {
        std::size_t total = 0;
        for (const Column& column : columns)
            total += column.width + kGap;
        return total - kGap;
    };
    // Cells are never broken: columns go, the least telling first.
    for (const char* heading : {"Time", "Part"}) {
        if (width == 0 || rowWidth() <= width)
            break;
        columns.erase(std::find_if(columns.begin(), columns.end(),
                                   [heading](const Column& column) { return column.heading == heading; }));
    }
    // The cause in a column of its own when that leaves it room for a few
    // words to a line, otherwise below its row.
    constexpr std::size_t kNarrowestCause = 30;
    constexpr std::size_t kCauseIndent = 4;
    const std::size_t causeAt = rowWidth() + kGap;
    const bool causeColumn = width == 0 || causeAt + kNarrowestCause <= width;
    const std::size_t causeWidth = width == 0 ? 0 : causeColumn ? width - causeAt : width - kCauseIndent;

    const auto row = [&](const std::vector<std::string>& cells, const std::string& cause) {
        std::string line;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            line += cells[i];
            if (i + 1 < columns.size() || (causeColumn && !cause.empty()))
                line.append(columns[i].width - CharacterCount(cells[i]) + kGap, ' ');
        }
        if (cause.empty()) {
            out << line << '\n';
            return;
        }
        const std::vector<std::string> lines = WrapWords(cause, causeWidth);
        if (causeColumn) {
            out << line << lines[0] << '\n';
            for (std::size_t i = 1; i < lines.size(); ++i)
                out << std::string(causeAt, ' ') << lines[i] << '\n';
        } else {
            out << line << '\n';
            for (const std::string& text : lines)
                out << std::string(kCauseIndent, ' ') << text << '\n';
        }
    };
    std::vector<std::string> headings;
    for (const Column& column : columns)
        headings.push_back(column.heading);
    row(headings, anyCause && causeColumn ? "Cause" : "");
    for (std::size_t board = 0; board < results.size(); ++board) {
        std::vector<std::string> cells;
        for (const Column& column : columns)
            cells.push_back(column.cells[board]);
        row(cells, results[board].command.message);
    }
    out.flush();
}

BoardStreamBuf::BoardStreamBuf(BoardConsole& console, std::size_t board, BoardStream stream)
    : console_(console), board_(board), stream_(stream)
{
}

BoardStreamBuf::~BoardStreamBuf()
{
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
    if (drawing_ && !pending_.empty())
        console_.Redraw(board_, pending_);
    return 0;
}

} // namespace vetra::cli
