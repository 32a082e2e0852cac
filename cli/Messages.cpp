#include "cli/Messages.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "board/spartanConfig.h"

namespace vetra::cli {

namespace {

// The device exists but this user may not read and write it.
bool LacksPermission(const std::string& device)
{
#ifdef _WIN32
    (void)device;
    return false;
#else
    return access(device.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM);
#endif
}

} // namespace

std::string ErrnoWords(int code)
{
    if (code == ENOENT)
        return "no such file";
    if (code == EACCES || code == EPERM)
        return "permission denied";
    std::string text = std::generic_category().message(code);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string DescribeOpenFailure(const std::string& device, std::uint32_t status)
{
    const std::string head = "cannot open " + device + ": ";
    switch (status) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return head + "no such device";
    case ERROR_ACCESS_DENIED:
        if (LacksPermission(device))
            return head + "permission denied \u2014 is the user in the dialout group?";
        return head + "the port is in use by another program";
    case ERROR_DEVICE_NOT_CONNECTED:
        return head + "the device is not connected";
    case ERROR_INVALID_FUNCTION:
        return head + "it is not a serial device";
    default:
        return head + "error " + std::to_string(status);
    }
}

std::string DescribeBoardFailure(const std::string& device, const std::string& step,
                                 std::uint32_t status)
{
    switch (status) {
    case vetra::kStatusBadReply:
        return "no valid reply from the board on " + device + " while " + step +
               " \u2014 is a board connected to this port and powered?";
    case ERROR_DEVICE_NOT_CONNECTED:
        return device + " went away while " + step + " (board unplugged?)";
    case vetra::kStatusTimeout:
        return "the flash did not report ready in time while " + step;
    case vetra::kStatusPortNotOpen:
        return "the port was not open while " + step;
    default:
        return "error " + std::to_string(status) + " while " + step;
    }
}

std::string HexId(const std::uint8_t id[3])
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X", id[0], id[1], id[2]);
    return text;
}

std::string ShortSize(double bytes)
{
    char text[32];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    else if (bytes < 1024.0 * 1024)
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024);
    else
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024));
    return text;
}

std::string ByteCount(std::uint64_t bytes)
{
    std::string text = std::to_string(bytes) + " bytes";
    if (bytes >= 1024)
        text += " (" + ShortSize(static_cast<double>(bytes)) + ")";
    return text;
}

} // namespace vetra::cli
