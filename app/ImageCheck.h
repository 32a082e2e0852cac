// The dialog's look at the file that LoadFile has read into the image buffer,
// before anything is erased, and its lines for an image it will not write.
//
// LoadFile reads any file as it is. A .bit file, known by its preamble, holds
// a header before the bitstream; written as it is, the header would lie where
// the FPGA looks for its sync word. So its bitstream is moved to the start of
// the buffer and becomes the image; any other file stays byte for byte as it
// was read. An image whose sync word the FPGA would not find at address 0 is
// not written at all.
#pragma once

#include <cstdint>
#include <string>

namespace vetra {

// Makes the first `size` bytes of buffer the image the flash must hold (a .bit
// file's bitstream, size set to its length, the bytes it leaves behind
// zeroed) and checks its sync word. Returns "" when the image may be written,
// otherwise the line that tells the user why not (buffer and size then as
// they were, or holding the bitstream).
std::string ReadyLoadedImage(std::uint8_t* buffer, std::uint32_t& size);

// The line for an image larger than the flash chip found on the board.
std::string ImageTooLargeLine(std::uint32_t imageSize, std::uint32_t capacity);

} // namespace vetra
