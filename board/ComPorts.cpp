// COM numbers and the devices they name (see ComPorts.h for the rules).

#include "board/ComPorts.h"

#include <cstdlib>

#include <sys/stat.h>

namespace vetra {

#ifdef _WIN32

std::optional<std::string> ComPortDevice(int number)
{
    if (number < 1)
        return std::nullopt;
    return "\\\\.\\COM" + std::to_string(number);
}

// Every number is listed, unprobed: opening a port to see whether it is
// there would disturb a program that holds it.
std::vector<ComPortEntry> ListComPorts(int maxNumber)
{
    std::vector<ComPortEntry> ports;
    for (int n = 1; n <= maxNumber; ++n)
        ports.push_back({n, *ComPortDevice(n), true});
    return ports;
}

#else

namespace {

bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// $VETRA_PORTS when it names a directory, else empty.
std::string PortsDir()
{
    const char* dir = std::getenv("VETRA_PORTS");
    if (!dir || !*dir)
        return {};
    struct stat st;
    if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    return dir;
}

std::string LinkPath(const std::string& dir, int number)
{
    return dir + "/COM" + std::to_string(number);
}

// The devices that get COM numbers when no directory is named, in order:
// each series from 0 up to its first missing number.
std::vector<std::string> SystemDevices(const std::string& prefix, std::size_t enough)
{
    std::vector<std::string> devices;
    for (const char* series : {"ACM", "USB", "S"}) {
        for (int i = 0; devices.size() < enough; ++i) {
            std::string path = prefix + series + std::to_string(i);
            if (!Exists(path))
                break;
            devices.push_back(std::move(path));
        }
    }
    return devices;
}

constexpr const char* kSystemPrefix = "/dev/tty";

} // namespace

namespace detail {

std::optional<std::string> SystemComPortDevice(const std::string& prefix, int number)
{
    if (number < 1)
        return std::nullopt;
    std::vector<std::string> devices = SystemDevices(prefix, static_cast<std::size_t>(number));
    if (devices.size() < static_cast<std::size_t>(number))
        return std::nullopt;
    return devices[static_cast<std::size_t>(number) - 1];
}

std::vector<ComPortEntry> ListSystemComPorts(const std::string& prefix, int maxNumber)
{
    std::vector<ComPortEntry> ports;
    if (maxNumber < 1)
        return ports;
    int n = 1;
    for (std::string& device : SystemDevices(prefix, static_cast<std::size_t>(maxNumber)))
        ports.push_back({n++, std::move(device), true});
    return ports;
}

} // namespace detail

std::optional<std::string> ComPortDevice(int number)
{
    if (number < 1)
        return std::nullopt;
    const std::string dir = PortsDir();
    if (!dir.empty())
        return LinkPath(dir, number);
    return detail::SystemComPortDevice(kSystemPrefix, number);
}

std::vector<ComPortEntry> ListComPorts(int maxNumber)
{
    std::vector<ComPortEntry> ports;
    if (maxNumber < 1)
        return ports;
    const std::string dir = PortsDir();
    if (dir.empty())
        return detail::ListSystemComPorts(kSystemPrefix, maxNumber);
    // Listed when the name is there; a link whose device is gone is listed
    // as not existing.
    for (int n = 1; n <= maxNumber; ++n) {
        const std::string path = LinkPath(dir, n);
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0)
            ports.push_back({n, path, Exists(path)});
    }
    return ports;
}

#endif

} // namespace vetra
