#include "cli/BoardSession.h"

#include <cstdio>

#include "cli/ConsoleConfigurator.h"
#include "cli/Messages.h"
#include "cli/Port.h"

namespace vetra::cli {

namespace {

// Words for a failed comparison: the first differing byte.
std::string DescribeMismatch(const spartanConfig& config)
{
    for (std::uint32_t i = 0; i < config.m_imageSize; ++i) {
        if (config.m_imageBuffer[i] != config.m_readBuffer[i]) {
            char text[128];
            std::snprintf(text, sizeof text,
                          "verification failed: the flash differs from the image at 0x%06X "
                          "(image 0x%02X, flash 0x%02X)",
                          i, config.m_imageBuffer[i], config.m_readBuffer[i]);
            return text;
        }
    }
    return "verification failed";
}

} // namespace

SessionResult ConnectBoard(ConsoleConfigurator& config, const std::string& device,
                           AfterFailure afterFailure)
{
    SessionResult result;
    result.status = OpenBoardPort(config, device, result.error);
    if (result.status != 0) {
        result.failedAt = SessionStep::Open;
        return result;
    }

    struct Step
    {
        SessionStep step;
        const char* what;
    };
    bool held = false;  // both hold steps have succeeded
    auto run = [&](Step step, std::uint32_t status) {
        if (status == 0)
            return true;
        result.failedAt = step.step;
        result.status = status;
        result.error = DescribeBoardFailure(device, step.what, status);
        if (held && afterFailure == AfterFailure::HandBack)
            HandBackBoard(config);
        else
            config.ClosePort();
        return false;
    };

    if (!run({SessionStep::HoldDirection, "holding the FPGA in reset"},
             config.SPISetIODirection(kBoardPort, kPinReboot, kDirOutput)) ||
        !run({SessionStep::HoldLevel, "holding the FPGA in reset"},
             config.SPISetIOValue(kBoardPort, kPinReboot, kLevelLow)))
        return result;
    held = true;
    if (!run({SessionStep::SpiOpen, "enabling the board's SPI master"}, config.SPIOpen(kBoardPort)) ||
        !run({SessionStep::Identify, "reading the flash identification"},
             config.ReadJedecId(kBoardPort, result.id, 3)))
        return result;
    result.chip = FindFlashChip(result.id);
    return result;
}

void HandBackBoard(ConsoleConfigurator& config)
{
    for (std::uint8_t pin : {2, 0, 1, 3})
        config.SPISetIODirection(kBoardPort, pin, kDirReleased);
    if (config.SPISetIODirection(kBoardPort, kPinReboot, kDirOutput) == 0)
        config.SPISetIOValue(kBoardPort, kPinReboot, kLevelHigh);
    config.ClosePort();
}

std::string DescribeUnknownChip(const std::uint8_t id[3])
{
    std::string text = "unknown flash chip: identification " + HexId(id);
    const bool allOnes = id[0] == 0xFF && id[1] == 0xFF && id[2] == 0xFF;
    const bool allZero = id[0] == 0 && id[1] == 0 && id[2] == 0;
    if (allOnes || allZero)
        return text + " \u2014 no flash chip answers on the board's SPI bus";
    text += " is not one of the supported parts (";
    const char* separator = "";
    for (const FlashChip& chip : ListedFlashChips()) {
        text += separator + HexId(chip.id);
        separator = ", ";
    }
    return text + ")";
}

std::string DescribeChip(const FlashChip& chip)
{
    return std::string(chip.name) + " (" + HexId(chip.id) + "), " + ByteCount(chip.capacity);
}

std::string DescribeVerifyFailure(const ConsoleConfigurator& config, const std::string& device,
                                  std::uint32_t status)
{
    if (status == 1 || status == 0xFFFFFFFFu)
        return DescribeMismatch(config);
    return DescribeBoardFailure(device, "reading the flash back", status);
}

void AdoptChip(ConsoleConfigurator& config, const std::uint8_t id[3], const FlashChip& chip)
{
    config.m_flashId = PackFlashId(id);
    config.m_flashType = chip.flashType;
    if (chip.flashType == 2) {
        config.m_eraseBlockCount = chip.eraseBlockCount;
        config.m_eraseBlockSize = chip.eraseBlockSize;
        config.m_pageSize = chip.pageSize;
    }
}

} // namespace vetra::cli
