#include "sim/IdOnlyChip.h"

namespace vetra::sim {

std::uint8_t IdOnlyChip::Clock(std::uint8_t in)
{
    if (!selected_)
        return 0xFF;
    const std::uint32_t i = count_++;
    if (i == 0) {
        op_ = in;
        if (op_ != 0x9F)
            log_.Opcode("unknown", op_);
        return 0xFF;
    }
    return (op_ == 0x9F && i <= 3) ? id_[i - 1] : 0xFF;
}

void IdOnlyChip::Deselect()
{
    if (selected_ && count_ > 0 && op_ == 0x9F)
        log_.Command("exec", op_, 0, count_ - 1);
    selected_ = false;
}

} // namespace vetra::sim
