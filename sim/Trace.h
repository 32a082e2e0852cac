// The record of served requests: kept in memory (the latest `limit` entries)
// and, when a file is named, written there one line per request:
//
//   <index> <request hex> <reply hex, or - for none> [<event>; <event>; ...]
//
// e.g. "12 7e0701...00 7e00070000 select; exec 9f addr=000000 len=3".
#pragma once

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "sim/BoardSim.h"

namespace vetra::sim {

class Trace
{
public:
    Trace(std::size_t limit, const std::string& file);  // throws std::runtime_error
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    bool Wanted() const { return limit_ > 0 || file_; }  // is anything recorded at all?
    void Record(TraceEntry entry);
    std::vector<TraceEntry> Entries() const { return {entries_.begin(), entries_.end()}; }
    void Clear() { entries_.clear(); }
    void Flush();  // push buffered lines to the file

    static std::string Line(const TraceEntry& entry);

private:
    std::size_t limit_;
    std::deque<TraceEntry> entries_;
    std::FILE* file_ = nullptr;
    bool dirty_ = false;
};

} // namespace vetra::sim
