// verify: the flash compared with an image file.
// It leaves the flash as it is and hands the board back afterwards (SPI
// lines released, FPGA rebooted from the unchanged flash), after a failure
// too once the FPGA was held; a success says in its last line that the FPGA
// restarted.
#include <chrono>

#include "board/spartanConfig.h"
#include "cli/commands/Commands.h"
#include "cli/commands/FlashChecks.h"
#include "cli/images/ImageLoader.h"
#include "cli/output/ByteArgument.h"
#include "cli/output/Messages.h"
#include "cli/session/BoardOpening.h"
#include "cli/session/BoardSession.h"
#include "cli/session/ConsoleConfigurator.h"
#include "flash/FlashRange.h"
#include "flash/RunLines.h"

namespace vetra::cli {

CommandOutcome RunVerify(const ToolContext& context, const std::string& file, bool raw, std::uint32_t offset)
{
    const auto started = std::chrono::steady_clock::now();
    BoardOpening opened(context, BoardSession::Ending::HandBack);
    auto& [progress, config, session] = opened;

    LoadedImage image;
    if (std::optional<CommandOutcome> stop = LoadCommandImage(context, config, file, raw, image))
        return *stop;

    if (std::optional<CommandOutcome> stop = ConnectForPlace(opened, context, {offset, std::nullopt}))
        return *stop;
    const FlashChip& chip = *session.chip();
    if (std::uint64_t(offset) + image.size > chip.capacity)
        return Failed(context, config, 0, PastTheEnd(ImageAt(image.size, offset), chip.capacity) + ", so they cannot match",
                      CauseAlone(), kExitUsage);

    config.DialogLine(kLineVerifying);
    progress.SetDefaultPhase(FlashPhase::Verify);
    const std::uint32_t status = VerifyAt(config, kBoardPort, offset, image.size);
    progress.Finish(status == 0);
    if (status != 0) {
        // Worded before the session ends: handing the board back talks to it.
        const CommandOutcome failed =
            Failed(context, config, status, DescribeVerifyFailure(config, context.device, status, offset), CauseAlone());
        session.End();
        return failed;
    }
    session.End();
    if (config.dialogLog()) {
        config.Line("The flash matches " + ImageName(file) + ": " + std::to_string(image.size) + " bytes compared" +
                    (offset ? " at " + HexAddress(offset) : std::string()));
    } else {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        config.Line(DescribeVerified(image.size, offset, took.count(), ImageName(file)) + "; " +
                    AfterHandBack(session.fpgaRestarted()));
    }
    return Succeeded(FlashHolds::Unchanged);
}

} // namespace vetra::cli
