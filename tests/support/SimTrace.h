// Test support: the simulated board's trace file read back, to find in a
// clean run the request of a chosen phase and spoil that one request in the
// next run. One line per request:
//   <index> <request hex> <reply hex, or - for none> [<event>; <event>; ...]
// The flash command a request belongs to is known by the opcode that
// follows a select.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vetra::test {

struct TracedRequest
{
    std::size_t index;  // 1-based, as --fault KIND@N counts
    std::string request;  // hex
    std::string reply;    // hex, or "-"
    std::vector<std::string> events;

    std::uint8_t Byte(std::size_t i) const
    {
        return static_cast<std::uint8_t>(std::stoul(request.substr(2 * i, 2), nullptr, 16));
    }
    std::uint8_t Command() const { return Byte(1); }  // the board command
    bool Has(const std::string& event) const
    {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
};

inline std::vector<TracedRequest> ReadSimTrace(const std::string& traceFile)
{
    std::vector<TracedRequest> requests;
    std::ifstream in(traceFile);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        TracedRequest r{};
        std::string index, events;
        fields >> index >> r.request >> r.reply;
        std::getline(fields, events);
        r.index = std::stoul(index);
        for (std::size_t from = events.empty() ? std::string::npos : 1; from != std::string::npos;) {
            const std::size_t semicolon = events.find("; ", from);
            r.events.push_back(events.substr(from, semicolon == std::string::npos ? semicolon : semicolon - from));
            from = semicolon == std::string::npos ? semicolon : semicolon + 2;
        }
        requests.push_back(std::move(r));
    }
    return requests;
}

// The board commands a request may carry.
constexpr std::uint8_t kBoardSpiOpen = 0x00;
constexpr std::uint8_t kBoardSpiRead = 0x02;
constexpr std::uint8_t kBoardSpiWrite = 0x03;
constexpr std::uint8_t kBoardSpiWriteByte = 0x07;

// The request number of the first request carrying board command `code`.
inline std::optional<std::size_t> FirstBoardCommand(const std::vector<TracedRequest>& requests, std::uint8_t code)
{
    for (const TracedRequest& r : requests) {
        if (r.Command() == code)
            return r.index;
    }
    return std::nullopt;
}

// One flash command in the trace: the request that carried its opcode, its
// reads (SPIRead) and its other writes.
struct FlashCommand
{
    std::uint8_t opcode;
    std::size_t first;
    std::vector<std::size_t> reads;
    std::vector<std::size_t> writes;
};

// A command starts with the first byte sent after a select: the argument of
// an SPIWriteByte or the first payload byte of an SPIWrite.
inline std::vector<FlashCommand> FlashCommands(const std::vector<TracedRequest>& requests)
{
    std::vector<FlashCommand> commands;
    bool selected = false, open = false;
    for (const TracedRequest& r : requests) {
        if (r.Has("select")) {
            selected = true;
            open = false;
        }
        const std::uint8_t code = r.Command();
        if (selected && !open) {
            if (code == kBoardSpiWriteByte || (code == kBoardSpiWrite && r.Byte(3) > 0)) {
                commands.push_back({code == kBoardSpiWriteByte ? r.Byte(3) : r.Byte(6), r.index, {}, {}});
                open = true;
            }
        } else if (open) {
            if (code == kBoardSpiRead)
                commands.back().reads.push_back(r.index);
            else if (code == kBoardSpiWrite || code == kBoardSpiWriteByte)
                commands.back().writes.push_back(r.index);
        }
        if (r.Has("deselect"))
            selected = open = false;
    }
    return commands;
}

inline std::vector<FlashCommand> FlashCommands(const std::string& traceFile)
{
    return FlashCommands(ReadSimTrace(traceFile));
}

using FlashCommandList = std::vector<FlashCommand>;

// Index into commands of the (skip + 1)-th with opcode op at or after `from`.
inline std::optional<std::size_t> FirstWith(const FlashCommandList& c, std::uint8_t op, std::size_t from = 0,
                                            int skip = 0)
{
    for (std::size_t i = from; i < c.size(); ++i) {
        if (c[i].opcode == op && skip-- == 0)
            return i;
    }
    return std::nullopt;
}

inline std::optional<std::size_t> LastWith(const FlashCommandList& c, std::uint8_t op)
{
    for (std::size_t i = c.size(); i-- > 0;) {
        if (c[i].opcode == op)
            return i;
    }
    return std::nullopt;
}

// Request numbers within a command found above (nothing when it was not).
inline std::optional<std::size_t> OpcodeRequest(const FlashCommandList& c, std::optional<std::size_t> i)
{
    return i ? std::optional<std::size_t>(c[*i].first) : std::nullopt;
}

inline std::optional<std::size_t> NthRead(const FlashCommandList& c, std::optional<std::size_t> i, std::size_t n)
{
    if (!i || c[*i].reads.size() <= n)
        return std::nullopt;
    return c[*i].reads[n];
}

inline std::optional<std::size_t> MiddleRead(const FlashCommandList& c, std::optional<std::size_t> i)
{
    return i ? NthRead(c, i, c[*i].reads.size() / 2) : std::nullopt;
}

inline std::optional<std::size_t> MiddleWrite(const FlashCommandList& c, std::optional<std::size_t> i)
{
    if (!i || c[*i].writes.empty())
        return std::nullopt;
    return c[*i].writes[c[*i].writes.size() / 2];
}

} // namespace vetra::test
