// How a configurator talks to its board and waits for its flash: what a front
// end chooses before a run (the sequence, the bounds, a stop flag) and the
// requests-in-flight depth the link settles on, which carries over from one
// run to the next on the same board. spartanConfig keeps one as m_link.
#pragma once

#include <atomic>

#include "board/FlashSequence.h"
#include "board/FlashWaitLimits.h"

namespace vetra {

// Requests the fast sequence may keep in flight (board/RequestWindow.h).
struct RequestDepth
{
    // 1 sends each request after the previous reply.
    int inFlight = 1;
    // Set once the board was asked whether it takes requests in flight; when
    // it does not, inFlight is set back to 1.
    bool probed = false;
    // Set by a front end that lets the probe raise inFlight on a network
    // port until the requests cover the link's round trip.
    bool fitLink = false;
    // After a reply lost with requests in flight (RequestWindow::
    // FallBackAfterLoss): the depth to return to once enough exchanges one at
    // a time went clean (0: none, stay at one), how many have, and whether
    // the one return allowed was made.
    int toReturn = 0;
    int cleanOneAtATime = 0;
    bool returned = false;
};

struct LinkSettings
{
    // The command sequence ConfigureBoard and VerifyFlash send (board/FlashSequence.h).
    FlashSequence sequence = FlashSequence::Default;
    // Bounds on waits for the flash chip.
    FlashWaitLimits waitLimits;
    RequestDepth requests;
    // When set and nonzero, Transact sends nothing and returns
    // kStatusInterrupted: a front end's way to stop a long operation between
    // two exchanges (a signal or console handler sets the flag, on Windows
    // from a thread of its own; configurators on other threads read it: hence
    // an atomic, lock-free so that a handler may set it). The dialog sets none.
    const std::atomic<int>* stopFlag = nullptr;
};

} // namespace vetra
