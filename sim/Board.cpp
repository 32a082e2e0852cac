#include "sim/Board.h"


namespace vetra::sim {

namespace {
constexpr std::uint8_t kReadOpcode = 0x03;
constexpr std::uint8_t kFastReadOpcode = 0x0B;
constexpr std::uint8_t kReadFiller = 0x00;  // what the master sends while reading
} // namespace

Board::Board(std::unique_ptr<FlashChip> chip, EventLog& log) : chip_(std::move(chip)), log_(log)
{
    powerCycle();
}

void Board::powerCycle()
{
    output_.fill(false);
    latch_.fill(true);
    spiOpen_ = false;
    chip_->powerCycle();
}

Reply Board::execute(const std::uint8_t* request)
{
    const std::uint8_t command = request[1];
    if (request[0] != kStartMarker)
        return Reply::status(command, true);
    switch (command) {
    case kSpiOpen:
        spiOpen_ = true;
        return Reply::status(command, false);
    case kSetIoDirection:
    case kSetIoValue:
        return gpio(request);
    case kSpiRead:
    case kSpiWrite:
    case kSpiReadByte:
    case kSpiWriteByte:
        return transfer(request);
    default:
        return Reply::status(command, true);
    }
}

Reply Board::gpio(const std::uint8_t* request)
{
    const std::uint8_t command = request[1], port = request[2], pin = request[3], value = request[4];
    if (port != kGpioPort || pin > 7 || value > 1)
        return Reply::status(command, true);
    const bool before = level(pin);
    if (command == kSetIoDirection)
        output_[pin] = (value == 0);
    else
        latch_[pin] = (value == 1);
    lineChanged(pin, before);
    return Reply::status(command, false);
}

void Board::lineChanged(int pin, bool before)
{
    const bool now = level(pin);
    if (now == before)
        return;
    if (pin == kChipSelectPin) {
        if (!now) {
            log_.add("select");
            chip_->select();
        } else {
            log_.add("deselect");
            chip_->deselect();
        }
    } else if (pin == kRebootPin && now) {
        boot();
    }
}

void Board::boot()
{
    const FlashRead read = [this](std::uint8_t opcode, std::uint32_t address, std::uint8_t* out, std::size_t n) {
        // The parts answer both the read and the fast read (its dummy byte aside) with the same bytes.
        if (opcode != kReadOpcode && opcode != kFastReadOpcode)
            return false;
        return chip_->bootRead(address, out, n);
    };
    const FpgaStart start = startFpga(read, chip_->capacity());
    ++boots_;
    lastBoot_ = start.boot;
    log_.add(bootReport(start.boot));
}

std::uint8_t Board::clockByte(std::uint8_t out)
{
    if (level(kChipSelectPin))
        return 0xFF;  // nobody selected: the line floats high
    return chip_->clock(out);
}

Reply Board::transfer(const std::uint8_t* request)
{
    const std::uint8_t command = request[1], n = request[3];
    if (!spiOpen_)
        return Reply::status(command, true);
    switch (command) {
    case kSpiWriteByte:
        clockByte(request[3]);
        return Reply::status(command, false);
    case kSpiWrite:
        if (n > kMaxWriteLength)
            return Reply::status(command, true);
        for (int i = 0; i < n; ++i)
            clockByte(request[kPayloadOffset + i]);
        return Reply::status(command, false);
    case kSpiReadByte: {
        const std::uint8_t in = clockByte(kReadFiller);
        return Reply::data(command, &in, 1);
    }
    default: {  // kSpiRead
        if (n > kMaxReadLength)
            return Reply::status(command, true);
        std::uint8_t in[kMaxReadLength];
        for (int i = 0; i < n; ++i)
            in[i] = clockByte(kReadFiller);
        return Reply::data(command, in, n);
    }
    }
}

} // namespace vetra::sim
