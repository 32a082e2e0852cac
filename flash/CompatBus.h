// The flash bus of the configurator's own primitives: one request at a time,
// each sent after the previous reply.
//
//   Select   a reselect: chip select made an output and raised, then made an
//            output and lowered (four requests)
//   Deselect chip select made an output and raised (two requests)
//   Write    the header as its form says, the data in SPIWrites of 64 bytes
//   Read     SPIRead, ReadNow the same; nothing is ever in flight
//   waits    a whole status command per poll
#pragma once

#include "flash/FlashBus.h"
#include "flash/FlashOps.h"

namespace vetra {

class CompatBus : public FlashBus
{
public:
    CompatBus(spartanConfig& config, std::uint8_t port) : config_(config), port_(port) {}

    Status Select() override;
    Status Deselect() override;
    Status Write(const FlashHeader& header, const std::uint8_t* data,
                 FlashSize length) override;
    Status Read(std::uint8_t* destination, int n) override;
    Status ReadNow(std::uint8_t* destination, int n) override;
    Status Drain() override;
    Status TakeForReading() override;
    bool PollsWhileSelected() const override { return false; }

private:
    spartanConfig& config_;
    std::uint8_t port_;
};

// work(ops) for part over a CompatBus for port: the configurator's own
// requests, whatever m_link.sequence says.
template <typename Work>
Status WithCompatOps(spartanConfig& config, std::uint8_t port, const FlashPart& part, Work work)
{
    CompatBus bus(config, port);
    FlashOps ops(config, bus, part);
    return work(ops);
}

} // namespace vetra
