// vetra-flash ports: the COM numbers and their devices, and the USB serial
// devices with their identity; with --json the USB serial devices a board can
// be found on, one "port" event each, then a "summary" event with their
// number.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>

#include "board/ComPorts.h"

#include "cli/commands/Commands.h"
#include "cli/output/JsonEvents.h"
#include "cli/output/NetPortMessages.h"
#include "cli/platform/Port.h"
#include "cli/platform/SystemPorts.h"
#include "cli/platform/UsbIdentity.h"

namespace vetra::cli {

#ifdef _WIN32
int RunPorts(std::ostream& out)
{
    const std::vector<SystemPort> ports = SystemPorts();
    for (const SystemPort& port : ports) {
        std::string line = port.name;
        // Pads the name to column 8: "COM3" gets four spaces. A name of eight or more characters
        // gets a single space, which also keeps the subtraction from wrapping below zero.
        if (!port.description.empty())
            line.append(line.size() < 8 ? 8 - line.size() : 1, ' ').append(port.description);
        out << line << '\n';
    }
    if (ports.empty())
        out << "No COM ports.\n";
    // Found out in advance because the heading itself says "none" when no port is a USB one.
    const bool anyUsb = std::any_of(ports.begin(), ports.end(), [](const SystemPort& port) { return port.usb; });
    out << "USB serial ports:" << (anyUsb ? "\n" : " none\n");
    for (const SystemPort& port : ports) {
        if (!port.usb)
            continue;
        out << "  " << port.name;
        if (port.identity)
            out << "  " << DescribeUsbIdentity(*port.identity);
        out << '\n';
    }
    out << kRemotePortsNotListed << '\n';
    out.flush();
    return kExitOk;
}
#else
int RunPorts(std::ostream& out)
{
    const std::vector<vetra::ComPortEntry> entries = vetra::ListComPorts();
    // Counts the lines printed rather than the entries, so that a list holding nothing but numbers
    // without a device still gives the "No COM number" message.
    int shown = 0;
    for (const auto& entry : entries) {
        if (!entry.exists)
            continue;
        char number[16];
        // Left-aligns the number in four columns: "COM3" is padded to seven characters and the
        // space printed next makes eight. Sixteen bytes hold even the longest int with its sign
        // and the terminator.
        std::snprintf(number, sizeof number, "COM%-4d", entry.number);
        out << number << ' ' << entry.device << '\n';
        ++shown;
    }
    if (shown == 0)
        out << "No COM number maps to an existing device.\n";

    const std::vector<std::string> usb = FindUsbSerialDevices();
    out << "USB serial devices:" << (usb.empty() ? " none\n" : "\n");
    for (const auto& device : usb) {
        out << "  " << device;
        // A device whose identity cannot be read is still listed, by its path alone.
        if (const std::optional<UsbIdentity> identity = ReadUsbIdentity(device))
            out << "  " << DescribeUsbIdentity(*identity);
        out << '\n';
    }
    out << kRemotePortsNotListed << '\n';
    out.flush();
    return kExitOk;
}
#endif

// Writes one JSON object to a line. Unlike the text listing it has a single version for all
// platforms, built on FindUsbSerialDevices.
int RunPortsJson(std::ostream& out)
{
    const std::vector<std::string> devices = FindUsbSerialDevices();
    for (const std::string& device : devices) {
        JsonEvent event("port");
        event.Add("device", device);
        if (const std::optional<UsbIdentity> usb = ReadUsbIdentity(device)) {
            // Added raw because the nested object is already JSON text. When the identity cannot
            // be read, the event has no "usb" key at all.
            event.AddRaw("usb", JsonEvent::Object()
                                    .Add("vendor", usb->vendorId)
                                    .Add("product", usb->productId)
                                    .Add("serial", usb->serial)
                                    .Add("description", usb->description)
                                    .Text());
        }
        out << event.Text() << '\n';
    }
    // Written even when no device was found, with "ports" 0 and the success exit code, so a reader
    // can take it as the end of the list.
    out << JsonEvent("summary").Add("ok", true).Add("exit", kExitOk)
               .Add("ports", static_cast<std::int64_t>(devices.size())).Text()
        << '\n';
    out.flush();
    return kExitOk;
}

} // namespace vetra::cli
