#include "flash/FastBus.h"

#include <algorithm>

#include "flash/FlashStep.h"

namespace vetra {

Status FastBus::Select()
{
    if (!chipSelectTaken_) {
        FLASH_TRY(window_.Probe());
        // Raised first, so the select below is an edge whatever the line was left at.
        FLASH_TRY(window_.SetIODirection(kPinChipSelect, kDirOutput));
        FLASH_TRY(window_.SetIOValue(kPinChipSelect, kLevelHigh));
        chipSelectTaken_ = true;
    }
    return window_.SetIOValue(kPinChipSelect, kLevelLow);
}

Status FastBus::Deselect()
{
    return window_.SetIOValue(kPinChipSelect, kLevelHigh);
}

Status FastBus::Write(const FlashHeader& header, const std::uint8_t* data,
                      FlashSize length)
{
    std::uint8_t piece[kMaxWritePiece];
    std::copy_n(header.bytes, header.length, piece);
    int used = header.length;
    FlashSize offset = 0;
    do {
        const auto take = static_cast<int>(std::min<FlashSize>(kMaxWritePiece - used, length - offset));
        if (take > 0)
            std::copy_n(data + offset, take, piece + used);
        used += take;
        offset += take;
        FLASH_TRY(window_.Write(piece, used));
        used = 0;
    } while (offset < length);
    return kStatusOk;
}

Status FastBus::Read(std::uint8_t* destination, int n)
{
    return window_.Read(destination, n);
}

Status FastBus::ReadNow(std::uint8_t* destination, int n)
{
    return window_.ReadNow(destination, n);
}

Status FastBus::Drain()
{
    return window_.Drain();
}

Status FastBus::TakeForReading()
{
    // The lines are set one request at a time, each after the port's queues
    // are emptied: every reply still in flight is taken in first.
    FLASH_TRY(window_.Drain());
    FLASH_TRY(TakeLinesForReading(config_, port_));
    FLASH_TRY(window_.Probe());
    // Chip select is an output now; raised, the next select is an edge.
    FLASH_TRY(window_.SetIOValue(kPinChipSelect, kLevelHigh));
    chipSelectTaken_ = true;
    return kStatusOk;
}

bool FastBus::FallBack(std::uint32_t status)
{
    if (!window_.FallBackAfterLoss(status))
        return false;
    // The failed command may have left the chip selected: the next select
    // raises the line first.
    chipSelectTaken_ = false;
    return true;
}

} // namespace vetra
