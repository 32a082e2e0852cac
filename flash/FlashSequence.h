// Which command sequence the configurator's flash operations send.
//
//   Default  the configurator's own sequence (flash/FlashAccess.cpp,
//            flash/FlashProgramming.cpp); the dialog always uses it
//   Fast     the same job in fewer board exchanges (flash/FastFlash.h)
//
// ConfigureBoard, VerifyFlash and ReadBack (flash/FastFlash.h) honour
// spartanConfig::m_flashSequence; the flash primitives always send the
// default sequence.
#pragma once

namespace vetra {

enum class FlashSequence
{
    Default,
    Fast,
};

} // namespace vetra
