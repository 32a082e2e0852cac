// Test support: what the tests expect of the flash parts the board may carry
// (from their datasheets, in the power-of-two page layout the host uses) and
// of the sample bitstream. The tests' own facts: never read from the
// product's chip table, which they check.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace vetra::test {

struct TestPart
{
    std::array<std::uint8_t, 3> id;  // JEDEC identification
    const char* simId;               // as vetra-boardsim's chip argument
    bool serial;                     // serial NOR; false: page-buffer flash
    std::uint32_t capacity;          // bytes
    std::uint32_t pageSize;          // bytes
    std::uint32_t eraseUnit;         // bytes of a sector (serial) or block (page-buffer) erase
    const char* eraseUnitName;       // as the tool names one
};

inline constexpr TestPart kTestParts[] = {
    {{0x20, 0x40, 0x11}, "20:40:11", true, 128 * 1024, 256, 64 * 1024, "sector"},
    {{0x20, 0x20, 0x15}, "20:20:15", true, 2048 * 1024, 256, 64 * 1024, "sector"},
    {{0x1F, 0x23, 0x00}, "1F:23:00", false, 256 * 1024, 256, 2 * 1024, "block"},
    {{0x1F, 0x26, 0x00}, "1F:26:00", false, 2048 * 1024, 512, 4 * 1024, "block"},
};

inline const TestPart& TestPartOf(const std::array<std::uint8_t, 3>& id)
{
    for (const TestPart& part : kTestParts) {
        if (part.id == id)
            return part;
    }
    throw std::invalid_argument("no test part with this identification");
}

// testdata/knightrider.bit: a whole LX9 configuration behind a .bit header.
constexpr std::size_t kKnightriderFileBytes = 340700;
constexpr std::size_t kKnightriderHeaderBytes = 96;
constexpr std::size_t kKnightriderBitstreamBytes = 340604;

} // namespace vetra::test
