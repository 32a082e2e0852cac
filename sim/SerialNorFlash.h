// Serial NOR flash (identifications 20:40:11 and 20:20:15): write-enable
// latch, page program that only clears bits and wraps inside its 256-byte
// page, 64 KiB sector erase, continuous read that wraps at the end of the
// array, and a status register that repeats while the chip stays selected.
//
//   9F id     three identification bytes, then 00
//   05 status bit 0 WIP (busy), bit 1 WEL; every other command is ignored while busy
//   06 / 04   set / clear WEL (chip select must rise right after the opcode)
//   03 read   3 address bytes, then data
//   02 program 3 address bytes, then data; needs WEL; the last 256 bytes count
//   D8 sector erase, C7 bulk erase: need WEL; chip select must rise right after the
//             last address byte (D8) or the opcode (C7), otherwise nothing happens
// Program and erase take effect when chip select rises; WIP and WEL clear when
// the operation ends.
#pragma once

#include <array>
#include <bitset>

#include "sim/FlashArray.h"
#include "sim/FlashChip.h"

namespace vetra::sim {

class SerialNorFlash : public FlashChip
{
public:
    SerialNorFlash(std::array<std::uint8_t, 3> id, std::uint32_t capacity, BusyConfig busy, EventLog& log);

    void select() override;
    std::uint8_t clock(std::uint8_t in) override;
    void deselect() override;
    bool busy() const override { return busy_.active(); }
    void powerCycle() override;

    std::uint32_t capacity() const override { return static_cast<std::uint32_t>(cells_.size()); }
    std::vector<std::uint8_t> content() const override;
    void setContent(const std::vector<std::uint8_t>& bytes) override;
    void flip(std::uint32_t address) override { cells_.flip(address); }
    bool bootRead(std::uint8_t* out, std::size_t n) override;

    static constexpr std::uint32_t kPageSize = 256;
    static constexpr std::uint32_t kSectorSize = 0x10000;

private:
    std::uint8_t statusByte();
    void finishCommand(std::uint32_t argBytes);
    void logExec(std::uint32_t len);
    void settle();  // an operation that has ended clears WEL

    std::array<std::uint8_t, 3> id_;
    FlashArray cells_;
    BusyTimer busy_;
    EventLog& log_;
    bool wel_ = false;
    bool welClearsWhenReady_ = false;

    // The command in progress while selected.
    bool selected_ = false;
    std::uint32_t count_ = 0;  // bytes clocked since select, opcode included
    std::uint8_t op_ = 0;
    bool ignored_ = false;
    std::uint32_t address_ = 0;  // as sent
    std::uint32_t cursor_ = 0;   // next cell of a read
    std::uint32_t dataCount_ = 0;
    std::array<std::uint8_t, kPageSize> latch_{};  // page program data, by offset in the page
    std::bitset<kPageSize> latched_;
};

} // namespace vetra::sim
