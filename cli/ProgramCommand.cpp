// vetra-flash program FILE: the dialog's Program sequence and its log lines,
// with the cause of a failure named on the error stream. Two differences in
// order, both before anything touches the flash: the file is loaded before the
// port is opened (a wrong file name never holds the FPGA in reset), and the
// chip is identified before ConfigureBoard so that an image larger than the
// part is refused with the flash unchanged.
#include "board/spartanConfig.h"
#include "cli/BoardSession.h"
#include "cli/Commands.h"
#include "cli/ConsoleConfigurator.h"
#include "cli/ImageLoader.h"
#include "cli/Messages.h"

namespace vetra::cli {

int RunProgram(const ToolContext& context, const std::string& file, bool raw)
{
    ProgressDisplay progress(context.out, context.progress);
    ConsoleConfigurator config(context.out, progress);
    auto failed = [&](std::initializer_list<const char*> lines, const std::string& cause) {
        for (const char* line : lines)
            config.Line(line);
        config.ClosePort();
        return Fail(context.err, cause);
    };

    config.Line("Configuration download started...");

    LoadedImage image;
    std::string error;
    if (!LoadImage(config, file, raw, image, error))
        return failed({"LoadFile faild...", "Configuration failed..."}, error);
    config.Line(DescribeImage(file, image));
    if (!SyncWordWarning(image).empty())
        config.Line(SyncWordWarning(image));

    const SessionResult session = ConnectBoard(config, context.device, AfterFailure::ClosePort);
    switch (session.failedAt) {
    case SessionStep::Open:
        return failed({"Unable to open selected port..."}, session.error);
    case SessionStep::HoldDirection:
        return failed({"SPISetIODirection faild...", "Configuration failed..."}, session.error);
    case SessionStep::HoldLevel:
        return failed({"SPISetIOValue faild...", "Configuration failed..."}, session.error);
    case SessionStep::SpiOpen:
        return failed({"SPIOpen faild...", "Configuration failed..."}, session.error);
    case SessionStep::Identify:
        return failed({"Configuration failed..."}, session.error);
    case SessionStep::Done:
        break;
    }

    // Pre-flight: an image the part cannot hold is refused before any erase.
    if (session.chip) {
        config.Line("Flash: " + DescribeChip(*session.chip));
        if (image.size > session.chip->capacity) {
            config.Line("Configuration failed...");
            HandBackBoard(config);
            return Fail(context.err, "the image (" + ByteCount(image.size) +
                                         ") does not fit the flash (" +
                                         ByteCount(session.chip->capacity) +
                                         "); nothing was erased, the flash is unchanged");
        }
        if (session.chip->flashType == 2)
            progress.SetEraseStepBytes(static_cast<std::uint32_t>(session.chip->eraseBlockSize));
    } else {
        config.Line("Flash: " + HexId(session.id) + " (not a supported part)");
    }

    progress.SetDefaultPhase("write");
    std::uint32_t status = config.ConfigureBoard(kBoardPort);
    progress.Finish(status == 0);
    if (status != 0) {
        const std::uint8_t id[3] = {std::uint8_t(config.m_flashId), std::uint8_t(config.m_flashId >> 8),
                                    std::uint8_t(config.m_flashId >> 16)};
        const std::string cause = status == kStatusUnknownFlash && !FindFlashChip(id)
                                      ? DescribeUnknownChip(id)
                                      : DescribeBoardFailure(context.device, "programming the flash",
                                                             status);
        return failed({"ConfigureBoard faild...", "Configuration failed..."}, cause);
    }

    config.Line("Verifying configuration...");
    progress.SetDefaultPhase("verify");
    status = config.VerifyFlash(kBoardPort);
    progress.Finish(status == 0);
    if (status != 0) {
        const std::string cause =
            config.powerCycleRequested()
                ? "the flash chip was switched to power-of-two pages and nothing was written; "
                  "power cycle the board and program again"
                : DescribeVerifyFailure(config, context.device, status);
        return failed({"Configuration faild..."}, cause);
    }

    config.Line("Configuration succcessful...");
    config.Line("Rebooting FPGA...");
    status = config.SPISetIODirection(kBoardPort, kPinReboot, kDirOutput);
    if (status == 0)
        status = config.SPISetIOValue(kBoardPort, kPinReboot, kLevelHigh);
    if (status != 0)
        return failed({"Configuration failed..."},
                      DescribeBoardFailure(context.device, "rebooting the FPGA", status));
    config.Line("Done...");
    config.ClosePort();
    return kExitOk;
}

} // namespace vetra::cli
