// The memory cells of a flash chip: erased cells read 0xFF, programming can
// only clear bits. Cells named by --flip read back inverted (a stuck sense
// amplifier), while the stored value stays intact; cells named by --flip-once
// read back inverted the first time they are read only (a transient misread).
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

    std::size_t Size() const { return cells_.size(); }

    // A read over the bus (flips applied; a flip-once cell's flip spent).
    std::uint8_t Read(std::size_t i)
    {
        std::uint8_t b = cells_[i];
        if (!flipped_.empty() && flipped_[i])
            b = static_cast<std::uint8_t>(~b);
        if (!flippedOnce_.empty() && flippedOnce_[i]) {
            flippedOnce_[i] = false;
            ++onceSpent_;
            b = static_cast<std::uint8_t>(~b);
        }
        return b;
    }
    // n reads over the bus from cell first on (first + n <= Size()), as Read() each.
    void Read(std::size_t first, std::uint8_t* out, std::size_t n)
    {
        if (flipped_.empty() && flippedOnce_.empty()) {
            std::copy_n(cells_.begin() + static_cast<std::ptrdiff_t>(first), n, out);
            return;
        }
        for (std::size_t k = 0; k < n; ++k)
            out[k] = Read(first + k);
    }
    void Program(std::size_t i, std::uint8_t value) { cells_[i] &= value; }  // only clears bits
    void Store(std::size_t i, std::uint8_t value) { cells_[i] = value; }     // erase and program
    void Erase(std::size_t first, std::size_t count)
    {
        std::fill_n(cells_.begin() + static_cast<std::ptrdiff_t>(first), count, std::uint8_t{0xFF});
    }
    void Flip(std::size_t i)
    {
        if (flipped_.empty())
            flipped_.assign(cells_.size(), false);
        flipped_[i] = true;
    }
    void FlipOnce(std::size_t i)
    {
        if (flippedOnce_.empty())
            flippedOnce_.assign(cells_.size(), false);
        flippedOnce_[i] = true;
    }
    // Flip-once cells read (and so misread) so far.
    std::uint64_t OnceSpent() const { return onceSpent_; }

    std::uint8_t Cell(std::size_t i) const { return cells_[i]; }  // true content, no flips

private:
    std::vector<std::uint8_t> cells_;
    std::vector<bool> flipped_;      // empty when nothing is flipped
    std::vector<bool> flippedOnce_;  // the flip-once cells not read yet
    std::uint64_t onceSpent_ = 0;
};

} // namespace vetra::sim
