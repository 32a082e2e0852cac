// What a configurator's latest exchanges and procedures found, for the next
// procedure that needs it and for a front end's words after a run:
// spartanConfig keeps one as m_lastRun. Each field says who sets it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "board/BoardTypes.h"
#include "board/FlashActivity.h"

namespace vetra {

// Stretches [first, end) of the image or the flash.
using FlashStretches = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct LastRun
{
    // Bytes the latest reply read brought (Transact, TakeReply).
    std::uint32_t replyBytes = 0;
    // Why the latest reply that gave 31 was not accepted; set by every board command.
    ReplyFault replyFault = ReplyFault::None;
    // What the flash procedures were doing last (step, address, whether an
    // erase was sent), for a front end's message after a failure.
    FlashActivity activity;
    // Set by ConfigureBoard when it switched a page-buffer chip to power-of-two
    // pages: nothing was written and the board needs a power cycle.
    bool powerCycleNeeded = false;
    // Set by VerifyFlash: the offset of the first byte where the flash differs
    // from the image, or -1 when it found none (equal, or the read failed).
    std::int64_t firstMismatch = -1;
    // Set with firstMismatch where the whole range was compared (a check of
    // an image at an address): how many bytes differ.
    std::uint64_t mismatchCount = 0;
    // Set by ConfigureBoard's fast sequence for the VerifyFlash after it:
    // the stretches of the image that it read from the flash, found already
    // there and left alone. That read was their verification: VerifyFlash
    // with the fast sequence reads only the rest. Emptied by every
    // ConfigureBoard.
    FlashStretches imageFoundInFlash;
    // Set by ConfigureBoard's fast sequence for the VerifyFlash after it:
    // the units it wrote because their first bytes read erased, the rest of
    // them unread. VerifyFlash with the fast sequence writes again (erasing
    // as needed) any of them that reads back different, then reads it again,
    // before it compares. Emptied by every ConfigureBoard and VerifyFlash.
    FlashStretches unitsGuessedErased;
};

} // namespace vetra
