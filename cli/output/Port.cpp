#include "cli/output/Port.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "Serial/NetPortName.h"
#include "board/ComPorts.h"
#include "board/spartanConfig.h"
#include "cli/output/Messages.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vetra::cli {

namespace {

bool StartsWithCom(const std::string& text)
{
    if (text.size() < 3)
        return false;
    for (int i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != "COM"[i])
            return false;
    }
    return true;
}

// "COM12" -> 12; 0 when the text is not COM followed by a number from 1 to
// kComPortCount written in decimal digits.
int ComNumber(const std::string& text)
{
    if (!StartsWithCom(text) || text.size() < 4 || text.size() > 12)
        return 0;
    long number = 0;
    for (std::size_t i = 3; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return 0;
        number = number * 10 + (text[i] - '0');
    }
    return number >= 1 && number <= vetra::kComPortCount ? static_cast<int>(number) : 0;
}

// Why a device that failed to open as a serial port cannot be one, in
// words, or "" when nothing about the path itself says so.
std::string NotASerialDevice(const std::string& device)
{
#ifdef _WIN32
    (void)device;
    return "";
#else
    struct stat st;
    if (::stat(device.c_str(), &st) != 0)
        return "";
    if (S_ISDIR(st.st_mode))
        return "it is a directory, not a serial device";
    if (!S_ISCHR(st.st_mode))
        return "it is not a serial device";
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "";
    const bool terminal = ::isatty(fd) != 0;
    ::close(fd);
    return terminal ? "" : "it is not a serial device";
#endif
}

} // namespace

PortArgument ResolvePortArgument(const std::string& argument, std::string& device,
                                 std::string& error)
{
    if (vetra::IsNetPortName(argument.c_str())) {
        if (!vetra::ParseNetPortName(argument, error))
            return PortArgument::Invalid;
        device = argument;
        return PortArgument::Device;
    }
    const int number = ComNumber(argument);
    if (number == 0) {
        if (StartsWithCom(argument)) {
            error = "-p " + argument + ": COM ports are COM1 ... COM" +
                    std::to_string(vetra::kComPortCount) + " (or give a device path)";
            return PortArgument::Invalid;
        }
        device = argument;
        return PortArgument::Device;
    }
    const std::optional<std::string> mapped = vetra::ComPortDevice(number);
    if (!mapped) {
        error = argument + " has no device (vetra-flash ports lists the COM numbers in use)";
        return PortArgument::NoDevice;
    }
    device = *mapped;
    return PortArgument::Device;
}

std::uint32_t OpenBoardPort(spartanConfig& config, const std::string& device, std::string& error)
{
    const std::uint32_t status = config.OpenDevice(device.c_str());
    if (status == ERROR_SUCCESS)
        return status;
    // The serial port keeps the code of a failed Open; after a failed set-up
    // step it was closed again, which leaves 0.
    const std::string notSerial = NotASerialDevice(device);
    if (!notSerial.empty())
        error = "cannot open " + device + ": " + notSerial;
    else if (config.m_serial.GetLastError() == status)
        error = DescribeOpenFailure(device, status);
    else
        error = "cannot set up " + device + " as a serial port (error " + std::to_string(status) +
                ")" + CauseDash() + "is it a serial device?";
    return status;
}

} // namespace vetra::cli
