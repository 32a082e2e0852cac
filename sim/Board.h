// The board's microcontroller: it takes one 70-byte request and answers it,
// driving GPIO port 1 and the SPI master on the way.
//
// GPIO port 1, pins 0..7: a direction (output or released) and an output
// latch each; a released line reads high, an output shows its latch. After
// power-up every line is released and every latch high. Two lines matter:
//   pin 2  flash chip select, active low: the chip sees select when the line
//          falls and deselect when it rises
//   pin 4  FPGA reboot line: a rise starts the FPGA from the flash (sim/Fpga.h)
// SPI transfers need SPIOpen first; bytes clocked while chip select is high
// go nowhere and read 0xFF. The master sends 00 while it reads.
//
// Refused with the error flag in a status reply: a first byte other than 7E,
// an unknown command code, a GPIO command on a port other than 1, a pin above
// 7, a direction or level above 1, SPIRead n > 32, SPIWrite n > 64, and SPI
// transfers before SPIOpen. A refused request changes nothing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "sim/BoardSim.h"
#include "sim/EventLog.h"
#include "sim/FlashChip.h"
#include "sim/Fpga.h"
#include "sim/Protocol.h"

namespace vetra::sim {

class Board
{
public:
    Board(std::unique_ptr<FlashChip> chip, EventLog& log);

    Reply Execute(const std::uint8_t* request);  // kRequestSize bytes
    void PowerCycle();

    PinState Pin(int number) const { return {output_[number], Level(number)}; }
    bool SpiOpen() const { return spiOpen_; }
    int Boots() const { return boots_; }
    bool LastBootOk() const { return lastBoot_ != FpgaBoot::Failed; }
    FpgaBoot LastBoot() const { return lastBoot_; }
    FlashChip& Chip() { return *chip_; }
    const FlashChip& Chip() const { return *chip_; }

    static constexpr int kChipSelectPin = 2;
    static constexpr int kRebootPin = 4;

private:
    bool Level(int pin) const { return !output_[pin] || latch_[pin]; }
    Reply Gpio(const std::uint8_t* request);
    Reply Transfer(const std::uint8_t* request);
    std::uint8_t ClockByte(std::uint8_t out);
    void LineChanged(int pin, bool before);
    void Boot();

    std::unique_ptr<FlashChip> chip_;
    EventLog& log_;
    std::array<bool, 8> output_{};
    std::array<bool, 8> latch_{};
    bool spiOpen_ = false;
    int boots_ = 0;
    FpgaBoot lastBoot_ = FpgaBoot::Failed;
};

} // namespace vetra::sim
