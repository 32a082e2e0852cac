/*
 * Turns Intel HEX text into address-ordered runs of bytes and back, and tells from a piece of text
 * which kind of hex it holds. When reading, RecordBytes checks a record by itself (digits, length,
 * checksum), and ReadIntelHex then applies its type, address base, flash limit and overlap with
 * earlier records. Data stays in maps, one entry per record, until the whole text has passed, and
 * only then is joined into sections, so a failed read leaves sections empty. Writing goes straight
 * from the caller's bytes to the stream.
 */
#include "cli/images/IntelHex.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <map>

namespace vetra::cli {

namespace {

constexpr std::uint8_t kData = 0x00;
constexpr std::uint8_t kEnd = 0x01;
constexpr std::uint8_t kSegment = 0x02;
constexpr std::uint8_t kStartSegment = 0x03;
constexpr std::uint8_t kLinear = 0x04;
constexpr std::uint8_t kStartLinear = 0x05;
constexpr std::size_t kBytesPerLine = 16;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The digits argument is a minimum width: 0x5 with 2 digits gives "0x05", while a longer value is
// printed in full. The longest result, 16 digits with the prefix, fits the buffer.
std::string Hex(std::uint64_t value, int digits)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// A record's bytes from its text after the ':'; false with what when they are no record.
bool RecordBytes(const std::string& text, std::vector<std::uint8_t>& bytes, std::string& what)
{
    if (text.size() % 2 != 0) {
        what = "an odd number of hex digits";
        return false;
    }
    bytes.clear();
    for (std::size_t at = 0; at < text.size(); at += 2) {
        const int high = HexDigit(text[at]), low = HexDigit(text[at + 1]);
        if (high < 0 || low < 0) {
            what = std::string("'") + (high < 0 ? text[at] : text[at + 1]) + "' is not a hex digit";
            return false;
        }
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    // Five is the smallest record: count, two address bytes, type and checksum. This test also
    // guarantees that bytes[0] exists for the length check that follows.
    if (bytes.size() < 5) {
        what = "too short for a record (" + std::to_string(bytes.size()) + " bytes, at least 5)";
        return false;
    }
    if (bytes.size() != bytes[0] + 5u) {
        what = "its byte count says " + std::to_string(bytes[0]) + " data bytes, the line holds " +
               std::to_string(bytes.size() - 5);
        return false;
    }
    std::uint8_t sum = 0;
    for (std::size_t at = 0; at + 1 < bytes.size(); ++at)
        sum = static_cast<std::uint8_t>(sum + bytes[at]);
    // The checksum brings the sum of all bytes to 0 mod 256. For ":00000001FF" the bytes before it
    // add up to 1, so 0x100 - 1 = 0xFF is wanted. A sum of 0 gives 0x100, which the cast turns
    // into 0.
    const auto want = static_cast<std::uint8_t>(0x100 - sum);
    if (bytes.back() != want) {
        what = "checksum " + Hex(bytes.back(), 2) + " where the line's bytes want " + Hex(want, 2);
        return false;
    }
    return true;
}

// What the overlap check needs to know of an earlier data record: the address just past its last
// byte, and the line to name in the message. Its first address is the key in the map.
struct Record
{
    std::uint64_t end;
    std::size_t line;
};

} // namespace

bool ReadIntelHex(std::istream& in, std::uint64_t limit, std::vector<HexSection>& sections,
                  HexProblem& problem)
{
    sections.clear();
    std::map<std::uint64_t, Record> records;  // first address -> end, line
    std::map<std::uint64_t, std::vector<std::uint8_t>> data;
    std::uint64_t base = 0;
    std::size_t number = 0;
    bool ended = false;
    std::string line;
    std::vector<std::uint8_t> bytes;
    // Always returns false, so a caller can record the problem and leave in one statement. It
    // captures number by reference and thus names the line being read at that moment.
    const auto fail = [&](std::string what) {
        problem = {number, std::move(what)};
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        // Also takes off the '\r' of files with Windows line ends, which would otherwise be
        // refused as a character that is no hex digit.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos)
            continue;
        // Blank lines have been skipped already, so they may follow the end record; anything else
        // there is refused.
        if (ended)
            return fail("a record after the end-of-file record");
        if (line[start] != ':')
            return fail("it does not start with ':'");
        std::string what;
        if (!RecordBytes(line.substr(start + 1), bytes, what))
            return fail(what);
        const std::uint8_t count = bytes[0];
        const std::uint32_t offset = std::uint32_t(bytes[1]) << 8 | bytes[2];
        const std::uint8_t type = bytes[3];
        const std::uint8_t* payload = bytes.data() + 4;
        const auto wants = [&](std::uint8_t n, const char* name) {
            if (count == n)
                return true;
            problem = {number, std::string("a ") + name + " record with " + std::to_string(count) +
                                   " data bytes (it has " + std::to_string(n) + ")"};
            return false;
        };
        switch (type) {
        case kData: {
            if (count == 0)
                break;
            const std::uint64_t first = base + offset;
            const std::uint64_t end = first + count;
            if (end > limit)
                return fail("data at " + Hex(first, 6) + ".." + Hex(end - 1, 6) + ", past the end of the flash (" +
                            std::to_string(limit) + " bytes)");
            // The accepted records do not overlap, so only the two neighbours of the new one can
            // clash with it. upper_bound gives the next record that starts after first; the one
            // before it may start at first itself, which is how a repeated address is caught.
            auto after = records.upper_bound(first);
            const auto clash = [&](const std::map<std::uint64_t, Record>::iterator& other) {
                return fail("its bytes at " + Hex(std::max(first, other->first), 6) +
                            " overlap those of line " + std::to_string(other->second.line));
            };
            if (after != records.begin() && std::prev(after)->second.end > first)
                return clash(std::prev(after));
            if (after != records.end() && after->first < end)
                return clash(after);
            records.emplace(first, Record{end, number});
            data.emplace(first, std::vector<std::uint8_t>(payload, payload + count));
            break;
        }
        case kEnd:
            if (!wants(0, "end-of-file"))
                return false;
            ended = true;
            break;
        case kSegment:
            if (!wants(2, "extended segment address"))
                return false;
            // The value counts in units of 16 bytes: 0x1000 gives base 0x10000. The base stays in
            // force for all data records until another address record replaces it.
            base = (std::uint64_t(payload[0]) << 8 | payload[1]) << 4;
            break;
        case kLinear:
            if (!wants(2, "extended linear address"))
                return false;
            base = (std::uint64_t(payload[0]) << 8 | payload[1]) << 16;
            break;
        case kStartSegment:
        case kStartLinear:
            if (!wants(4, type == kStartSegment ? "start segment address" : "start linear address"))
                return false;
            break;
        default:
            return fail("record type " + Hex(type, 2) + " is not Intel HEX (00 to 05)");
        }
    }
    if (!ended)
        return fail(number == 0 ? "the file is empty" : "no end-of-file record (:00000001FF)");
    if (data.empty())
        return fail("there are no data records: nothing to write");
    // The map yields records by address whatever their order in the file. Two 16-byte records at
    // 0x00 and 0x10 become one section of 32 bytes; a third at 0x40 leaves a gap and starts a new
    // one.
    for (auto& [first, run] : data) {
        if (!sections.empty() && sections.back().address + sections.back().bytes.size() == first) {
            auto& into = sections.back().bytes;
            into.insert(into.end(), run.begin(), run.end());
        } else {
            // The cast loses nothing: the highest base 0xFFFF0000 plus the highest offset 0xFFFF
            // is 0xFFFFFFFF. The bytes can be moved out because the map is dropped on return.
            sections.push_back({static_cast<std::uint32_t>(first), std::move(run)});
        }
    }
    return true;
}

bool LooksLikeIntelHex(const char* text, std::size_t length)
{
    std::size_t at = 0;
    while (at < length && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    if (at + 3 > length || text[at] != ':')
        return false;
    return HexDigit(text[at + 1]) >= 0 && HexDigit(text[at + 2]) >= 0;
}

bool LooksLikeDataOnlyHex(const char* text, std::size_t length)
{
    std::size_t digits = 0;
    for (std::size_t at = 0; at < length; ++at) {
        const char c = text[at];
        if (HexDigit(c) >= 0)
            ++digits;
        else if (c != '\r' && c != '\n' && c != ' ' && c != '\t')
            return false;
    }
    // A minimum of eight digits keeps an empty text, or one with blanks only, from passing.
    return digits >= 8;
}

void WriteIntelHex(std::ostream& out, const std::uint8_t* data, std::size_t length, std::uint32_t address)
{
    const auto record = [&out](std::uint8_t type, std::uint16_t offset, const std::uint8_t* bytes, std::size_t n) {
        char text[16];
        std::uint8_t sum = static_cast<std::uint8_t>(n + (offset >> 8) + (offset & 0xFF) + type);
        std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(n), offset, type);
        out << text;
        for (std::size_t k = 0; k < n; ++k) {
            std::snprintf(text, sizeof text, "%02X", bytes[k]);
            out << text;
            sum = static_cast<std::uint8_t>(sum + bytes[k]);
        }
        std::snprintf(text, sizeof text, "%02X", static_cast<std::uint8_t>(0x100 - sum));
        out << text << '\n';
    };
    // A value no address can have, so the first data line is always preceded by a type 04 record,
    // even when the upper bits are 0.
    std::uint64_t upper = ~std::uint64_t{0};
    std::uint64_t at = address;
    // Kept in 64 bits so that data ending at the very top of the 32-bit address space does not
    // wrap to 0 and end the loop before it starts.
    const std::uint64_t end = std::uint64_t(address) + length;
    while (at < end) {
        if ((at >> 16) != upper) {
            upper = at >> 16;
            const std::uint8_t value[2] = {std::uint8_t(upper >> 8), std::uint8_t(upper)};
            record(kLinear, 0, value, 2);
        }
        // A line never crosses into the next 64 KiB: its address has 16 bits.
        const std::uint64_t segmentEnd = (upper + 1) << 16;
        // Writing 16 bytes at 0xFFF8 gives a line of 8 up to the 64 KiB border, then
        // ":020000040001F9", then a line with the other 8 at offset 0.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({kBytesPerLine, end - at, segmentEnd - at}));
        record(kData, static_cast<std::uint16_t>(at & 0xFFFF), data + (at - address), n);
        at += n;
    }
    record(kEnd, 0, nullptr, 0);
}

} // namespace vetra::cli
