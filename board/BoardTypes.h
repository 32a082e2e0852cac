// The board's vocabulary: the status codes the configurator produces, the
// lines of the microcontroller's port 1, and the sizes of the link.
//
// Status codes: 0 success; otherwise a Windows error code passed through from
// the serial port or the file system (Serial/SerialTypes.h), or one of the
// codes below.
#pragma once

#include <cstdint>

namespace vetra {

// ---- Status codes of the configurator's own ----
constexpr std::uint32_t kStatusOk = 0;
constexpr std::uint32_t kStatusPortNotOpen = 2;       // board command while the port is closed
constexpr std::uint32_t kStatusBadReply = 31;         // reply missing, malformed or reporting failure
constexpr std::uint32_t kStatusUnknownFlash = 13;     // identification not listed / page size switched / bad type
constexpr std::uint32_t kStatusInvalidParameter = 87; // SPIRead n > 32, SPIWrite n > 64
constexpr std::uint32_t kStatusFileTooLarge = 223;    // image file longer than the image buffer, or than the flash
constexpr std::uint32_t kStatusTimeout = 1460;        // the flash never reported ready
constexpr std::uint32_t kStatusPageOverflow = 0xEFFF0001; // page data longer than a page
constexpr std::uint32_t kStatusInterrupted = 1223;    // the front end asked to stop (m_link.stopFlag)

// What was wrong with the reply behind the latest kStatusBadReply, for a
// front end that tells the cases apart (the status is 31 for all of them).
enum class ReplyFault
{
    None,
    NoReply,    // nothing arrived within the read bound
    Malformed,  // bytes arrived, but not a reply of the expected form
    Refused,    // a well-formed reply reporting failure (error flag)
};

// ---- Board lines ----
// Every command of this system addresses the microcontroller's port 1.
constexpr std::uint8_t kBoardPort = 1;
constexpr std::uint8_t kPinSpiOutA = 0;     // SPI line made an output for a read-back
constexpr std::uint8_t kPinSpiIn = 1;       // SPI line the host never drives
constexpr std::uint8_t kPinChipSelect = 2;  // flash chip select, active low
constexpr std::uint8_t kPinSpiOutB = 3;     // as kPinSpiOutA
constexpr std::uint8_t kPinReboot = 4;      // FPGA reboot line: low holds the FPGA, a rise reboots it
constexpr std::uint8_t kDirOutput = 0;      // the microcontroller drives the line
constexpr std::uint8_t kDirReleased = 1;    // the line is released (input)
constexpr std::uint8_t kLevelLow = 0;
constexpr std::uint8_t kLevelHigh = 1;

// ---- Sizes ----
constexpr std::uint32_t kImageBufferSize = 0x200000;  // 2 MiB: the largest image handled
constexpr int kRequestSize = 70;                      // every request packet
constexpr int kMaxReadPiece = 32;                     // data bytes per SPIRead
constexpr int kMaxWritePiece = 64;                    // data bytes per SPIWrite

} // namespace vetra
