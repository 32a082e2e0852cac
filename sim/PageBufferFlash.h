// Page-buffer flash (identifications 1f:23:00 and 1f:26:00): an SRAM page
// buffer in front of the main memory, no write enable, a status byte with
// "ready" in bit 7, and two page layouts:
//   native (factory)  264- or 528-byte pages; an address is the page number
//                     above the low 9 or 10 offset bits
//   power-of-two      256- or 512-byte pages; an address is a byte address
// 3D 2A 80 A6 switches to power-of-two pages once and for ever, but only
// from the next power cycle on (until then status bit 0 stays 0).
//
//   9F id       three identification bytes, then 00
//   D7 status   bit 7 ready, bits 5..2 density, bit 0 power-of-two; repeats while selected
//   03 read     3 address bytes, then data across pages, wrapping at the end of the array
//   84 / 87     buffer 1 / 2 write: 3 address bytes (offset in the buffer), then data
//               wrapping inside the buffer
//   83 / 86     buffer 1 / 2 to page with built-in erase: 3 address bytes naming the
//               page; the page becomes the buffer
//   88 / 89     buffer 1 / 2 to page without erase: the page becomes page AND buffer
//               (bits only go from 1 to 0), in a fraction of the time
//   81 erase    3 address bytes; the page holding them becomes 0xFF
//   50 erase    3 address bytes; the 8-page block holding that page becomes 0xFF
// While busy D7 answers, and a buffer write is taken when the running
// operation does not use that buffer (an erase uses neither); every other
// command is ignored. Programs, erases and 3D take effect when chip select
// rises right after their last byte; otherwise nothing happens.
#pragma once

#include <array>

#include "sim/CommandChip.h"
#include "sim/FlashArray.h"

namespace vetra::sim {

struct PageBufferGeometry
{
    std::uint32_t pages;        // 1024 or 4096
    std::uint32_t binaryPage;   // 256 or 512
    std::uint32_t nativePage;   // 264 or 528
    int offsetBits;             // 9 or 10: native address layout
    std::uint8_t densityCode;   // status bits 5..2
    std::chrono::microseconds blockEraseTime;
    std::chrono::microseconds pageProgramTime;        // with built-in erase
    std::chrono::microseconds pageProgramNoEraseTime;
    std::chrono::microseconds pageEraseTime;
};

class PageBufferFlash : public CommandChip
{
public:
    PageBufferFlash(std::array<std::uint8_t, 3> id, PageBufferGeometry geometry, bool powerOfTwo,
                    BusyConfig busy, EventLog& log);

    void PowerCycle() override;

    std::uint32_t Capacity() const override { return geo_.pages * geo_.binaryPage; }
    std::vector<std::uint8_t> Content() const override;
    void SetContent(const std::vector<std::uint8_t>& bytes) override;
    void Flip(std::uint32_t address) override { cells_.Flip(CellOfBinary(address)); }
    void FlipOnce(std::uint32_t address) override { cells_.FlipOnce(CellOfBinary(address)); }
    std::uint64_t OnceFlipsRead() const override { return cells_.OnceSpent(); }
    bool BootRead(std::uint32_t address, std::uint8_t* out, std::size_t n) override;

    bool PowerOfTwo() const { return powerOfTwo_; }

    static constexpr std::uint32_t kBlockPages = 8;

private:
    bool Knows(std::uint8_t op) const override;
    bool TakesWhileBusy(std::uint8_t op) const override;
    std::uint8_t StatusByte() override;
    void AddressComplete() override;
    std::uint8_t DataByte(std::uint8_t in) override;
    void FinishCommand(std::uint32_t argBytes) override;

    std::uint32_t PageSize() const { return powerOfTwo_ ? geo_.binaryPage : geo_.nativePage; }
    std::uint32_t PageOf(std::uint32_t address) const;
    std::uint32_t OffsetOf(std::uint32_t address) const;
    std::size_t Cell(std::uint32_t page, std::uint32_t offset) const
    {
        return std::size_t(page) * geo_.nativePage + offset;
    }
    std::size_t CellOfBinary(std::uint32_t address) const
    {
        return Cell((address / geo_.binaryPage) % geo_.pages, address % geo_.binaryPage);
    }

    PageBufferGeometry geo_;
    FlashArray cells_;  // native layout: pages x nativePage
    bool powerOfTwo_;
    bool powerOfTwoPending_ = false;
    std::vector<std::uint8_t> buffers_[2];  // nativePage bytes of SRAM each
    int busyBuffer_ = -1;  // the buffer the running program reads (0 or 1), -1 none

    // The command in progress while selected, once its address is complete.
    std::uint32_t page_ = 0;    // read: current page; 84: unused
    std::uint32_t offset_ = 0;  // read: offset in the page; 84: offset in the buffer
};

} // namespace vetra::sim
