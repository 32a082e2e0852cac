// A chip the board does not know (or no chip at all, ff:ff:ff): it answers
// the identification command 9F with its three bytes and nothing else; every
// other byte reads 0xFF and there is no memory behind it.
#pragma once

#include "sim/FlashChip.h"

namespace vetra::sim {

class IdOnlyChip : public FlashChip
{
public:
    IdOnlyChip(std::array<std::uint8_t, 3> id, EventLog& log) : id_(id), log_(log) {}

    void Select() override
    {
        selected_ = true;
        count_ = 0;
    }
    std::uint8_t Clock(std::uint8_t in) override;
    void Deselect() override;
    bool Busy() const override { return false; }
    void PowerCycle() override { selected_ = false; }

    std::uint32_t Capacity() const override { return 0; }
    std::vector<std::uint8_t> Content() const override { return {}; }
    void SetContent(const std::vector<std::uint8_t>&) override {}
    void Flip(std::uint32_t) override {}
    void FlipOnce(std::uint32_t) override {}
    std::uint64_t OnceFlipsRead() const override { return 0; }
    bool BootRead(std::uint32_t, std::uint8_t*, std::size_t) override { return false; }

private:
    std::array<std::uint8_t, 3> id_;
    EventLog& log_;
    bool selected_ = false;
    std::uint32_t count_ = 0;
    std::uint8_t op_ = 0;
};

} // namespace vetra::sim
