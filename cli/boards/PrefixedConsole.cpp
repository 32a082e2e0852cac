#include "cli/boards/PrefixedConsole.h"

#include <mutex>

#include "cli/boards/SummaryTable.h"
#include "cli/output/Outcome.h"

namespace vetra::cli {

namespace {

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

} // namespace

std::unique_ptr<BoardConsole> MakePrefixedConsole(std::ostream& out, std::ostream& err,
                                                  std::vector<BoardLabel> boards)
{
    return std::make_unique<PrefixedConsole>(out, err, std::move(boards));
}

} // namespace vetra::cli
