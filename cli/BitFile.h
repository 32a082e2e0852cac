// Configuration files with a .bit header.
//
// Layout: a 2-byte length and that many bytes of preamble, the 2-byte value 1,
// then keyed fields. Keys 'a' to 'd' carry a 2-byte big-endian length and a
// zero-terminated text (design name, part, date, time); key 'e' carries a
// 4-byte big-endian length followed by the raw bitstream, which is what the
// flash must hold. The FPGA looks for its sync word only near the start of the
// flash, so the header has to be stripped before programming.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

namespace vetra::cli {

struct BitHeader
{
    std::string designName;     // field a
    std::string part;           // field b
    std::string date;           // field c
    std::string time;           // field d
    std::uint64_t dataOffset = 0;  // where the raw bitstream (field e) starts in the file
    std::uint32_t dataLength = 0;  // length of the raw bitstream
};

// Reads the header from the start of in, whose total size is fileSize.
// On success fills header and returns true; otherwise error says what is wrong
// (in words, without the file name). Reads no further than the start of field e.
bool ParseBitHeader(std::istream& in, std::uint64_t fileSize, BitHeader& header,
                    std::string& error);

// True when path ends in ".bit" (any letter case).
bool HasBitExtension(const std::string& path);

// Offset of the first sync word AA 99 55 66 within the first `limit` bytes of
// data, or -1 when there is none.
long FindSyncWord(const std::uint8_t* data, std::uint32_t size, std::uint32_t limit = 4096);

} // namespace vetra::cli
