#include "sim/CommandChip.h"

namespace vetra::sim {

namespace {
constexpr std::uint8_t kOpReadId = 0x9F;
}

CommandChip::CommandChip(std::array<std::uint8_t, 3> id, std::uint8_t statusOp, BusyConfig busy, EventLog& log)
    : busy_(busy), log_(log), id_(id), statusOp_(statusOp)
{
}

void CommandChip::Select()
{
    selected_ = true;
    count_ = 0;
    op_ = 0;
    ignored_ = false;
    address_ = 0;
    dataCount_ = 0;
}

std::uint8_t CommandChip::Clock(std::uint8_t in)
{
    if (!selected_)
        return 0xFF;
    const std::uint32_t i = count_++;
    if (i == 0) {
        op_ = in;
        if (op_ != statusOp_ && busy_.Active() && !TakesWhileBusy(op_)) {
            ignored_ = true;
            log_.Opcode("ignored-busy", op_);
        } else if (!Knows(op_)) {
            ignored_ = true;
            log_.Opcode("unknown", op_);
        }
        return 0xFF;
    }
    if (ignored_)
        return 0xFF;
    if (op_ == kOpReadId)
        return i <= 3 ? id_[i - 1] : 0x00;
    if (op_ == statusOp_)
        return StatusByte();
    if (i <= 3) {
        address_ = (address_ << 8) | in;
        if (i == 3)
            AddressComplete();
        return 0xFF;
    }
    const std::uint8_t out = DataByte(in);
    ++dataCount_;
    return out;
}

void CommandChip::Deselect()
{
    if (!selected_)
        return;
    selected_ = false;
    if (count_ == 0 || ignored_)
        return;
    FinishCommand(count_ - 1);
}

void CommandChip::PowerCycle()
{
    selected_ = false;
    busy_.Clear();
}

} // namespace vetra::sim
