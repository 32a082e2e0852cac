// What a failed or stopped update leaves: what the flash holds and which
// image the FPGA starts from, by where the run was.
#pragma once

#include <cstdint>

#include "cli/multiboot/MultiBootLayout.h"
#include "cli/output/Outcome.h"

namespace vetra::cli {

class ConsoleConfigurator;
class KeptBytesFile;

// Where the run is, for what a stop leaves.
enum class UpdatePhase
{
    Checking,        // reading the header and the slots: nothing written
    WritingRest,     // the image without its first page
    VerifyingRest,
    WritingStart,    // the first page: the image becomes whole
    VerifyingWhole,
    CheckingOthers,  // the header and the golden image read back
};

struct UpdateState
{
    UpdatePhase phase = UpdatePhase::Checking;
    bool layoutKnown = false;
    MultiBootLayout layout;
    bool oldKnown = false;         // the update slot has been read
    bool oldUpdateStarts = false;  // it held a whole image before the run
};

// What the flash holds after a failure or a stop in state, with the words of
// it and of the image the FPGA starts from. firstUnit: what the slot's
// writing takes in one piece.
FlashState UpdateStopState(const ConsoleConfigurator& config, const UpdateState& state, const KeptBytesFile& kept,
                           std::uint32_t firstUnit);

} // namespace vetra::cli
