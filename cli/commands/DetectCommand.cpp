// detect: the flash chip identified; the serial parts' status register.
// It leaves the flash as it is and hands the board back afterwards (SPI
// lines released, FPGA rebooted from the unchanged flash), after a failure
// too once the FPGA was held; a success says in its last line that the FPGA
// restarted.
#include "board/spartanConfig.h"
#include "cli/commands/Commands.h"
#include "cli/multiboot/MultiBootCommands.h"
#include "cli/output/Messages.h"
#include "cli/session/BoardOpening.h"
#include "cli/session/BoardSession.h"
#include "cli/session/ConsoleConfigurator.h"
#include "flash/FlashOps.h"
#include "flash/FlashRange.h"

namespace vetra::cli {

CommandOutcome RunDetect(const ToolContext& context)
{
    BoardOpening opened(context, BoardSession::Ending::HandBack);
    auto& [progress, config, session] = opened;

    if (!session.Connect())
        return Failed(context, config, session.status(), session.error(), {});
    config.Line("Identification: " + HexId(session.id()));
    if (!session.chip())
        return Failed(context, config, kStatusUnknownFlash, DescribeUnknownChip(session.id()), CauseAlone());
    const FlashChip& chip = *session.chip();
    if (context.chipFound)
        context.chipFound(chip);
    DetectedFlash found;
    found.chip = &chip;
    const bool pageBuffer = chip.type().commandSet == CommandSet::PageBuffer;
    config.Line(std::string("Part: ") + chip.name);
    config.Line("Capacity: " + ByteCount(chip.capacity));
    config.Line("Flash type: " + std::to_string(chip.flashType) +
                (pageBuffer ? " (page-buffer flash)" : " (serial flash)"));
    if (pageBuffer) {
        std::uint8_t status = 0;
        if (WithFlashOps(config, kBoardPort, PartOf(chip), [&](FlashOps& ops) { return ops.ReadStatus(status); }) ==
            0) {
            const bool powerOfTwo = (status & kBufferStatusPowerOfTwo) != 0;
            found.powerOfTwoPages = powerOfTwo;
            config.Line("Page size: " + std::to_string(chip.pageSize) +
                        (powerOfTwo ? " bytes (power-of-two pages)"
                                    : " bytes after the switch to power-of-two pages; the chip "
                                      "still uses its factory page size (the first program "
                                      "switches it and asks for a power cycle)"));
        }
    } else {
        config.Line("Page size: " + std::to_string(chip.pageSize) + " bytes");
    }
    if (chip.type().blockProtect) {
        std::uint8_t status = 0;
        FlashRange guarded;
        if (const std::uint32_t read = ReadProtection(config, kBoardPort, chip, status, guarded))
            return Failed(context, config, read,
                          DescribeBoardFailure(config, context.device, "reading the status register", read), {});
        config.Line("Status register: " + DescribeStatusRegister(status, guarded));
        found.statusRegister = status;
        found.guarded = guarded;
    }
    std::uint32_t read = 0;
    for (const std::string& line : DescribeMultiBootFlash(config, chip, found.guarded, read))
        config.Line(line);
    if (read != 0)
        return Failed(context, config, read,
                      DescribeBoardFailure(config, context.device, "reading the MultiBoot layout", read), {});
    if (context.detected)
        context.detected(found);
    session.End();
    if (!config.dialogLog())
        config.Line(AfterHandBack(session.fpgaRestarted()));
    return Succeeded(FlashHolds::Unchanged);
}

} // namespace vetra::cli
