#include "cli/Port.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "board/ComPorts.h"
#include "board/spartanConfig.h"
#include "cli/Messages.h"

namespace vetra::cli {

namespace {

// "COM12" -> 12; 0 when the text is not COM followed by a decimal number.
int ComNumber(const std::string& text)
{
    if (text.size() < 4 || text.size() > 12)
        return 0;
    for (int i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != "COM"[i])
            return 0;
    }
    long number = 0;
    for (std::size_t i = 3; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return 0;
        number = number * 10 + (text[i] - '0');
    }
    return number > 0 && number < 1000000 ? static_cast<int>(number) : 0;
}

} // namespace

bool ResolvePortArgument(const std::string& argument, std::string& device, std::string& error)
{
    const int number = ComNumber(argument);
    if (number == 0) {
        device = argument;
        return true;
    }
    const std::optional<std::string> mapped = vetra::ComPortDevice(number);
    if (!mapped) {
        error = argument + " has no device (vetra-flash ports lists the COM numbers in use)";
        return false;
    }
    device = *mapped;
    return true;
}

std::uint32_t OpenBoardPort(spartanConfig& config, const std::string& device, std::string& error)
{
    const std::uint32_t status = config.OpenDevice(device.c_str());
    if (status == ERROR_SUCCESS)
        return status;
    // The serial port keeps the code of a failed Open; after a failed set-up
    // step it was closed again, which leaves 0.
    if (config.m_serial.GetLastError() == status)
        error = DescribeOpenFailure(device, status);
    else
        error = "cannot set up " + device + " as a serial port (error " + std::to_string(status) +
                ") \u2014 is it a serial device?";
    return status;
}

} // namespace vetra::cli
