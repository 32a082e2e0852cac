#include "cli/boards/BoardStreamBuf.h"

#include "cli/platform/Console.h"

namespace vetra::cli {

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
