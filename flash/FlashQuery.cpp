#include "flash/FlashQuery.h"

#include "flash/FlashStep.h"

namespace vetra {

namespace {

Status Query(FlashBus& bus, std::uint8_t opcode, std::uint8_t* destination, int n)
{
    return RedoneAfterFallBack(bus, [&] {
        FLASH_TRY(bus.Select());
        FLASH_TRY(bus.Write(FlashHeader::Opcode(opcode), nullptr, 0));
        FLASH_TRY(bus.ReadNow(destination, n));
        FLASH_TRY(bus.Deselect());
        return bus.Drain();
    });
}

} // namespace

Status ReadFlashId(FlashBus& bus, std::uint8_t id[3])
{
    return Query(bus, kOpReadId, id, 3);
}

Status ReadFlashStatus(FlashBus& bus, CommandSet set, std::uint8_t& status)
{
    return Query(bus, StatusOpcode(set), &status, 1);
}

} // namespace vetra
