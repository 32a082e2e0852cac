// Upper bounds, in milliseconds of wall-clock time, for the waits on the flash
// chip. Each is several times the slowest datasheet figure for the listed
// parts; when a bound is passed the waiting operation returns 1460
// (kStatusTimeout). The configurator keeps one set as m_waitLimits; the
// bounded poll itself is in flash/FlashWait.h.
#pragma once

#include <cstdint>

struct FlashWaitLimits
{
    std::uint32_t pageProgramMs = 1000;  // page program 0x02 (max 5 ms)
    std::uint32_t sectorEraseMs = 30000; // 64 KiB sector erase 0xD8 (max 3-5 s)
    std::uint32_t blockEraseMs = 2000;   // page-buffer block erase 0x50 (max ~100 ms)
    std::uint32_t bufferProgramMs = 1000; // page-buffer page program 0x83 (max ~35 ms)
    std::uint32_t bulkEraseMs = 120000;  // serial chip erase 0xC7 (max 40 s)
    std::uint32_t writeStatusMs = 1000;  // serial write status register 0x01 (max 15 ms)
};
