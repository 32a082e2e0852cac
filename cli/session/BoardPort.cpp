#include "cli/session/BoardPort.h"

#include <string>

#include "board/spartanConfig.h"
#include "cli/output/Messages.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vetra::cli {

namespace {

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
