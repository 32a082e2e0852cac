// reboot: the FPGA's reboot line pulsed (low, then high); no flash traffic.
#include "board/spartanConfig.h"
#include "cli/commands/Commands.h"
#include "cli/output/Messages.h"
#include "cli/session/BoardOpening.h"
#include "cli/session/BoardSession.h"
#include "cli/session/ConsoleConfigurator.h"

namespace vetra::cli {

CommandOutcome RunReboot(const ToolContext& context)
{
    BoardOpening opened(context, BoardSession::Ending::KeepHeld);
    auto& [progress, config, session] = opened;

    // The line is raised here and its failure told; the session then only
    // closes the port.
    FlashState untouched;
    untouched.holds = FlashHolds::ContentUnchanged;
    if (!session.ConnectHoldOnly())
        return Failed(context, config, session.status(), session.error(), untouched);
    if (const std::uint32_t status = config.DriveRebootLine(kBoardPort, kLevelHigh))
        return Failed(context, config, status, DescribeBoardFailure(config, context.device, RunStep::Reboot, status),
                      untouched);
    session.End();
    config.Line("Rebooted the FPGA: its reboot line was held low, then raised");
    return Succeeded(FlashHolds::ContentUnchanged);
}

} // namespace vetra::cli
