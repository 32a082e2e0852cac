#include "cli/boards/SummaryTable.h"

#include <algorithm>

#include "cli/output/TextWidth.h"

namespace vetra::cli {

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

} // namespace vetra::cli
