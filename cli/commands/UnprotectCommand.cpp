// unprotect: the serial parts' block-protect bits cleared and read back.
#include <cstdio>

#include "board/spartanConfig.h"
#include "cli/commands/Commands.h"
#include "cli/output/Messages.h"
#include "cli/session/BoardOpening.h"
#include "cli/session/BoardSession.h"
#include "cli/session/ConsoleConfigurator.h"
#include "flash/FlashRange.h"

namespace vetra::cli {

// Reads the status register, writes it only when a protection bit is set, and judges success by a
// second read. Each failure carries a note on what the register may hold at that point.
CommandOutcome RunUnprotect(const ToolContext& context)
{
    BoardOpening opened(context, BoardSession::Ending::HandBack);
    auto& [progress, config, session] = opened;

    if (!session.ConnectKnownChip())
        return Failed(context, config, session.status(), session.error(), {});
    const FlashChip& chip = *session.chip();
    config.Line("Flash: " + DescribeChip(chip));
    if (!chip.type().blockProtect) {
        config.Line("This part has no block-protect bits; there is nothing to clear");
        return Succeeded(FlashHolds::ContentUnchanged);
    }
    // What the status register holds after a failure, before the flash's content.
    const auto untouched = [](const char* statusRegister) {
        FlashState state;
        state.holds = FlashHolds::ContentUnchanged;
        state.note = statusRegister;
        return state;
    };

    std::uint8_t status = 0;
    FlashRange guarded;
    if (const std::uint32_t read = ReadProtection(config, kBoardPort, chip, status, guarded))
        return Failed(context, config, read,
                      DescribeBoardFailure(config, context.device, "reading the status register", read),
                      untouched("nothing was written"));
    config.Line("Status register: " + DescribeStatusRegister(status, guarded));
    // The write-disable bit counts as well as the block-protect bits: a register with only that
    // bit set is still written, even though it may guard no range.
    const std::uint8_t protectionBits = kSerialStatusBlockProtect | kSerialStatusWriteDisable;
    if ((status & protectionBits) == 0) {
        config.Line("No protection bits are set; nothing was written");
        return Succeeded(FlashHolds::ContentUnchanged);
    }

    // The register is written as a whole, so its other writable bits go to 0 along with the
    // protection bits.
    if (const std::uint32_t written = WriteStatusRegister(config, kBoardPort, 0x00))
        return Failed(context, config, written,
                      DescribeBoardFailure(config, context.device, "writing the status register", written),
                      untouched("the protection bits may or may not be cleared ('vetra-flash detect' shows them)"));
    // An accepted write does not prove that the bits changed, since a chip held by its
    // write-protect pin can ignore it. This read replaces status and guarded, and the test below
    // goes by the new values.
    if (const std::uint32_t read = ReadProtection(config, kBoardPort, chip, status, guarded))
        return Failed(context, config, read,
                      DescribeBoardFailure(config, context.device, "reading the status register", read),
                      untouched("the status register was written (protection bits cleared unless the "
                                "write-protect pin holds them)"));
    config.Line("Status register: " + DescribeStatusRegister(status, guarded));
    if (status & protectionBits) {
        // Two hex digits are enough for the one-byte register: 0x1C gives the four characters 0x1C
        // plus the terminator, well within the 16.
        char text[16];
        std::snprintf(text, sizeof text, "0x%02X", status);
        FlashState stillSet = CauseAlone();
        stillSet.holds = FlashHolds::ContentUnchanged;
        // The board status passed is 0 because each exchange succeeded; the failure lies in the
        // value read back, which the text quotes.
        return Failed(context, config, 0,
                      std::string("the protection bits are still set after writing the status register (it reads ") +
                          text + "); the chip's write-protect pin may hold them",
                      stillSet);
    }
    config.Line("Block protection cleared: the whole flash can be erased and programmed");
    // Reported as content unchanged although the register was written: the state describes the
    // flash's data, and no erase or page write took place.
    return Succeeded(FlashHolds::ContentUnchanged);
}

} // namespace vetra::cli
