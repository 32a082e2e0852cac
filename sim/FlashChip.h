// A flash chip on the board's SPI bus, as the bus sees it: chip select going
// low, bytes clocked in and out one at a time (full duplex), chip select going
// high (where program and erase commands take effect), internal operations
// that keep the chip busy, and power cycles.
//
// Implementations: SerialNorFlash (20:40:11, 20:20:15), PageBufferFlash
// (1f:23:00, 1f:26:00), both on CommandChip, and IdOnlyChip (any other
// identification).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/BusyTimer.h"
#include "sim/EventLog.h"

namespace vetra::sim {

class FlashChip
{
public:
    virtual ~FlashChip() = default;

    virtual void Select() = 0;
    // One byte on the bus: `in` is what the master sends, the result what the chip drives back
    // (0xFF where it drives nothing).
    virtual std::uint8_t Clock(std::uint8_t in) = 0;
    virtual void Deselect() = 0;
    virtual bool Busy() const = 0;
    // Power lost and back: the command in progress and volatile state are gone, the cells kept.
    virtual void PowerCycle() = 0;

    // The cells as the host addresses them (page-buffer parts: the power-of-two layout).
    virtual std::uint32_t Capacity() const = 0;
    virtual std::vector<std::uint8_t> Content() const = 0;
    virtual void SetContent(const std::vector<std::uint8_t>& bytes) = 0;  // the rest erased
    // Host address `address` reads back inverted from now on.
    virtual void Flip(std::uint32_t address) = 0;
    // Host address `address` reads back inverted on its next read only.
    virtual void FlipOnce(std::uint32_t address) = 0;
    // Reads that a FlipOnce spoiled so far.
    virtual std::uint64_t OnceFlipsRead() const = 0;
    // What the FPGA gets when it reads n bytes from address on (a continuous read, the address
    // taken as the read command 03 takes it, wrapping at the end of the array); false if the
    // chip does not answer a read now (busy, or no memory at all).
    virtual bool BootRead(std::uint32_t address, std::uint8_t* out, std::size_t n) = 0;
    // The typical busy times of the program and erase operations started so far, added up.
    virtual std::chrono::microseconds BusyTime() const { return std::chrono::microseconds{0}; }
};

struct ChipConfig
{
    std::array<std::uint8_t, 3> id{};
    bool nativePages = false;  // page-buffer parts: factory layout (264/528-byte pages)
    BusyConfig busy;
    std::uint8_t blockProtect = 0;  // serial parts: BP2..BP0 in the status register at start
};

// The model for this identification; every chip reports its events to `log`.
std::unique_ptr<FlashChip> MakeFlashChip(const ChipConfig& config, EventLog& log);

} // namespace vetra::sim
