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

    void select() override
    {
        selected_ = true;
        count_ = 0;
    }
    std::uint8_t clock(std::uint8_t in) override;
    void deselect() override;
    bool busy() const override { return false; }
    void powerCycle() override { selected_ = false; }

    std::uint32_t capacity() const override { return 0; }
    std::vector<std::uint8_t> content() const override { return {}; }
    void setContent(const std::vector<std::uint8_t>&) override {}
    void flip(std::uint32_t) override {}
    void flipOnce(std::uint32_t) override {}
    std::uint64_t onceFlipsRead() const override { return 0; }
    bool bootRead(std::uint32_t, std::uint8_t*, std::size_t) override { return false; }

private:
    std::array<std::uint8_t, 3> id_;
    EventLog& log_;
    bool selected_ = false;
    std::uint32_t count_ = 0;
    std::uint8_t op_ = 0;
};

} // namespace vetra::sim
