// Addresses and lengths in the flash code: one signed type for all of them.
//
// 64 bits wide, so that every int32_t and every uint32_t the configurator's
// fields and methods use (addresses, lengths, m_imageSize, a part's capacity)
// comes in without a cast, and no address plus a length can overflow; signed,
// so that a difference may fall below zero.
#pragma once

#include <cstdint>

namespace vetra {

using FlashSize = std::int64_t;

// A size handed back to the configurator in its own types: its progress and
// its flash primitives take int32_t, m_imageSize and the stretches it records
// are uint32_t. Every address and length of a listed part fits both.
constexpr std::int32_t ToInt32(FlashSize n)
{
    return static_cast<std::int32_t>(n);
}
constexpr std::uint32_t ToUint32(FlashSize n)
{
    return static_cast<std::uint32_t>(n);
}

} // namespace vetra
