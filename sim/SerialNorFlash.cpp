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

bool SerialNorFlash::isProtected(std::uint32_t first, std::uint32_t count) const
{
    const unsigned level = (protectBits_ & kBlockProtectBits) >> 2;
    if (level == 0)
        return false;
    const std::uint64_t guarded = std::min<std::uint64_t>(std::uint64_t(kSectorSize) << (level - 1), capacity());
    return std::uint64_t(first) + count > capacity() - guarded;
}

bool SerialNorFlash::knows(std::uint8_t op) const
{
    switch (op) {
    case 0x9F: case 0x05: case 0x06: case 0x04: case 0x03: case 0x02: case 0xD8: case 0xC7: case 0x01:
        return true;
    default:
        return false;
    }
}

void SerialNorFlash::settle()
{
    if (welClearsWhenReady_ && !busy_.active()) {
        wel_ = false;
        welClearsWhenReady_ = false;
    }
}

std::uint8_t SerialNorFlash::statusByte()
{
    settle();
    const bool busy = busy_.statusRead();  // WEL clears with the first ready read, not the last busy one
    return static_cast<std::uint8_t>((busy ? 0x01 : 0x00) | (wel_ ? 0x02 : 0x00) | protectBits_);
}

void SerialNorFlash::select()
{
    settle();
    CommandChip::select();
    latched_.reset();
}

std::uint8_t SerialNorFlash::dataByte(std::uint8_t in)
{
    if (op_ == 0x03) {
        const std::uint8_t out = cells_.read(cursor_);
        cursor_ = (cursor_ + 1) % capacity();
        return out;
    }
    if (op_ == 0x02) {
        const std::uint32_t offset = (address_ + dataCount_) % kPageSize;  // wraps inside the page
        latch_[offset] = in;
        latched_.set(offset);
    }
    return 0xFF;
}

void SerialNorFlash::finishCommand(std::uint32_t argBytes)
{
    auto badLength = [&] {
        log_.length("bad-length", op_, argBytes);
    };
    auto noWel = [&] { log_.opcode("no-wel", op_); };

    switch (op_) {
    case 0x9F:
    case 0x05:
        logExec(argBytes);
        return;
    case 0x03:
        if (argBytes < 3)
            return badLength();
        logExec(dataCount_);
        return;
    case 0x06:
    case 0x04:
        if (argBytes != 0)
            return badLength();
        wel_ = (op_ == 0x06);
        welClearsWhenReady_ = false;
        logExec(0);
        return;
    case 0x02: {
        if (argBytes < 4)
            return badLength();
        if (!wel_)
            return noWel();
        const std::uint32_t page = (address_ % capacity()) / kPageSize * kPageSize;
        if (isProtected(page, kPageSize))
            return log_.opcode("protected", op_);
        for (std::uint32_t off = 0; off < kPageSize; ++off)
            if (latched_.test(off))
                cells_.program(page + off, latch_[off]);
        busy_.start(kProgramPolls, kProgramTime);
        welClearsWhenReady_ = true;
        logExec(dataCount_);
        return;
    }
    case 0xD8: {
        if (argBytes != 3)
            return badLength();
        if (!wel_)
            return noWel();
        const std::uint32_t sector = (address_ % capacity()) / kSectorSize * kSectorSize;
        if (isProtected(sector, kSectorSize))
            return log_.opcode("protected", op_);
        cells_.erase(sector, kSectorSize);
        busy_.start(kSectorErasePolls, kSectorEraseTime);
        welClearsWhenReady_ = true;
        logExec(0);
        return;
    }
    case 0xC7:
        if (argBytes != 0)
            return badLength();
        if (!wel_)
            return noWel();
        if (protectBits_ & kBlockProtectBits)
            return log_.opcode("protected", op_);
        cells_.erase(0, cells_.size());
        busy_.start(kBulkErasePolls, kBulkEraseTime);
        welClearsWhenReady_ = true;
        logExec(0);
        return;
    case 0x01:
        // The one data byte arrived where CommandChip collects address bytes.
        if (argBytes != 1)
            return badLength();
        if (!wel_)
            return noWel();
        protectBits_ = static_cast<std::uint8_t>(address_ & kWritableStatus);
        busy_.start(kWriteStatusPolls, kWriteStatusTime);
        welClearsWhenReady_ = true;
        logExec(1);
        return;
    default:
        return;
    }
}

void SerialNorFlash::powerCycle()
{
    CommandChip::powerCycle();
    wel_ = false;
    welClearsWhenReady_ = false;
}

std::vector<std::uint8_t> SerialNorFlash::content() const
{
    std::vector<std::uint8_t> out(cells_.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = cells_.cell(i);
    return out;
}

void SerialNorFlash::setContent(const std::vector<std::uint8_t>& bytes)
{
    cells_.erase(0, cells_.size());
    for (std::size_t i = 0; i < bytes.size() && i < cells_.size(); ++i)
        cells_.store(i, bytes[i]);
}

bool SerialNorFlash::bootRead(std::uint32_t address, std::uint8_t* out, std::size_t n)
{
    if (busy_.active())
        return false;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = cells_.read((address + i) % cells_.size());
    return true;
}

} // namespace vetra::sim
