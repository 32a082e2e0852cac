/*
 * Finds out which USB device stands behind a serial port and picks a board by its serial number.
 * One reader climbs the sysfs tree from the tty entry to the USB device's folder; a separate
 * parser takes the same ids out of a Windows instance id. The board search reads the identity of
 * each candidate port and compares serial numbers, so its result depends on what is plugged in at
 * that moment.
 */
#include "cli/platform/UsbIdentity.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace vetra::cli {

namespace {

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The first line of a sysfs attribute file, or "" when it cannot be read.
std::string Attribute(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    // Strips trailing blanks and carriage returns, so that an exact comparison of serial numbers
    // does not fail on them.
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

} // namespace

std::string DescribeUsbIdentity(const UsbIdentity& identity)
{
    std::string text = identity.vendorId + ":" + identity.productId;
    if (!identity.serial.empty())
        text += " serial " + identity.serial;
    if (!identity.description.empty())
        text += " (" + identity.description + ")";
    return text;
}

std::optional<UsbIdentity> ReadUsbIdentity(const std::string& device, const std::string& sysRoot)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path tty = fs::path(sysRoot) / "class" / "tty";
    fs::path name = fs::path(device).filename();
    // The name is tried as given first; links are followed only when sysfs has no tty entry under
    // it.
    if (!fs::exists(tty / name, ec)) {
        // A link such as /dev/serial/by-id/usb-...-if00 names the device it leads to.
        const fs::path target = fs::canonical(device, ec);
        if (ec)
            return std::nullopt;
        name = target.filename();
    }
    // The device entry is a symbolic link. It must be resolved before climbing, because
    // parent_path only cuts text and would otherwise walk up through class/tty.
    fs::path folder = fs::canonical(tty / name / "device", ec);
    if (ec)
        return std::nullopt;
    // The interface, then (for ttyUSB) the serial converter's port folder lie below the device.
    for (int up = 0; up < 4 && !folder.empty(); ++up, folder = folder.parent_path()) {
        // The starting folder counts as the first of the four tried. For a ttyACM port the device
        // is usually one level up, for ttyUSB two.
        if (!fs::exists(folder / "idVendor", ec))
            continue;
        UsbIdentity identity;
        identity.vendorId = Lower(Attribute(folder / "idVendor"));
        identity.productId = Lower(Attribute(folder / "idProduct"));
        identity.serial = Attribute(folder / "serial");
        const std::string maker = Attribute(folder / "manufacturer");
        const std::string product = Attribute(folder / "product");
        // With one name missing, the plain concatenation yields the other without a stray space;
        // with both missing it is empty.
        identity.description = maker.empty() || product.empty() ? maker + product : maker + " " + product;
        return identity;
    }
    return std::nullopt;
}

#ifndef _WIN32
std::optional<UsbIdentity> ReadUsbIdentity(const std::string& device)
{
    const char* root = std::getenv("VETRA_SYSFS");
    // A variable that is set but empty counts as unset.
    return ReadUsbIdentity(device, root && *root ? root : "/sys");
}
#endif

std::optional<UsbIdentity> ParseUsbInstanceId(const std::string& instanceId)
{
    // The upper-case copy is for searching and for the ids; the serial number is cut from the
    // original text to keep its letter case.
    const std::string id = Upper(instanceId);
    if (id.rfind("USB\\", 0) != 0)
        return std::nullopt;
    const std::size_t vid = id.find("VID_");
    const std::size_t pid = id.find("PID_");
    // Each four-character tag needs four more characters after it, hence the 8. In
    // USB\VID_1209&PID_0001\VB-0042 vid is 4, so the vendor id is the four characters from
    // position 8.
    if (vid == std::string::npos || pid == std::string::npos || vid + 8 > id.size() ||
        pid + 8 > id.size())
        return std::nullopt;
    UsbIdentity identity;
    identity.vendorId = Lower(id.substr(vid + 4, 4));
    identity.productId = Lower(id.substr(pid + 4, 4));
    // In that example the first backslash is at 3 and the last at 21, so the serial number starts
    // at 22. If both are the same one, there is no instance part.
    const std::size_t last = instanceId.rfind('\\');
    const std::size_t hardware = instanceId.find('\\');
    // An interface of a composite device (&MI_nn) has an instance part the
    // system made up ("6&2a3b&0&0000"); a device's own is its serial number.
    if (last != hardware && id.find("&MI_") == std::string::npos &&
        instanceId.find('&', last) == std::string::npos)
        identity.serial = instanceId.substr(last + 1);
    return identity;
}

bool IsUsbPortArgument(const std::string& argument)
{
    return argument.rfind(kUsbPortPrefix, 0) == 0;
}

PortArgument FindUsbBoard(const std::string& argument, const std::vector<std::string>& candidates,
                  std::string& device, std::string& error)
{
    const std::string wanted = argument.substr(std::string(kUsbPortPrefix).size());
    if (wanted.empty()) {
        error = "-p " + argument + ": give the board's USB serial number (or its start) after usb:";
        return PortArgument::Invalid;
    }
    // An exact match outranks prefixes: with boards A1 and A12 present, usb:A1 picks the first,
    // while usb:A finds both and is refused as ambiguous. The comparison is case-sensitive.
    std::vector<std::string> exact, prefixed;
    for (const std::string& candidate : candidates) {
        const std::optional<UsbIdentity> identity = ReadUsbIdentity(candidate);
        if (!identity || identity->serial.empty())
            continue;
        if (identity->serial == wanted)
            exact.push_back(candidate);
        else if (identity->serial.rfind(wanted, 0) == 0)
            prefixed.push_back(candidate);
    }
    const std::vector<std::string>& found = exact.empty() ? prefixed : exact;
    if (found.size() == 1) {
        device = found.front();
        return PortArgument::Device;
    }
    if (found.empty()) {
        error = "no USB serial device has the serial number " + wanted +
                " or one starting with it ('vetra-flash ports' lists them)";
        return PortArgument::NoDevice;
    }
    // Listing the candidates lets the user choose a port by name or type a longer serial number.
    error = "several USB serial devices have a serial number starting with " + wanted + ":";
    for (const std::string& candidate : found)
        error += " " + candidate;
    return PortArgument::Invalid;
}

} // namespace vetra::cli
