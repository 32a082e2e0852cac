// The comparison behind VerifyFlash, for everyone who needs to say where an
// image and a read-back differ.
#pragma once

#include <cstdint>

#include "flash/FlashSize.h"

namespace vetra {

// The offset of the first byte where a and b differ within their first
// length bytes, or -1 when they are equal.
inline FlashSize FirstDifference(const std::uint8_t* a, const std::uint8_t* b, FlashSize length)
{
    for (FlashSize i = 0; i < length; ++i) {
        if (a[i] != b[i])
            return i;
    }
    return -1;
}

// How many of the first length bytes of a and b differ.
inline std::uint64_t CountDifferences(const std::uint8_t* a, const std::uint8_t* b, FlashSize length)
{
    std::uint64_t count = 0;
    for (FlashSize i = 0; i < length; ++i)
        count += a[i] != b[i];
    return count;
}

} // namespace vetra
