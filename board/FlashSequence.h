// Which flash bus the configurator's flash operations go over
// (flash/FlashBus.h).
//
//   Default  the configurator's own requests, one at a time (CompatBus); the
//            dialog always uses it
//   Fast     the same job in fewer board requests, with requests in flight
//            (FastBus); vetra-flash's default
//
// Every flash operation but the configurator's own primitives (which always
// send their own requests) honours spartanConfig::m_flashSequence.
#pragma once

namespace vetra {

enum class FlashSequence
{
    Default,
    Fast,
};

} // namespace vetra
