// The flash code's one rule for failures: the first step that fails ends the
// operation at once and its status is returned; nothing is retried or undone.
#pragma once

#include <cstdint>

#define FLASH_TRY(step)                                  \
    do {                                                 \
        const std::uint32_t stepStatus_ = (step);        \
        if (stepStatus_ != ::vetra::kStatusOk)           \
            return stepStatus_;                          \
    } while (0)
