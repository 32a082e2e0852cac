// COM numbers and the devices they name (see ComPorts.h for the rules).

#include "board/ComPorts.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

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

#endif

namespace {

// The serial device series, in the order they get COM numbers and are
// offered: USB CDC-ACM boards, USB serial adapters, built-in ports.
constexpr const char* kAcmSeries = "ACM";
constexpr const char* kUsbSeries = "USB";
constexpr const char* kBuiltInSeries = "S";

} // namespace

std::vector<std::string> FindUsbSerialDevices(const std::string& devDir)
{
    const std::string series[] = {std::string("tty") + kAcmSeries, std::string("tty") + kUsbSeries};
    std::vector<std::pair<std::pair<std::size_t, long>, std::string>> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(devDir, ec)) {
        const std::string name = entry.path().filename().string();
        for (std::size_t s = 0; s < std::size(series); ++s) {
            if (name.rfind(series[s], 0) != 0)
                continue;
            const std::string digits = name.substr(series[s].size());
            if (digits.empty() || digits.size() > 6 ||
                !std::all_of(digits.begin(), digits.end(),
                             [](unsigned char c) { return std::isdigit(c) != 0; }))
                continue;
            found.push_back({{s, std::stol(digits)}, entry.path().string()});
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> devices;
    for (auto& item : found)
        devices.push_back(std::move(item.second));
    return devices;
}

std::vector<std::string> FindUsbSerialDevices()
{
    const char* dir = std::getenv("VETRA_DEVICES");
    std::error_code ec;
    if (dir && *dir && std::filesystem::is_directory(dir, ec))
        return FindUsbSerialDevices(dir);
    return FindUsbSerialDevices("/dev");
}

#ifndef _WIN32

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
    for (const char* series : {kAcmSeries, kUsbSeries, kBuiltInSeries}) {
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
