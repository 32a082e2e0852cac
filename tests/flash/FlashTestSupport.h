// Shared pieces of the flash tests: a configurator that records its
// callbacks, a simulated board with an open port to it, and a compact
// notation for the board commands in the simulator's trace.
//
// Command notation (one word per request, port 1 implied):
//   OPEN        SPIOpen
//   D<p>=<d>    SPISetIODirection pin p, direction d
//   V<p>=<l>    SPISetIOValue pin p, level l
//   B<xx>       SPIWriteByte of byte xx
//   W:<hex>     SPIWrite of up to three bytes, shown in full
//   W<n>        SPIWrite of n > 3 bytes
//   R<n>        SPIRead of n bytes
// so a chip reselect reads "D2=0 V2=1 D2=0 V2=0" and a release "D2=0 V2=1".
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/spartanConfig.h"
#include "flash/FlashChips.h"
#include "support/SimulatedBoard.h"

namespace vetra::test {

// Chip identifications as the simulator takes them.
using ChipId = std::array<std::uint8_t, 3>;
constexpr ChipId kChip128K{0x20, 0x40, 0x11};    // type 1
constexpr ChipId kChipBuf256K{0x1F, 0x23, 0x00}; // type 2, 256-byte pages
constexpr ChipId kChipBuf2M{0x1F, 0x26, 0x00};   // type 2, 512-byte pages
constexpr ChipId kChip2M{0x20, 0x20, 0x15};      // type 3

inline std::string ChipName(const ChipId& id)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X%02X%02X", id[0], id[1], id[2]);
    return text;
}

// Command sequences in that notation.
inline const std::string kReselect = "D2=0 V2=1 D2=0 V2=0";
inline const std::string kRelease = "D2=0 V2=1";
inline const std::string kWriteEnable = kReselect + " B06 " + kRelease;
inline const std::string kSerialStatusRead = kReselect + " B05 R1 " + kRelease;
inline const std::string kBufferStatusRead = kReselect + " BD7 R1 " + kRelease;
// A run's start (FPGA held, SPI master on, identification) and its end (lines released).
inline const std::string kRunStart = "D4=0 V4=0 OPEN " + kReselect + " B9F R3 " + kRelease;
inline const std::string kRunEnd = "D2=1 D0=1 D1=1 D3=1";

// Records every callback as one word or line:
//   "log <text>", "range <n>", "progress <n>", "yield", "clear".
// With a board to watch, each call is also stamped with the number of
// requests the board had served when it came (servedAt, parallel to calls):
// the callback came between request servedAt and the next one.
class RecordingConfig : public spartanConfig
{
public:
    void ClearLog() override { Record("clear"); }
    void Log(const wxString& text) override { Record("log " + text.ToStdString()); }
    void SetProgress(std::int32_t value) override { Record("progress " + std::to_string(value)); }
    void SetProgressRange(std::int32_t range) override { Record("range " + std::to_string(range)); }
    void YieldToUi() override { Record("yield"); }

    void Clear()
    {
        calls.clear();
        servedAt.clear();
    }

    std::vector<std::string> calls;
    std::vector<std::uint64_t> servedAt;
    const sim::BoardSim* board = nullptr;

private:
    void Record(std::string call)
    {
        calls.push_back(std::move(call));
        servedAt.push_back(board ? board->RequestsServed() : 0);
    }
};

// The callbacks with each run of identical "progress <n>", "yield" pairs
// (one pair per status poll) shown once.
inline std::vector<std::string> CollapsePolls(const std::vector<std::string>& calls)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const bool pair = i + 1 < calls.size() && calls[i].rfind("progress ", 0) == 0 && calls[i + 1] == "yield";
        if (pair && out.size() >= 2 && out[out.size() - 2] == calls[i] && out.back() == "yield") {
            ++i;
            continue;
        }
        out.push_back(calls[i]);
    }
    return out;
}

inline std::size_t CountOf(const std::vector<std::string>& words, const std::string& word)
{
    std::size_t n = 0;
    for (const auto& w : words)
        n += w == word;
    return n;
}

// One request in the notation above.
inline std::string DescribeRequest(const std::vector<std::uint8_t>& request)
{
    if (request.size() < 6)
        return "?";
    char text[32];
    const unsigned arg1 = request[3], arg2 = request[4];
    switch (request[1]) {
    case 0x00: return "OPEN";
    case 0x08: std::snprintf(text, sizeof text, "D%u=%u", arg1, arg2); return text;
    case 0x09: std::snprintf(text, sizeof text, "V%u=%u", arg1, arg2); return text;
    case 0x07: std::snprintf(text, sizeof text, "B%02X", arg1); return text;
    case 0x02: std::snprintf(text, sizeof text, "R%u", arg1); return text;
    case 0x03:
        if (arg1 > 3) {
            std::snprintf(text, sizeof text, "W%u", arg1);
            return text;
        } else {
            std::string word = "W:";
            for (unsigned i = 0; i < arg1 && 6 + i < request.size(); ++i) {
                std::snprintf(text, sizeof text, "%02X", request[6 + i]);
                word += text;
            }
            return word;
        }
    default: std::snprintf(text, sizeof text, "?%02X", request[1]); return text;
    }
}

inline std::vector<std::string> Commands(const std::vector<sim::TraceEntry>& trace)
{
    std::vector<std::string> out;
    out.reserve(trace.size());
    for (const auto& entry : trace)
        out.push_back(DescribeRequest(entry.request));
    return out;
}

