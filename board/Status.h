// The outcome of a step of the board and flash code: a status code (0 or one
// of board/BoardTypes.h's), which a caller cannot drop without saying so.
//
// It converts from and to the plain code, so that a step returns kStatusOk or
// a board command's code as they are, and the configurator's public methods
// (and the tests and front ends) see the std::uint32_t they always had. A
// status dropped on purpose goes through Dropped, with the reason beside it.
#pragma once

#include <cstdint>

#include "board/BoardTypes.h"

namespace vetra {

class [[nodiscard]] Status
{
public:
    constexpr Status(std::uint32_t code = kStatusOk) : code_(code) {}

    constexpr operator std::uint32_t() const { return code_; }
    constexpr bool Ok() const { return code_ == kStatusOk; }

private:
    std::uint32_t code_;
};

// A status the caller has no use for, on purpose (the reason goes beside the call).
constexpr void Dropped(Status) {}

} // namespace vetra
