#include "sim/Board.h"


namespace vetra::sim {

namespace {
constexpr std::uint8_t kReadOpcode = 0x03;
constexpr std::uint8_t kFastReadOpcode = 0x0B;
constexpr std::uint8_t kReadFiller = 0x00;  // what the master sends while reading
} // namespace

Board::Board(std::unique_ptr<FlashChip> chip, EventLog& log) : chip_(std::move(chip)), log_(log)
{
    PowerCycle();
}

void Board::PowerCycle()
{
    output_.fill(false);
    latch_.fill(true);
    spiOpen_ = false;
    chip_->PowerCycle();
}

Reply Board::Execute(const std::uint8_t* request)
{
    const std::uint8_t command = request[1];
    if (request[0] != kStartMarker)
        return Reply::Status(command, true);
    switch (command) {
    case kSpiOpen:
        spiOpen_ = true;
        return Reply::Status(command, false);
    case kSetIoDirection:
    case kSetIoValue:
        return Gpio(request);
    case kSpiRead:
    case kSpiWrite:
    case kSpiReadByte:
    case kSpiWriteByte:
        return Transfer(request);
    default:
        return Reply::Status(command, true);
    }
}

Reply Board::Gpio(const std::uint8_t* request)
{
    const std::uint8_t command = request[1], port = request[2], pin = request[3], value = request[4];
    if (port != kGpioPort || pin > 7 || value > 1)
        return Reply::Status(command, true);
    const bool before = Level(pin);
    if (command == kSetIoDirection)
        output_[pin] = (value == 0);
    else
        latch_[pin] = (value == 1);
    LineChanged(pin, before);
    return Reply::Status(command, false);
}

void Board::LineChanged(int pin, bool before)
{
    const bool now = Level(pin);
    if (now == before)
        return;
    if (pin == kChipSelectPin) {
        if (!now) {
            log_.Add("select");
            chip_->Select();
        } else {
            log_.Add("deselect");
            chip_->Deselect();
        }
    } else if (pin == kRebootPin && now) {
        Boot();
    }
}

void Board::Boot()
{
    const FlashRead read = [this](std::uint8_t opcode, std::uint32_t address, std::uint8_t* out, std::size_t n) {
        // The parts answer both the read and the fast read (its dummy byte aside) with the same bytes.
        if (opcode != kReadOpcode && opcode != kFastReadOpcode)
            return false;
        return chip_->BootRead(address, out, n);
    };
    const FpgaStart start = StartFpga(read, chip_->Capacity());
    ++boots_;
    lastBoot_ = start.boot;
    log_.Add(BootReport(start.boot));
}

std::uint8_t Board::ClockByte(std::uint8_t out)
{
    if (Level(kChipSelectPin))
        return 0xFF;  // nobody selected: the line floats high
    return chip_->Clock(out);
}

Reply Board::Transfer(const std::uint8_t* request)
{
    const std::uint8_t command = request[1], n = request[3];
    if (!spiOpen_)
        return Reply::Status(command, true);
    switch (command) {
    case kSpiWriteByte:
        ClockByte(request[3]);
        return Reply::Status(command, false);
    case kSpiWrite:
        if (n > kMaxWriteLength)
            return Reply::Status(command, true);
        for (int i = 0; i < n; ++i)
            ClockByte(request[kPayloadOffset + i]);
        return Reply::Status(command, false);
    case kSpiReadByte: {
        const std::uint8_t in = ClockByte(kReadFiller);
        return Reply::Data(command, &in, 1);
    }
    default: {  // kSpiRead
        if (n > kMaxReadLength)
            return Reply::Status(command, true);
        std::uint8_t in[kMaxReadLength];
        for (int i = 0; i < n; ++i)
            in[i] = ClockByte(kReadFiller);
        return Reply::Data(command, in, n);
    }
    }
}

} // namespace vetra::sim
