// What both command sequences of ConfigureBoard and VerifyFlash share: the
// image length they program and compare, the phase lines, the power-cycle
// request of a page-buffer chip that had to change its page size, and the
// comparison's result.
#pragma once

#include <cstdint>

#include "board/spartanConfig.h"
#include "flash/FlashChips.h"
#include "flash/RunLines.h"

namespace vetra {

// The image bytes a run programs and compares: m_imageSize, but never more
// than the image buffer holds.
inline std::uint32_t ImageLength(std::uint32_t imageSize)
{
    return imageSize < kImageBufferSize ? imageSize : kImageBufferSize;
}

// An erase or write phase begins: told to the front end, then the line that
// the row of m_flashType gives for it is logged, if it has one.
inline void StartPhase(spartanConfig& config, FlashPhase phase)
{
    config.PhaseStarts(phase);
    const char* FlashType::*line = phase == FlashPhase::Erase ? &FlashType::eraseLine : &FlashType::programLine;
    const FlashType* type = FindFlashType(config.m_flashType);
    if (type && type->*line)
        config.LogRunLine(type->*line);
}

// The page-size check found a chip in its factory layout (and switched it),
// or could not read it: nothing is erased or written in this run, and the
// user is asked to power cycle the board.
inline void AskForPowerCycle(spartanConfig& config)
{
    config.LogRunLine(kLinePowerCycle);
    config.m_lastRun.powerCycleNeeded = true;
}

} // namespace vetra
