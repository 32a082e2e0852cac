// The line sequences the runs share: the FPGA reboot line (held low while the
// flash is used, raised to reboot the FPGA) and the release of the SPI lines
// to the FPGA once the host is done with the flash.

#include "board/spartanConfig.h"

using namespace vetra;

std::uint32_t spartanConfig::DriveRebootLine(std::uint8_t port, std::uint8_t level,
                                             bool* directionFailed)
{
    const std::uint32_t status = SPISetIODirection(port, kPinReboot, kDirOutput);
    if (directionFailed)
        *directionFailed = status != kStatusOk;
    if (status != kStatusOk)
        return status;
    return SPISetIOValue(port, kPinReboot, level);
}

std::uint32_t spartanConfig::ReleaseSpiLines(std::uint8_t port, bool everyLine)
{
    std::uint32_t first = kStatusOk;
    for (std::uint8_t pin : {kPinChipSelect, kPinSpiOutA, kPinSpiIn, kPinSpiOutB}) {
        const std::uint32_t status = SPISetIODirection(port, pin, kDirReleased);
        if (status == kStatusOk)
            continue;
        if (!everyLine)
            return status;
        if (first == kStatusOk)
            first = status;
    }
    return first;
}
