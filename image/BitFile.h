// Configuration files with a .bit header.
//
// Layout: a 2-byte length and that many bytes of preamble, the 2-byte value 1,
// then keyed fields. Keys 'a' to 'd' carry a 2-byte big-endian length and a
// zero-terminated text (design name, part, date, time); key 'e' carries a
// 4-byte big-endian length followed by the raw bitstream, which is what the
// flash must hold. The FPGA looks for its sync word only near the start of the
// flash, so the header has to be stripped before programming.
//
// Both front ends use these: vetra-flash when it loads a file, the dialog on
// the file its LoadFile has read into the image buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

namespace vetra {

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
// The same on a file already in memory.
bool ParseBitHeader(const std::uint8_t* data, std::uint64_t size, BitHeader& header,
                    std::string& error);

// True when data starts with the preamble every .bit file starts with (its
// length 9, nine bytes, the value 1): how a .bit file is known by its content.
bool StartsWithBitPreamble(const std::uint8_t* data, std::size_t size);

// True when path ends in ".bit" (any letter case).
bool HasBitExtension(const std::string& path);

// How far into the image the sync word is looked for.
constexpr std::uint32_t kSyncWordSearch = 4096;
// The FPGA in master SPI mode looks for its sync word within the first 512
// clocks from the flash: the word must start within its first this many bytes.
constexpr long kSyncWordReach = 64;

// True when a sync word at this offset from address 0 (-1: none) is one the
// FPGA finds.
inline bool SyncWordInReach(long offset)
{
    return offset >= 0 && offset < kSyncWordReach;
}

// Offset of the first sync word AA 99 55 66 within the first `limit` bytes of
// data, or -1 when there is none.
long FindSyncWord(const std::uint8_t* data, std::uint32_t size, std::uint32_t limit = kSyncWordSearch);

} // namespace vetra
