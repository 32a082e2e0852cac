// vetra-flash --json ports: the USB serial devices a board can be found on,
// one "port" event each, then a "summary" event with their number.
#include <optional>
#include <ostream>

#include "cli/Commands.h"
#include "cli/JsonEvents.h"
#include "cli/Port.h"
#include "cli/UsbIdentity.h"

namespace vetra::cli {

int RunPortsJson(std::ostream& out)
{
    const std::vector<std::string> devices = FindUsbSerialDevices();
    for (const std::string& device : devices) {
        JsonEvent event("port");
        event.Add("device", device);
        if (const std::optional<UsbIdentity> usb = ReadUsbIdentity(device)) {
            event.AddRaw("usb", JsonEvent::Object()
                                    .Add("vendor", usb->vendorId)
                                    .Add("product", usb->productId)
                                    .Add("serial", usb->serial)
                                    .Add("description", usb->description)
                                    .Text());
        }
        out << event.Text() << '\n';
    }
    out << JsonEvent("summary").Add("ok", true).Add("exit", kExitOk)
               .Add("ports", static_cast<std::int64_t>(devices.size())).Text()
        << '\n';
    out.flush();
    return kExitOk;
}

} // namespace vetra::cli
