// The flash code's one rule for failures: the first step that fails ends the
// operation at once and its status is returned; nothing is retried or undone.
#pragma once

#include "board/Status.h"

#define FLASH_TRY(step)                                  \
    do {                                                 \
        const ::vetra::Status stepStatus_ = (step);      \
        if (!stepStatus_.Ok())                           \
            return stepStatus_;                          \
    } while (0)
