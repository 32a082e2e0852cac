#include "sim/PageBufferFlash.h"

#include <algorithm>

namespace vetra::sim {

namespace {

constexpr int kBlockErasePolls = 3;
constexpr int kPageProgramPolls = 2;
constexpr int kPageErasePolls = 2;
constexpr int kConfigurePolls = 2;

// Which buffer an opcode writes or programs from: 0 (buffer 1) or 1 (buffer 2).
int BufferOf(std::uint8_t op)
{
    return (op == 0x87 || op == 0x86 || op == 0x89) ? 1 : 0;
}

} // namespace

PageBufferFlash::PageBufferFlash(std::array<std::uint8_t, 3> id, PageBufferGeometry geometry, bool powerOfTwo,
                                 BusyConfig busy, EventLog& log)
    : CommandChip(id, 0xD7, busy, log),
      geo_(geometry),
      cells_(std::size_t(geometry.pages) * geometry.nativePage),
      powerOfTwo_(powerOfTwo),
      buffers_{std::vector<std::uint8_t>(geometry.nativePage, 0xFF),
               std::vector<std::uint8_t>(geometry.nativePage, 0xFF)}
{
}

bool PageBufferFlash::Knows(std::uint8_t op) const
{
    switch (op) {
    case 0x9F: case 0xD7: case 0x03: case 0x84: case 0x87: case 0x83: case 0x86: case 0x88: case 0x89:
    case 0x81: case 0x50: case 0x3D:
        return true;
    default:
        return false;
    }
}

bool PageBufferFlash::TakesWhileBusy(std::uint8_t op) const
{
    return (op == 0x84 || op == 0x87) && BufferOf(op) != busyBuffer_;
}

std::uint32_t PageBufferFlash::PageOf(std::uint32_t address) const
{
    const std::uint32_t page = powerOfTwo_ ? address / geo_.binaryPage : address >> geo_.offsetBits;
    return page % geo_.pages;
}

std::uint32_t PageBufferFlash::OffsetOf(std::uint32_t address) const
{
    if (powerOfTwo_)
        return address % geo_.binaryPage;
    return (address & ((1u << geo_.offsetBits) - 1)) % geo_.nativePage;
}

std::uint8_t PageBufferFlash::StatusByte()
{
    const bool busy = busy_.StatusRead();
    return static_cast<std::uint8_t>((busy ? 0x00 : 0x80) | (geo_.densityCode << 2) | (powerOfTwo_ ? 0x01 : 0x00));
}

void PageBufferFlash::AddressComplete()
{
    page_ = PageOf(address_);
    offset_ = OffsetOf(address_);
}

std::uint8_t PageBufferFlash::DataByte(std::uint8_t in)
{
    if (op_ == 0x03) {
        const std::uint8_t out = cells_.Read(Cell(page_, offset_));
        if (++offset_ == PageSize()) {
            offset_ = 0;
            page_ = (page_ + 1) % geo_.pages;
        }
        return out;
    }
    if (op_ == 0x84 || op_ == 0x87) {
        buffers_[BufferOf(op_)][offset_] = in;
        offset_ = (offset_ + 1) % PageSize();
    }
    return 0xFF;
}

void PageBufferFlash::FinishCommand(std::uint32_t argBytes)
{
    auto badLength = [&] {
        log_.Length("bad-length", op_, argBytes);
    };

    switch (op_) {
    case 0x9F:
    case 0xD7:
        LogExec(argBytes);
        return;
    case 0x03:
    case 0x84:
    case 0x87:
        if (argBytes < 3)
            return badLength();
        LogExec(dataCount_);
        return;
    case 0x83:
    case 0x86: {
        if (argBytes != 3)
            return badLength();
        const std::uint32_t size = PageSize();
        const std::vector<std::uint8_t>& buffer = buffers_[BufferOf(op_)];
        for (std::uint32_t off = 0; off < geo_.nativePage; ++off)
            cells_.Store(Cell(page_, off), off < size ? buffer[off] : 0xFF);
        busy_.Start(kPageProgramPolls, geo_.pageProgramTime);
        busyBuffer_ = BufferOf(op_);
        LogExec(0);
        return;
    }
    case 0x88:
    case 0x89: {
        if (argBytes != 3)
            return badLength();
        const std::vector<std::uint8_t>& buffer = buffers_[BufferOf(op_)];
        for (std::uint32_t off = 0; off < PageSize(); ++off)
            cells_.Program(Cell(page_, off), buffer[off]);
        busy_.Start(kPageProgramPolls, geo_.pageProgramNoEraseTime);
        busyBuffer_ = BufferOf(op_);
        LogExec(0);
        return;
    }
    case 0x81: {
        if (argBytes != 3)
            return badLength();
        cells_.Erase(Cell(page_, 0), geo_.nativePage);
        busy_.Start(kPageErasePolls, geo_.pageEraseTime);
        busyBuffer_ = -1;
        LogExec(0);
        return;
    }
    case 0x50: {
        if (argBytes != 3)
            return badLength();
        const std::uint32_t first = page_ / kBlockPages * kBlockPages;
        cells_.Erase(Cell(first, 0), std::size_t(kBlockPages) * geo_.nativePage);
        busy_.Start(kBlockErasePolls, geo_.blockEraseTime);
        busyBuffer_ = -1;
        LogExec(0);
        return;
    }
    case 0x3D:
        if (argBytes != 3 || address_ != 0x2A80A6) {
            log_.Command("unknown", op_, address_, argBytes);
            return;
        }
        powerOfTwoPending_ = true;
        busy_.Start(kConfigurePolls, geo_.pageProgramTime);
        busyBuffer_ = -1;
        LogExec(0);
        return;
    default:
        return;
    }
}

void PageBufferFlash::PowerCycle()
{
    CommandChip::PowerCycle();
    if (powerOfTwoPending_)
        powerOfTwo_ = true;
    powerOfTwoPending_ = false;
    for (std::vector<std::uint8_t>& buffer : buffers_)
        std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xFF});
}

std::vector<std::uint8_t> PageBufferFlash::Content() const
{
    std::vector<std::uint8_t> out(Capacity());
    for (std::uint32_t a = 0; a < out.size(); ++a)
        out[a] = cells_.Cell(CellOfBinary(a));
    return out;
}

void PageBufferFlash::SetContent(const std::vector<std::uint8_t>& bytes)
{
    cells_.Erase(0, cells_.Size());
    const std::size_t n = std::min<std::size_t>(bytes.size(), Capacity());
    for (std::uint32_t a = 0; a < n; ++a)
        cells_.Store(CellOfBinary(a), bytes[a]);
}

bool PageBufferFlash::BootRead(std::uint32_t address, std::uint8_t* out, std::size_t n)
{
    if (busy_.Active())
        return false;
    // A continuous read in whichever layout the chip uses now.
    std::uint32_t page = PageOf(address), offset = OffsetOf(address);
    for (std::size_t done = 0; done < n;) {
        const std::size_t run = std::min<std::size_t>(n - done, PageSize() - offset);
        cells_.Read(Cell(page, offset), out + done, run);
        done += run;
        offset = 0;
        page = (page + 1) % geo_.pages;
    }
    return true;
}

} // namespace vetra::sim
