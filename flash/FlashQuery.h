// The reads that come before the chip is known, over any flash bus: the
// identification and the status byte of either command set. Each is one
// command that changes nothing, read again once when the bus falls back to
// one request at a time (FlashBus::FallBack).
#pragma once

#include <cstdint>
#include <memory>

#include "flash/FlashBus.h"
#include "flash/FlashChips.h"
#include "flash/FlashOpcodes.h"

namespace vetra {

// The status opcode of a command set.
constexpr std::uint8_t StatusOpcode(CommandSet set)
{
    return set == CommandSet::Serial ? kOpReadStatus : kOpBufferStatus;
}

// work(); when it fails and the bus falls back to one request at a time,
// work() runs once more. For work that starts nothing in the chip (a read).
// Returns the last status.
template <typename Work>
Status RedoneAfterFallBack(FlashBus& bus, Work work)
{
    const Status status = work();
    if (status.Ok() || !bus.FallBack(status))
        return status;
    return work();
}

// 0x9F: the three identification bytes, in the order received.
Status ReadFlashId(FlashBus& bus, std::uint8_t id[3]);
// 0x05 or 0xD7, once.
Status ReadFlashStatus(FlashBus& bus, CommandSet set, std::uint8_t& status);

// work(bus) over a bus of the configurator's m_link.sequence for port, and
// every reply in at the end.
template <typename Work>
Status WithFlashBus(spartanConfig& config, std::uint8_t port, Work work)
{
    const std::unique_ptr<FlashBus> bus = MakeFlashBus(config, port);
    const Status status = work(*bus);
    if (!status.Ok())
        return status;
    return bus->Drain();
}

} // namespace vetra
