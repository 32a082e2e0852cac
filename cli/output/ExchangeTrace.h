// vetra-flash --trace FILE (or -): every exchange with the board, one line each,
// for a report about a board that misbehaves:
//
//   # vetra-flash 1.0.0 trace, started 2026-12-16 04:59:53 UTC
//   04:59:53.120345 <request hex> <reply hex>[ status <n>]
//
// The time of day (UTC, microseconds) is when the exchange ended; the request
// and reply are every byte sent and every byte that came back ("-" when none
// did; a status other than 0 is appended). The file is flushed after every line, so it is
// complete up to the last exchange even when the program is killed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vetra::cli {

class ExchangeTrace
{
public:
    ExchangeTrace() = default;
    ~ExchangeTrace();
    ExchangeTrace(const ExchangeTrace&) = delete;
    ExchangeTrace& operator=(const ExchangeTrace&) = delete;

    // Creates path ("-": standard output, between the tool's own lines) and
    // writes the header; false with error in words when it cannot (either).
    bool Open(const std::string& path, const std::string& version, std::string& error);

    // A line that cannot be written ends the trace, with a warning on
    // standard error.
    void Record(const std::uint8_t* request, std::uint8_t requestLength, const std::uint8_t* reply,
                std::uint8_t replyLength, std::uint32_t status);

private:
    std::FILE* file_ = nullptr;
    bool ownsFile_ = false;  // false for standard output
    std::string path_;
    bool lost_ = false;      // a line could not be written: the trace has stopped
};

} // namespace vetra::cli
