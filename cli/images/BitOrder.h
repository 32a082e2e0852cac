// The bit order of a configuration image. The FPGA reads SPI flash with each
// byte's most significant bit first; PROM files made for a parallel (SelectMAP)
// mode have every byte's bits reversed, so their sync word reads as
// kBitSwappedSyncWord (image/BitFile.h) and the FPGA never finds its
// configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vetra::cli {

// True when the first sync word in the first `search` bytes of data is the
// bit-swapped one (kBitSwappedSyncWord) rather than kSyncWord; at says where.
bool StartsBitSwapped(const std::uint8_t* data, std::size_t size, std::size_t search, long& at);

// The refusal of a bit-swapped image from `name`: what it means and how to
// make the file for SPI flash.
std::string BitSwappedRefusal(const std::string& name, long at);

// The refusal of a data-only .hex file (hex digits without ':' records).
std::string DataOnlyHexRefusal(const std::string& name);

} // namespace vetra::cli
