#include "sim/Trace.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vetra::sim {

namespace {
void AppendHex(std::string& s, const std::vector<std::uint8_t>& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    for (std::uint8_t b : bytes) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
}
} // namespace

Trace::Trace(std::size_t limit, const std::string& file) : limit_(limit)
{
    if (file.empty())
        return;
    file_ = std::fopen(file.c_str(), "we");
    if (!file_)
        throw std::runtime_error("trace: cannot open " + file + ": " + std::strerror(errno));
}

Trace::~Trace()
{
    if (file_)
        std::fclose(file_);
}

std::string Trace::Line(const TraceEntry& entry)
{
    std::string s = std::to_string(entry.index);
    s += ' ';
    AppendHex(s, entry.request);
    s += ' ';
    if (entry.reply.empty())
        s += '-';
    else
        AppendHex(s, entry.reply);
    for (std::size_t i = 0; i < entry.events.size(); ++i) {
        s += i == 0 ? " " : "; ";
        s += entry.events[i];
    }
    return s;
}

void Trace::Record(TraceEntry entry)
{
    if (file_) {
        const std::string text = Line(entry);
        std::fwrite(text.data(), 1, text.size(), file_);
        std::fputc('\n', file_);
        dirty_ = true;
    }
    if (limit_ == 0)
        return;
    if (entries_.size() == limit_)
        entries_.pop_front();
    entries_.push_back(std::move(entry));
}

void Trace::Flush()
{
    if (file_ && dirty_) {
        std::fflush(file_);
        dirty_ = false;
    }
}

} // namespace vetra::sim
