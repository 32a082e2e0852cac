// Upper bounds, in milliseconds of wall-clock time, for the waits on the flash
// chip: about twice the slowest datasheet figure among the listed parts, so a
// chip that is stuck busy is given up on within seconds, not minutes. When a
// bound is passed the waiting operation returns 1460 (kStatusTimeout). The
// configurator keeps one set as m_link.waitLimits; the bounded poll itself, and
// how it keeps a slow exchange from being taken for a stuck chip, is in
// flash/FlashWait.h.
#pragma once

#include <cstdint>

struct FlashWaitLimits
{
    std::uint32_t pageProgramMs = 10;     // page program 0x02 (max 5 ms)
    std::uint32_t sectorEraseMs = 10000;  // 64 KiB sector erase 0xD8 (max 3 s; the 1 Mbit part 5 s)
    std::uint32_t blockEraseMs = 200;     // page-buffer block erase 0x50 (max ~100 ms)
    std::uint32_t bufferProgramMs = 70;   // page-buffer page program 0x83 (max ~35 ms)
    std::uint32_t bulkEraseMs = 80000;    // serial chip erase 0xC7 (max 40 s)
    std::uint32_t writeStatusMs = 30;     // serial write status register 0x01 (max 15 ms)
};
