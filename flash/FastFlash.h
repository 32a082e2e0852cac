// The fast command sequence: the same board commands and flash opcodes as
// the default sequence (flash/FlashAccess.cpp, flash/FlashProgramming.cpp),
// fewer exchanges with the board. On a board every exchange costs about one
// USB round trip whatever its size, so the exchanges are the time.
//
//   chip select  its direction is set once per operation (ConfigureBoard,
//                VerifyFlash, a read); after that each select and each
//                deselect is a single level command
//   a command    opcode, address and the first data bytes in one SPIWrite of
//                up to 64 bytes, the rest of the data in pieces of 64
//   a wait       select, status opcode, one-byte reads while the chip stays
//                selected (both command sets repeat their status byte, updated
//                live), deselect; bounded by m_waitLimits like every wait
//   a read       select, opcode and address in one SPIWrite, 32-byte reads to
//                the end, deselect
//   erase        serial flash: the 64 KiB sectors the image covers, no more;
//                page-buffer flash: no erase command, since each buffer-to-page
//                program (0x83) erases its page before writing it
//
// Requests in flight (config.m_requestsInFlight > 1, vetra-flash --pipeline):
// every request goes through a RequestWindow (board/RequestWindow.h), so the
// requests whose replies nothing waits on (chip select, the write pieces, the
// read pieces) go out back to back, while a status byte or the identification
// waits for everything before it. Each operation asks the board once, before
// its first flash command, whether it takes requests in flight (Probe), and
// ends with every reply taken in and checked.
//
// Shared with the default sequence: the chip table's rows, the wait bounds
// (flash/FlashWait.h), the phase lines, the page-size check with its
// power-cycle request, whole-page writes from the image buffer, and the
// failure rule: the first board command that fails ends the operation with
// its status, with nothing retried or undone. A wait that passes its bound
// releases the chip, then returns kStatusTimeout.
#pragma once

#include <cstdint>

#include "board/RequestWindow.h"
#include "board/spartanConfig.h"
#include "flash/FlashChips.h"

namespace vetra {

class FastFlash
{
public:
    FastFlash(spartanConfig& config, std::uint8_t port)
        : config_(config), port_(port), window_(config, port)
    {
    }

    // The three identification bytes (0x9F).
    std::uint32_t ReadId(std::uint8_t id[3]);
    // Erases what the image needs and writes the first imageLength bytes of
    // the image buffer from address 0, as whole pages, with the part's phase
    // lines and progress. The configurator's chip fields are already set
    // from chip's row.
    std::uint32_t WriteImage(const FlashChip& chip, std::int32_t imageLength);
    // length bytes from address into destination, FPGA held and the SPI
    // lines made outputs as for the default read-back; with progress, the
    // same callbacks as ReadFlash.
    std::uint32_t Read(std::uint8_t* destination, std::int32_t address, std::int32_t length,
                       bool progress);

private:
    std::uint32_t Select();
    std::uint32_t Deselect();
    // header (opcode and address), then length data bytes, as SPIWrite
    // pieces of up to 64 bytes; the header rides in the first.
    std::uint32_t Send(const std::uint8_t* header, int headerLength, const std::uint8_t* data,
                       std::int32_t length);
    // One command without reply: select, header and data, deselect.
    std::uint32_t Command(const std::uint8_t* header, int headerLength,
                          const std::uint8_t* data = nullptr, std::int32_t length = 0);
    // The status byte of the command set, once.
    std::uint32_t ReadStatus(CommandSet set, std::uint8_t& status);
    // Waits until the chip is ready, up to limitMs; reportPoll() runs before
    // every status byte.
    template <typename Report>
    std::uint32_t WaitReady(CommandSet set, std::uint32_t limitMs, Report reportPoll);

    std::uint32_t WriteSerial(const FlashChip& chip, std::int32_t imageLength);
    std::uint32_t WritePageBuffer(const FlashChip& chip, std::int32_t imageLength);

    spartanConfig& config_;
    std::uint8_t port_;
    RequestWindow window_;          // every request goes through it
    bool chipSelectTaken_ = false;  // chip select is an output, raised
};

// A read-back with the configurator's m_flashSequence: ReadFlash or
// ReadFlashNoProgress (default), FastFlash::Read (fast).
std::uint32_t ReadBack(spartanConfig& config, std::uint8_t port, std::uint8_t* destination,
                       std::int32_t address, std::int32_t length, bool progress);

} // namespace vetra
