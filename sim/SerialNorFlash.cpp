#include "sim/SerialNorFlash.h"

#include <algorithm>
#include <chrono>

namespace vetra::sim {

using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// Status reads a fast-timing chip stays busy for, and typical datasheet times.
constexpr int kProgramPolls = 2;
constexpr int kSectorErasePolls = 3;
constexpr int kBulkErasePolls = 4;
constexpr microseconds kProgramTime{700};
constexpr microseconds kSectorEraseTime = milliseconds(600);
constexpr microseconds kBulkEraseTime = milliseconds(13000);
constexpr int kWriteStatusPolls = 2;
constexpr microseconds kWriteStatusTime = milliseconds(5);
constexpr std::uint8_t kWritableStatus = 0x9C;  // SRWD, BP2, BP1, BP0
constexpr std::uint8_t kBlockProtectBits = 0x1C;

} // namespace

SerialNorFlash::SerialNorFlash(std::array<std::uint8_t, 3> id, std::uint32_t capacity, BusyConfig busy,
                               EventLog& log, std::uint8_t blockProtect)
    : CommandChip(id, 0x05, busy, log),
      cells_(capacity),
      protectBits_(static_cast<std::uint8_t>((blockProtect << 2) & kBlockProtectBits))
{
}

bool SerialNorFlash::IsProtected(std::uint32_t first, std::uint32_t count) const
{
    const unsigned level = (protectBits_ & kBlockProtectBits) >> 2;
    if (level == 0)
        return false;
    const std::uint64_t guarded = std::min<std::uint64_t>(std::uint64_t(kSectorSize) << (level - 1), Capacity());
    return std::uint64_t(first) + count > Capacity() - guarded;
}

bool SerialNorFlash::Knows(std::uint8_t op) const
{
    switch (op) {
    case 0x9F: case 0x05: case 0x06: case 0x04: case 0x03: case 0x02: case 0xD8: case 0xC7: case 0x01:
        return true;
    default:
        return false;
    }
}

void SerialNorFlash::Settle()
{
    if (welClearsWhenReady_ && !busy_.Active()) {
        wel_ = false;
        welClearsWhenReady_ = false;
    }
}

std::uint8_t SerialNorFlash::StatusByte()
{
    Settle();
    const bool busy = busy_.StatusRead();  // WEL clears with the first ready read, not the last busy one
    return static_cast<std::uint8_t>((busy ? 0x01 : 0x00) | (wel_ ? 0x02 : 0x00) | protectBits_);
}

void SerialNorFlash::Select()
{
    Settle();
    CommandChip::Select();
    latched_.reset();
}

std::uint8_t SerialNorFlash::DataByte(std::uint8_t in)
{
    if (op_ == 0x03) {
        const std::uint8_t out = cells_.Read(cursor_);
        cursor_ = (cursor_ + 1) % Capacity();
        return out;
    }
    if (op_ == 0x02) {
        const std::uint32_t offset = (address_ + dataCount_) % kPageSize;  // wraps inside the page
        latch_[offset] = in;
        latched_.set(offset);
    }
    return 0xFF;
}

void SerialNorFlash::FinishCommand(std::uint32_t argBytes)
{
    auto badLength = [&] {
        log_.Length("bad-length", op_, argBytes);
    };
    auto noWel = [&] { log_.Opcode("no-wel", op_); };

    switch (op_) {
    case 0x9F:
    case 0x05:
        LogExec(argBytes);
        return;
    case 0x03:
        if (argBytes < 3)
            return badLength();
        LogExec(dataCount_);
        return;
    case 0x06:
    case 0x04:
        if (argBytes != 0)
            return badLength();
        wel_ = (op_ == 0x06);
        welClearsWhenReady_ = false;
        LogExec(0);
        return;
    case 0x02: {
        if (argBytes < 4)
            return badLength();
        if (!wel_)
            return noWel();
        const std::uint32_t page = (address_ % Capacity()) / kPageSize * kPageSize;
        if (IsProtected(page, kPageSize))
            return log_.Opcode("protected", op_);
        for (std::uint32_t off = 0; off < kPageSize; ++off)
            if (latched_.test(off))
                cells_.Program(page + off, latch_[off]);
        busy_.Start(kProgramPolls, kProgramTime);
        welClearsWhenReady_ = true;
        LogExec(dataCount_);
        return;
    }
    case 0xD8: {
        if (argBytes != 3)
            return badLength();
        if (!wel_)
            return noWel();
        const std::uint32_t sector = (address_ % Capacity()) / kSectorSize * kSectorSize;
        if (IsProtected(sector, kSectorSize))
            return log_.Opcode("protected", op_);
        cells_.Erase(sector, kSectorSize);
        busy_.Start(kSectorErasePolls, kSectorEraseTime);
        welClearsWhenReady_ = true;
        LogExec(0);
        return;
    }
    case 0xC7:
        if (argBytes != 0)
            return badLength();
        if (!wel_)
            return noWel();
        if (protectBits_ & kBlockProtectBits)
            return log_.Opcode("protected", op_);
        cells_.Erase(0, cells_.Size());
        busy_.Start(kBulkErasePolls, kBulkEraseTime);
        welClearsWhenReady_ = true;
        LogExec(0);
        return;
    case 0x01:
        // The one data byte arrived where CommandChip collects address bytes.
        if (argBytes != 1)
            return badLength();
        if (!wel_)
            return noWel();
        protectBits_ = static_cast<std::uint8_t>(address_ & kWritableStatus);
        busy_.Start(kWriteStatusPolls, kWriteStatusTime);
        welClearsWhenReady_ = true;
        LogExec(1);
        return;
    default:
        return;
    }
}

void SerialNorFlash::PowerCycle()
{
    CommandChip::PowerCycle();
    wel_ = false;
    welClearsWhenReady_ = false;
}

std::vector<std::uint8_t> SerialNorFlash::Content() const
{
    std::vector<std::uint8_t> out(cells_.Size());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = cells_.Cell(i);
    return out;
}

void SerialNorFlash::SetContent(const std::vector<std::uint8_t>& bytes)
{
    cells_.Erase(0, cells_.Size());
    for (std::size_t i = 0; i < bytes.size() && i < cells_.Size(); ++i)
        cells_.Store(i, bytes[i]);
}

bool SerialNorFlash::BootRead(std::uint32_t address, std::uint8_t* out, std::size_t n)
{
    if (busy_.Active())
        return false;
    for (std::size_t done = 0; done < n;) {  // a read past the end goes on from address 0
        const std::size_t at = (address + done) % cells_.Size();
        const std::size_t run = std::min(n - done, cells_.Size() - at);
        cells_.Read(at, out + done, run);
        done += run;
    }
    return true;
}

} // namespace vetra::sim
