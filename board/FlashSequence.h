// Which flash bus the configurator's flash operations go over
// (flash/FlashBus.h).
//
//   Default  the configurator's own requests, one at a time (CompatBus); the
//            dialog always uses it
//   Fast     the same job in fewer board requests, with requests in flight
//            (FastBus); vetra-flash's default
//
// ConfigureBoard, VerifyFlash and the flash work of vetra-flash's commands
// honour spartanConfig::m_flashSequence; the configurator's own primitives and
// the default sequence's procedures (EraseSectors, ProgramSerialFlash, ...)
// always send their own requests.
#pragma once

namespace vetra {

enum class FlashSequence
{
    Default,
    Fast,
};

} // namespace vetra