// The last n requests with their replies and events, for failure messages.
inline std::string DescribeTail(const std::vector<sim::TraceEntry>& trace, std::size_t n = 6)
{
    std::string out;
    for (std::size_t i = trace.size() > n ? trace.size() - n : 0; i < trace.size(); ++i) {
        const auto& entry = trace[i];
        out += "\n  #" + std::to_string(entry.index) + " " + DescribeRequest(entry.request) + " reply";
        char hex[4];
        for (std::uint8_t byte : entry.reply) {
            std::snprintf(hex, sizeof hex, " %02X", byte);
            out += hex;
        }
        for (const auto& event : entry.events)
            out += " [" + event + "]";
    }
    return out;
}

// words[from, from + count) joined by spaces (clipped at the end).
inline std::string Join(const std::vector<std::string>& words, std::size_t from = 0,
                        std::size_t count = std::string::npos)
{
    std::string out;
    for (std::size_t i = from; i < words.size() && i - from < count; ++i) {
        if (!out.empty())
            out += ' ';
        out += words[i];
    }
    return out;
}

// The words of a space-separated sequence.
inline std::vector<std::string> Words(const std::string& sequence)
{
    std::vector<std::string> out;
    std::string::size_type start = 0;
    while (start <= sequence.size()) {
        const auto end = sequence.find(' ', start);
        out.push_back(sequence.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

// The last words of `words`, as many as `sequence` has, joined.
inline std::string Tail(const std::vector<std::string>& words, const std::string& sequence)
{
    const std::size_t n = Words(sequence).size();
    return Join(words, words.size() >= n ? words.size() - n : 0);
}

// The first words of `words`, as many as `sequence` has, joined.
inline std::string Head(const std::vector<std::string>& words, const std::string& sequence)
{
    return Join(words, 0, Words(sequence).size());
}

// Index of the first occurrence of the space-separated sequence, or npos.
inline std::size_t Find(const std::vector<std::string>& words, const std::string& sequence,
                        std::size_t from = 0)
{
    const std::vector<std::string> needle = Words(sequence);
    for (std::size_t i = from; i + needle.size() <= words.size(); ++i) {
        if (std::equal(needle.begin(), needle.end(), words.begin() + std::ptrdiff_t(i)))
            return i;
    }
    return std::string::npos;
}

// A flash command the chip executed, from the trace event
// "exec <op> addr=<hex6> len=<n>".
struct Executed
{
    std::string op;  // two lower-case hex digits
    std::uint32_t address;
    long length;
};

// The executed commands with one of these opcodes ("02 83", "d8 50"), in order.
inline std::vector<Executed> ExecutedOps(const std::vector<sim::TraceEntry>& trace, const std::string& ops)
{
    std::vector<Executed> out;
    for (const auto& entry : trace) {
        for (const auto& event : entry.events) {
            char op[8] = {};
            unsigned address = 0;
            long length = 0;
            if (std::sscanf(event.c_str(), "exec %7s addr=%x len=%ld", op, &address, &length) < 2)
                continue;
            std::string name = op;
            for (auto& ch : name)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            if (ops.find(name) != std::string::npos)
                out.push_back({name, address, length});
        }
    }
    return out;
}

inline std::vector<std::uint32_t> Addresses(const std::vector<Executed>& executed)
{
    std::vector<std::uint32_t> out;
    for (const auto& e : executed)
        out.push_back(e.address);
    return out;
}

// start, start + step, ... (count values).
inline std::vector<std::uint32_t> Steps(std::uint32_t start, std::uint32_t step, std::size_t count)
{
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(start + std::uint32_t(i) * step);
    return out;
}

// Bytes of a deterministic, non-repeating-looking image.
inline std::vector<std::uint8_t> PatternImage(std::size_t size, std::uint32_t seed = 1)
{
    std::vector<std::uint8_t> image(size);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& byte : image) {
        x = x * 1103515245u + 12345u;
        byte = std::uint8_t(x >> 16);
    }
    return image;
}

inline std::vector<std::uint8_t> ReadTestFile(const std::string& name)
{
    std::ifstream in(std::string(VETRA_TESTDATA_DIR) + "/" + name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A simulated board and a configurator with the port open to it.
struct BoardAndConfig
{
    explicit BoardAndConfig(sim::Options options) : board(std::move(options))
    {
        config.board = &board.Sim();
        const std::uint32_t status = config.OpenPort(board.Com());
        EXPECT_EQ(status, 0u) << "OpenPort";
    }
    ~BoardAndConfig() { config.ClosePort(); }

    // Puts the image into the configurator, as LoadFile would.
    void SetImage(const std::vector<std::uint8_t>& image)
    {
        std::copy(image.begin(), image.end(), config.m_imageBuffer);
        config.m_imageSize = std::uint32_t(image.size());
    }

    // Holds the FPGA and opens the SPI master, as a run does before flash access.
    void PrepareBus()
    {
        ASSERT_EQ(config.SPISetIODirection(1, 4, 0), 0u);
        ASSERT_EQ(config.SPISetIOValue(1, 4, 0), 0u);
        ASSERT_EQ(config.SPIOpen(1), 0u);
    }

    std::vector<std::uint8_t> FlashPrefix(std::size_t size)
    {
        auto content = board.Sim().Flash();
        content.resize(std::min(size, content.size()));
        return content;
    }

    SimulatedBoard board;
    RecordingConfig config;
};

inline sim::Options ChipOptions(const ChipId& id)
{
    sim::Options options;
    options.chipId = id;
    return options;
}

} // namespace vetra::test
