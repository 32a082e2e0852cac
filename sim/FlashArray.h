// The memory cells of a flash chip: erased cells read 0xFF, programming can
// only clear bits. Cells named by --flip read back inverted (a stuck sense
// amplifier), while the stored value stays intact.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vetra::sim {

class FlashArray
{
public:
    explicit FlashArray(std::size_t size) : cells_(size, 0xFF) {}

    std::size_t size() const { return cells_.size(); }

    // A read over the bus (flips applied).
    std::uint8_t read(std::size_t i) const
    {
        const std::uint8_t b = cells_[i];
        return (!flipped_.empty() && flipped_[i]) ? static_cast<std::uint8_t>(~b) : b;
    }
    void program(std::size_t i, std::uint8_t value) { cells_[i] &= value; }  // only clears bits
    void store(std::size_t i, std::uint8_t value) { cells_[i] = value; }     // erase and program
    void erase(std::size_t first, std::size_t count)
    {
        std::fill_n(cells_.begin() + static_cast<std::ptrdiff_t>(first), count, std::uint8_t{0xFF});
    }
    void flip(std::size_t i)
    {
        if (flipped_.empty())
            flipped_.assign(cells_.size(), false);
        flipped_[i] = true;
    }

    std::uint8_t cell(std::size_t i) const { return cells_[i]; }  // true content, no flips

private:
    std::vector<std::uint8_t> cells_;
    std::vector<bool> flipped_;  // empty when nothing is flipped
};

} // namespace vetra::sim
