// The commands that leave the flash as it is: verify, dump, detect, ports.
// Each hands the board back afterwards (SPI lines released, FPGA rebooted
// from the unchanged flash), after a failure too once the FPGA was held.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "board/ComPorts.h"
#include "board/spartanConfig.h"
#include "cli/BoardSession.h"
#include "cli/Commands.h"
#include "cli/ConsoleConfigurator.h"
#include "cli/ImageLoader.h"
#include "cli/Messages.h"
#include "cli/Port.h"
#include "flash/FastFlash.h"
#include "flash/RunLines.h"

namespace vetra::cli {

namespace {

std::string ErrorCodeWords(const std::error_code& code)
{
    if (code.category() == std::generic_category())
        return ErrnoWords(code.value());
    std::string text = code.message();
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

} // namespace

int Fail(std::ostream& err, const std::string& message)
{
    err << "vetra-flash: " << message << '\n';
    err.flush();
    return kExitFailed;
}

int RunVerify(const ToolContext& context, const std::string& file, bool raw)
{
    ProgressDisplay progress(context.out, context.progress);
    ConsoleConfigurator config(context.out, progress);
    config.m_flashSequence = context.sequence;

    LoadedImage image;
    std::string error;
    if (!LoadImage(config, file, raw, image, error))
        return Fail(context.err, error);
    config.Line(DescribeImage(file, image));

    BoardSession session(config, context.device, BoardSession::Ending::HandBack);
    if (!session.ConnectKnownChip())
        return Fail(context.err, session.error());
    const FlashChip& chip = *session.chip();
    config.Line("Flash: " + DescribeChip(chip));
    if (image.size > chip.capacity)
        return Fail(context.err, "the image (" + ByteCount(image.size) +
                                     ") is larger than the flash, so they cannot match");

    config.Line(kLineVerifying);
    progress.SetDefaultPhase("verify");
    const std::uint32_t status = config.VerifyFlash(kBoardPort);
    progress.Finish(status == 0);
    if (status != 0) {
        const std::string cause = DescribeVerifyFailure(config, context.device, status);
        session.End();
        return Fail(context.err, cause);
    }
    session.End();
    config.Line("The flash matches " + file + ": " + std::to_string(image.size) + " bytes compared");
    return kExitOk;
}

int RunDump(const ToolContext& context, const std::string& file, std::optional<std::uint64_t> size)
{
    ProgressDisplay progress(context.out, context.progress);
    ConsoleConfigurator config(context.out, progress);
    config.m_flashSequence = context.sequence;

    BoardSession session(config, context.device, BoardSession::Ending::HandBack);
    if (!session.ConnectKnownChip())
        return Fail(context.err, session.error());
    const FlashChip& chip = *session.chip();
    config.Line("Flash: " + DescribeChip(chip));

    // The flash is read into the read buffer in one go.
    const std::uint64_t readable = std::min<std::uint64_t>(chip.capacity, vetra::kImageBufferSize);
    if (!size && readable < chip.capacity)
        config.Line("Reading the first " + ByteCount(readable) + ", the most one dump holds");
    const std::uint64_t length = size.value_or(readable);
    if (length > chip.capacity)
        return Fail(context.err, "--size " + std::to_string(length) + " is larger than the flash (" +
                                     ByteCount(chip.capacity) + ")");
    if (length > readable)
        return Fail(context.err, "--size " + std::to_string(length) + " is more than one dump holds (" +
                                     ByteCount(readable) + ")");

    // The data goes to FILE.tmp, which replaces FILE only once it is complete:
    // a failed dump leaves an existing FILE as it was.
    const std::string temporary = file + ".tmp";
    std::FILE* output = std::fopen(temporary.c_str(), "wb");
    if (!output) {
        const std::string why = ErrnoWords(errno);
        session.End();
        return Fail(context.err, "cannot create " + temporary + ": " + why);
    }

    progress.SetDefaultPhase("read");
    const std::uint32_t status =
        ReadBack(config, kBoardPort, config.m_readBuffer, 0, static_cast<std::int32_t>(length), true);
    progress.Finish(status == 0);
    session.End();
    if (status != 0) {
        std::fclose(output);
        std::remove(temporary.c_str());
        return Fail(context.err, DescribeBoardFailure(context.device, "reading the flash", status));
    }
    const bool written = std::fwrite(config.m_readBuffer, 1, length, output) == length;
    if (std::fclose(output) != 0 || !written) {
        const std::string why = ErrnoWords(errno);
        std::remove(temporary.c_str());
        return Fail(context.err, "cannot write " + temporary + ": " + why);
    }
    std::error_code renameError;
    std::filesystem::rename(temporary, file, renameError);
    if (renameError) {
        std::remove(temporary.c_str());
        return Fail(context.err, "cannot replace " + file + " with " + temporary + ": " +
                                     ErrorCodeWords(renameError));
    }
    config.Line("Read " + ByteCount(length) + " from the flash into " + file);
    return kExitOk;
}

int RunDetect(const ToolContext& context)
{
    ProgressDisplay progress(context.out, context.progress);
    ConsoleConfigurator config(context.out, progress);

    BoardSession session(config, context.device, BoardSession::Ending::HandBack);
    if (!session.Connect())
        return Fail(context.err, session.error());
    config.Line("Identification: " + HexId(session.id()));
    if (!session.chip())
        return Fail(context.err, DescribeUnknownChip(session.id()));
    const FlashChip& chip = *session.chip();
    const bool pageBuffer = chip.type().commandSet == CommandSet::PageBuffer;
    config.Line(std::string("Part: ") + chip.name);
    config.Line("Capacity: " + ByteCount(chip.capacity));
    config.Line("Flash type: " + std::to_string(chip.flashType) +
                (pageBuffer ? " (page-buffer flash)" : " (serial flash)"));
    if (pageBuffer) {
        std::uint8_t status = 0;
        if (config.ReadBufferFlashStatus(kBoardPort, &status) == 0) {
            const bool powerOfTwo = (status & kBufferStatusPowerOfTwo) != 0;
            config.Line("Page size: " + std::to_string(chip.pageSize) +
                        (powerOfTwo ? " bytes (power-of-two pages)"
                                    : " bytes after the switch to power-of-two pages; the chip "
                                      "still uses its factory page size (the first program "
                                      "switches it and asks for a power cycle)"));
        }
    } else {
        config.Line("Page size: " + std::to_string(chip.pageSize) + " bytes");
    }
    return kExitOk;
}

int RunPorts(std::ostream& out)
{
    const std::vector<vetra::ComPortEntry> entries = vetra::ListComPorts();
    int shown = 0;
    for (const auto& entry : entries) {
        if (!entry.exists)
            continue;
        char number[16];
        std::snprintf(number, sizeof number, "COM%-4d", entry.number);
        out << number << ' ' << entry.device << '\n';
        ++shown;
    }
    if (shown == 0)
        out << "No COM number maps to an existing device.\n";

    const std::vector<std::string> usb = FindUsbSerialDevices();
    out << "USB serial devices:";
    if (usb.empty())
        out << " none";
    for (const auto& device : usb)
        out << ' ' << device;
    out << '\n';
    out.flush();
    return kExitOk;
}

} // namespace vetra::cli
