// Which flash bus the configurator's flash operations go over
// (flash/FlashBus.h).
//
//   Default  the configurator's own requests, one at a time (CompatBus); the
//            dialog always uses it
//   Fast     the same job in fewer board requests, with requests in flight
//            (FastBus); vetra-flash's default
//
// ConfigureBoard, VerifyFlash and the flash work of vetra-flash's commands
// honour spartanConfig::m_link.sequence; the configurator's own primitives and
// the default sequence's procedures (EraseSectors, ProgramSerialFlash, ...)
// always send their own requests.
#pragma once

namespace vetra {

enum class FlashSequence
{
    Default,
    Fast,
};

// vetra-flash's requests in flight on the fast sequence unless told
// otherwise: enough that the board's own work per request, not the round
// trip, sets the pace (a USB board answers a millisecond or two after a
// request and works some 60-100 us on each), few enough that a window of
// requests (70 bytes each) fits the serial driver's buffers.
constexpr int kFastRequestsInFlight = 32;

} // namespace vetra
