// Who a USB serial device is: its USB vendor and product id and serial
// number, so a board can be named by its serial number ("-p usb:SERIAL")
// wherever it is plugged in, whatever device name or COM number it got.
//
// Linux reads them from sysfs: <sys>/class/tty/<name>/device leads into the
// USB interface's folder, and the first folder above it with an idVendor file
// is the USB device (idVendor, idProduct, serial, manufacturer, product).
// <sys> is /sys, or the folder the environment variable VETRA_SYSFS names
// (the tests build such a tree for their simulated boards). <name> is the
// device path's last component (ttyACM0), or that of the path a link such as
// /dev/serial/by-id/... leads to.
//
// Windows reads them from the device's SetupAPI instance id
// (USB\VID_1209&PID_0001\SERIAL; a composite device's interface takes the
// serial number of its parent), in cli/PortsWin32.cpp.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/platform/Port.h"

namespace vetra::cli {

struct UsbIdentity
{
    std::string vendorId;   // four lower-case hex digits, "1209"
    std::string productId;  // "0001"
    std::string serial;     // may be empty: not every device has one
    std::string description;  // manufacturer and product names, may be empty
};

// "1209:0001 serial VB-0042 (Vetra board)" - the parts the device has.
std::string DescribeUsbIdentity(const UsbIdentity& identity);

// The identity of device (a path on Linux, "COM4" on Windows), or nothing
// when it is not a USB device or the system does not say.
std::optional<UsbIdentity> ReadUsbIdentity(const std::string& device);
// The same from the sysfs tree at sysRoot (Linux).
std::optional<UsbIdentity> ReadUsbIdentity(const std::string& device, const std::string& sysRoot);
// Vendor, product and serial from a USB device instance id
// ("USB\VID_1209&PID_0001\VB-0042"); an interface's id (with &MI_nn and a
// generated instance part) yields no serial. Nothing for ids not of USB.
// (Windows; a plain string function, so tested everywhere.)
std::optional<UsbIdentity> ParseUsbInstanceId(const std::string& instanceId);

// The -p form that names a board by its serial number: "usb:SERIAL".
constexpr const char* kUsbPortPrefix = "usb:";
bool IsUsbPortArgument(const std::string& argument);

// The one device among candidates whose serial number is the one after
// "usb:", or starts with it: Device; NoDevice when none matches, Invalid (a
// usage error) when several do or no serial number follows "usb:", with
// error in words.
PortArgument FindUsbBoard(const std::string& argument, const std::vector<std::string>& candidates,
                  std::string& device, std::string& error);

} // namespace vetra::cli
