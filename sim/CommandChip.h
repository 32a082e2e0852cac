// What the two flash chips with a command set have in common: the command in
// progress while the chip is selected.
//
// Every byte clocked while selected belongs to one command; the first is the
// opcode. While the chip is busy only the status opcode and those the part
// takes while busy (TakesWhileBusy) are taken, and an opcode the chip does
// not know is ignored; an ignored command ignores the
// rest of its bytes too ("ignored-busy <op>", "unknown <op>"). A command that
// is taken answers:
//   9F         the three identification bytes, then 00
//   status op  the status byte, again and again while selected
//   others     three address bytes (most significant first, AddressComplete()
//              after the third), then data bytes (DataByte())
// When chip select rises, FinishCommand() gets the number of bytes after the
// opcode; program and erase take effect there.
#pragma once

#include <array>
#include <cstdint>

#include "sim/FlashChip.h"

namespace vetra::sim {

class CommandChip : public FlashChip
{
public:
    void Select() override;
    std::uint8_t Clock(std::uint8_t in) override;
    void Deselect() override;
    bool Busy() const override { return busy_.Active(); }
    std::chrono::microseconds BusyTime() const override { return busy_.TypicalTotal(); }
    void PowerCycle() override;  // the command in progress and the running operation end

protected:
    CommandChip(std::array<std::uint8_t, 3> id, std::uint8_t statusOp, BusyConfig busy, EventLog& log);

    virtual bool Knows(std::uint8_t op) const = 0;
    // An opcode besides the status read that the part takes while busy.
    virtual bool TakesWhileBusy(std::uint8_t /*op*/) const { return false; }
    virtual std::uint8_t StatusByte() = 0;  // one status read
    virtual void AddressComplete() {}
    // A data byte of the command (dataCount_ data bytes came before it); returns what the chip drives.
    virtual std::uint8_t DataByte(std::uint8_t in) = 0;
    virtual void FinishCommand(std::uint32_t argBytes) = 0;

    void LogExec(std::uint32_t len) { log_.Command("exec", op_, address_, len); }

    BusyTimer busy_;
    EventLog& log_;

    // The command in progress.
    std::uint8_t op_ = 0;
    std::uint32_t address_ = 0;    // as sent
    std::uint32_t dataCount_ = 0;  // data bytes after the address

private:
    std::array<std::uint8_t, 3> id_;
    std::uint8_t statusOp_;
    bool selected_ = false;
    std::uint32_t count_ = 0;  // bytes clocked since select, opcode included
    bool ignored_ = false;
};

} // namespace vetra::sim
