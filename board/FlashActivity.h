// What the flash procedures were doing at their latest step: the kind of
// step and its flash address, whether an erase has been sent since
// ConfigureBoard began, and how long a wait that passed its bound lasted.
// The configurator keeps one as m_lastRun.activity; front ends read it to name the
// step a failure happened in.
#pragma once

#include <cstdint>

namespace vetra {

// The phases with progress of the flash procedures, told to the front end as
// each begins (spartanConfig::PhaseStarts).
enum class FlashPhase
{
    Erase,
    Write,
    Verify,
    Read,
};

struct FlashActivity
{
    enum class Step
    {
        None,
        EraseSector,  // serial flash sector erase
        EraseBlock,   // page-buffer block erase
        EraseChip,    // serial flash chip erase
        WritePage,    // page program (either command set)
        Read,         // reading the flash (verification or dump)
    };
    Step step = Step::None;
    std::int32_t address = 0;
    bool eraseStarted = false;   // the flash no longer holds what it held
    bool writeStarted = false;   // a page write was sent
    std::uint32_t erasesSent = 0;  // erase commands (a page write's built-in erase too) so far
    std::uint32_t waitedMs = 0;  // the latest wait that passed its bound

    // Back to the step of an earlier record (a request in flight that failed
    // names the step it went out in). The erase- and write-started records
    // stay: once the flash no longer holds what it held, it never does again
    // in the run.
    void ReturnTo(const FlashActivity& earlier)
    {
        step = earlier.step;
        address = earlier.address;
        waitedMs = earlier.waitedMs;
    }

    void Set(Step what, std::int32_t at)
    {
        step = what;
        address = at;
        if (what == Step::EraseSector || what == Step::EraseBlock || what == Step::EraseChip)
            Erasing();
        if (what == Step::WritePage)
            writeStarted = true;
    }

    void Erasing()
    {
        eraseStarted = true;
        ++erasesSent;
    }
};

} // namespace vetra
