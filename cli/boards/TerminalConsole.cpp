#include "cli/boards/TerminalConsole.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "cli/boards/SummaryTable.h"
#include "cli/output/TextWidth.h"
#include "cli/platform/Console.h"

namespace vetra::cli {

namespace {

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

} // namespace

std::unique_ptr<BoardConsole> MakeTerminalConsole(std::ostream& out, std::vector<BoardLabel> boards)
{
    return std::make_unique<TerminalConsole>(out, std::move(boards));
}

} // namespace vetra::cli
