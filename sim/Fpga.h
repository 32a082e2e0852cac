// The FPGA's start-up from the flash when its reboot line rises, as a
// Spartan-6 in master SPI mode does it:
//   1. read from address 0; the sync word must begin within the first 64
//      bytes (512 clocks), else the start fails
//   2. walk the configuration packets (type 1 and type 2); an image that
//      reaches a CMD write of IPROG is a MultiBoot header: the FPGA restarts
//      at the update address of GENERAL1/2 with the read opcode there
//   3. the update image needs its sync word within 64 bytes and packets all
//      the way to DESYNC; when it lacks either (missing, cut short: erased
//      words where packets belong, a read opcode the flash does not take),
//      the FPGA falls back to the golden address of GENERAL3/4, where IPROG
//      is ignored, with the same conditions
//
// Where the model is simpler than the device:
//   - an image at 0 that is no MultiBoot header starts once its sync word is
//     in reach; its packets are not walked to DESYNC
//   - no CRC is computed (the two CRC words after the frame data are skipped),
//     the ID code is not compared with the part's, frame data is not looked
//     at, and register writes other than GENERAL1..4 and CMD do nothing
//   - the watchdog is not modelled: an update image that never reaches
//     DESYNC is ended by the end of the data read (the whole flash, wrapping
//     at its end as the chips' read does), not by a timer
//   - an IPROG inside the update image counts as a failed update (the device
//     would start over at the MultiBoot address)
//   - there is no strike count: one fallback, then a failed start
//   - 03 and 0B read the same bytes; the mode pins, bus width and the MODE
//     register are not looked at
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vetra::sim {

// Which configuration the FPGA started from.
enum class FpgaBoot
{
    Failed,
    Plain,                // the image at address 0
    Update,               // the MultiBoot header's update image
    GoldenAfterFallback,  // the golden image, after the update image failed
};

// The event the trace shows for a start: "boot ok", "boot ok (update)",
// "boot ok (golden, after fallback)", "boot fail".
const char* BootReport(FpgaBoot boot);

// n bytes from address with the SPI read opcode, as the flash delivers them;
// false when the flash does not answer (busy, no memory, an opcode it does
// not take).
using FlashRead = std::function<bool(std::uint8_t opcode, std::uint32_t address, std::uint8_t* out, std::size_t n)>;

struct FpgaStart
{
    FpgaBoot boot = FpgaBoot::Failed;
    std::uint32_t updateAddress = 0;  // with a MultiBoot header: where it sent the FPGA
    std::uint32_t goldenAddress = 0;
};

// Starts the FPGA from a flash of `capacity` bytes.
FpgaStart StartFpga(const FlashRead& read, std::uint32_t capacity);

} // namespace vetra::sim
