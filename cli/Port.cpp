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

#ifndef _WIN32
// Windows: cli/PortsWin32.cpp.
std::vector<std::string> FindUsbSerialDevices(const std::string& devDir)
{
    std::vector<std::pair<std::pair<int, long>, std::string>> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(devDir, ec)) {
        const std::string name = entry.path().filename().string();
        int series = -1;
        if (name.rfind("ttyACM", 0) == 0)
            series = 0;
        else if (name.rfind("ttyUSB", 0) == 0)
            series = 1;
        const std::string digits = series < 0 ? std::string{} : name.substr(6);
        if (digits.empty() || digits.size() > 6 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](unsigned char c) { return std::isdigit(c) != 0; }))
            continue;
        found.push_back({{series, std::stol(digits)}, entry.path().string()});
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> devices;
    for (auto& item : found)
        devices.push_back(std::move(item.second));
    return devices;
}
#endif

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
