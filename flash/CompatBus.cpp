/*
 * Passes each bus operation on to the configurator's own SPI calls for one port and keeps no state
 * between calls. Write and Read neither select nor deselect, so the caller frames a command with
 * Select and Deselect.
 */
#include "flash/CompatBus.h"

#include <algorithm>

#include "flash/FlashStep.h"

namespace vetra {

Status CompatBus::Select()
{
    return config_.FlashReselect(port_);
}

Status CompatBus::Deselect()
{
    return config_.FlashDeselect(port_);
}

// The forms send the same header bytes but split them differently: four bytes go as one
// SPIWriteByte and an SPIWrite of three, as one SPIWriteByte and three SPIWrites of one, or as
// four SPIWriteBytes. Both opcode forms need at least one header byte.
Status CompatBus::Write(const FlashHeader& header, const std::uint8_t* data,
                        FlashSize length)
{
    const std::uint8_t* bytes = header.bytes;
    switch (header.form) {
    case FlashHeader::Form::OpcodeThenAddress:
        FLASH_TRY(config_.SPIWriteByte(port_, bytes[0]));
        if (header.length > 1)
            FLASH_TRY(config_.SPIWrite(port_, bytes + 1, header.length - 1));
        break;
    case FlashHeader::Form::OpcodeThenWrites:
        FLASH_TRY(config_.SPIWriteByte(port_, bytes[0]));
        for (int i = 1; i < header.length; ++i)
            FLASH_TRY(config_.SPIWrite(port_, bytes + i, 1));
        break;
    case FlashHeader::Form::SingleBytes:
        for (int i = 0; i < header.length; ++i)
            FLASH_TRY(config_.SPIWriteByte(port_, bytes[i]));
        break;
    }
    // 100 data bytes go as 64 and 36; a length of 0 sends none and leaves data unread.
    for (FlashSize offset = 0; offset < length; offset += kMaxWritePiece) {
        const auto piece = static_cast<int>(std::min<FlashSize>(kMaxWritePiece, length - offset));
        FLASH_TRY(config_.SPIWrite(port_, data + offset, piece));
    }
    return kStatusOk;
}

Status CompatBus::Read(std::uint8_t* destination, int n)
{
    return config_.SPIRead(port_, destination, n);
}

Status CompatBus::ReadNow(std::uint8_t* destination, int n)
{
    return config_.SPIRead(port_, destination, n);
}

Status CompatBus::Drain()
{
    return kStatusOk;
}

// There is no queue to empty first and no chip select state to update afterwards, as Select raises
// the line itself.
Status CompatBus::TakeForReading()
{
    return TakeLinesForReading(config_, port_);
}

} // namespace vetra
