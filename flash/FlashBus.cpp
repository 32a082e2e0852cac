#include "flash/FlashBus.h"

#include "flash/CompatBus.h"
#include "flash/FastBus.h"
#include "flash/FlashOpcodes.h"
#include "flash/FlashStep.h"

namespace vetra {

FlashHeader FlashHeader::Opcode(std::uint8_t opcode)
{
    FlashHeader header;
    header.bytes[0] = opcode;
    header.length = 1;
    return header;
}

FlashHeader FlashHeader::WithAddress(std::uint8_t opcode, FlashSize address, Form form)
{
    FlashHeader header;
    const auto a = AddressBytes(address);
    header.bytes[0] = opcode;
    header.bytes[1] = a[0];
    header.bytes[2] = a[1];
    header.bytes[3] = a[2];
    header.length = 4;
    header.form = form;
    return header;
}

std::unique_ptr<FlashBus> MakeFlashBus(spartanConfig& config, std::uint8_t port)
{
    if (config.m_link.sequence == FlashSequence::Fast)
        return std::make_unique<FastBus>(config, port);
    return std::make_unique<CompatBus>(config, port);
}

Status TakeLinesForReading(spartanConfig& config, std::uint8_t port)
{
    FLASH_TRY(config.DriveRebootLine(port, kLevelLow));
    for (std::uint8_t pin : {kPinChipSelect, kPinSpiOutB, kPinSpiOutA})
        FLASH_TRY(config.SPISetIODirection(port, pin, kDirOutput));
    return kStatusOk;
}

} // namespace vetra
