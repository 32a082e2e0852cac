// Intel HEX, the text form of PROM files (.mcs, .hex): lines
// ":LLAAAATT<data>CC", LL data bytes at the 16-bit address AAAA, record type
// TT, and a checksum CC that makes the line's bytes sum to 0 mod 256.
//
// Reading takes the types 00 (data), 01 (end of file), 02 (extended segment
// address: base = value x 16), 04 (extended linear address: the upper 16
// address bits) and ignores 03 and 05 (start addresses, nothing for a flash).
// Every line is checked; the first fault ends the read, named with its line.
// Data records become sections: runs of bytes with no gap, in address order.
//
// Writing gives 16 data bytes a line and a type 04 record wherever the upper
// address bits change, as the FPGA vendor's PROM tools write them.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace vetra::cli {

struct HexSection
{
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
};

struct HexProblem
{
    std::size_t line = 0;  // 1-based; the last line for a missing end record
    std::string what;      // "checksum is 0x12, the line's bytes want 0x34", ...
};

// Reads text in Intel HEX into sections (ascending, apart). limit: no data
// byte may lie at or past it (the flash's size). False with problem: a line
// that is no record, a bad checksum or length, an unknown type, two records
// that share an address, data at or past limit, no end record, no data.
bool ReadIntelHex(std::istream& in, std::uint64_t limit, std::vector<HexSection>& sections,
                  HexProblem& problem);

// Whether text starts as Intel HEX does: a ':' (after blanks) followed by hex digits.
bool LooksLikeIntelHex(const char* text, std::size_t length);
// Whether text is hex digits and line ends only, with no ':' records: the
// data-only .hex some PROM tools write (no addresses, not Intel HEX).
bool LooksLikeDataOnlyHex(const char* text, std::size_t length);

// Writes length bytes meant for flash address `address` as Intel HEX, with
// the end record.
void WriteIntelHex(std::ostream& out, const std::uint8_t* data, std::size_t length, std::uint32_t address);

} // namespace vetra::cli
