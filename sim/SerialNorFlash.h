// Serial NOR flash (identifications 20:40:11 and 20:20:15): write-enable
// latch, page program that only clears bits and wraps inside its 256-byte
// page, 64 KiB sector erase, continuous read that wraps at the end of the
// array, and a status register that repeats while the chip stays selected.
//
//   9F id     three identification bytes, then 00
//   05 status bit 0 WIP (busy), bit 1 WEL, bits 4..2 BP2..BP0, bit 7 SRWD; every
//             other command is ignored while busy
//   01 write status: one data byte (BP2..BP0 and SRWD are taken, the rest is
//             read-only); needs WEL; chip select must rise right after it
//   06 / 04   set / clear WEL (chip select must rise right after the opcode)
//   03 read   3 address bytes, then data
//   02 program 3 address bytes, then data; needs WEL; the last 256 bytes count
//   D8 sector erase, C7 bulk erase: need WEL; chip select must rise right after the
//             last address byte (D8) or the opcode (C7), otherwise nothing happens
// Program and erase take effect when chip select rises; WIP and WEL clear when
// the operation ends.
//
// Block protection: BP = 0 protects nothing; BP = n protects the top
// 64 KiB << (n - 1) of the array, the whole array at most. A program or
// sector erase that touches the protected range, and a bulk erase while any BP
// bit is set, is not executed (no busy time; WEL stays set). The status bits
// are non-volatile: a power cycle keeps them. The write-protect pin is not
// modelled (held high), so SRWD has no effect.
#pragma once

#include <array>
#include <bitset>

#include "sim/CommandChip.h"
#include "sim/FlashArray.h"

namespace vetra::sim {

class SerialNorFlash : public CommandChip
{
public:
    SerialNorFlash(std::array<std::uint8_t, 3> id, std::uint32_t capacity, BusyConfig busy, EventLog& log,
                   std::uint8_t blockProtect = 0);

    void Select() override;
    void PowerCycle() override;

    std::uint32_t Capacity() const override { return static_cast<std::uint32_t>(cells_.Size()); }
    std::vector<std::uint8_t> Content() const override;
    void SetContent(const std::vector<std::uint8_t>& bytes) override;
    void Flip(std::uint32_t address) override { cells_.Flip(address); }
    void FlipOnce(std::uint32_t address) override { cells_.FlipOnce(address); }
    std::uint64_t OnceFlipsRead() const override { return cells_.OnceSpent(); }
    bool BootRead(std::uint32_t address, std::uint8_t* out, std::size_t n) override;

    static constexpr std::uint32_t kPageSize = 256;
    static constexpr std::uint32_t kSectorSize = 0x10000;

private:
    bool Knows(std::uint8_t op) const override;
    std::uint8_t StatusByte() override;
    void AddressComplete() override { cursor_ = address_ % Capacity(); }
    std::uint8_t DataByte(std::uint8_t in) override;
    void FinishCommand(std::uint32_t argBytes) override;
    void Settle();  // an operation that has ended clears WEL
    bool IsProtected(std::uint32_t first, std::uint32_t count) const;  // any of these cells

    FlashArray cells_;
    bool wel_ = false;
    bool welClearsWhenReady_ = false;
    std::uint8_t protectBits_ = 0;  // the writable status bits: BP2..BP0 (4..2), SRWD (7)

    // The command in progress while selected.
    std::uint32_t cursor_ = 0;  // next cell of a read
    std::array<std::uint8_t, kPageSize> latch_{};  // page program data, by offset in the page
    std::bitset<kPageSize> latched_;
};

} // namespace vetra::sim
