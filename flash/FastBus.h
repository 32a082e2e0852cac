// The flash bus of vetra-flash: the same flash commands in as few board
// requests as they fit, with requests in flight where nothing waits on a
// reply.
//
//   Select   chip select's direction is set (and the line raised) once per
//            bus, so that the first select is an edge; after that each
//            select and deselect is a single level request
//   Write    header and data packed into SPIWrites of up to 64 bytes
//   Read     sent ahead through the request window (board/RequestWindow.h);
//            ReadNow waits for every reply before it, its own last
//   waits    the chip stays selected, its status byte read again and again
//
// The board is asked once per configurator, before the first flash command,
// whether it takes requests in flight (RequestWindow::Probe). A reply lost or
// spoiled later with requests in flight makes FallBack switch to one request
// at a time, so the caller can redo its unit of work.
#pragma once

#include "board/RequestWindow.h"
#include "flash/FlashBus.h"

namespace vetra {

class FastBus : public FlashBus
{
public:
    FastBus(spartanConfig& config, std::uint8_t port)
        : config_(config), port_(port), window_(config, port)
    {
    }

    Status Select() override;
    Status Deselect() override;
    Status Write(const FlashHeader& header, const std::uint8_t* data,
                 FlashSize length) override;
    Status Read(std::uint8_t* destination, int n) override;
    Status ReadNow(std::uint8_t* destination, int n) override;
    Status Drain() override;
    std::uint64_t SentMark() const override { return window_.Sent(); }
    Status TakeUpTo(std::uint64_t mark) override { return window_.TakeUpTo(mark); }
    Status TakeForReading() override;
    bool PollsWhileSelected() const override { return true; }
    FlashSize MaxReadCommand() const override { return kReadCommandBytes; }
    bool FallBack(std::uint32_t status) override;

    // A read-back goes in commands of at most 64 KiB.
    static constexpr FlashSize kReadCommandBytes = 0x10000;

private:
    spartanConfig& config_;
    std::uint8_t port_;
    RequestWindow window_;
    bool chipSelectTaken_ = false;  // chip select is an output; the board has seen it raised
};

} // namespace vetra
