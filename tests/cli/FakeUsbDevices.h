// A sysfs tree as Linux shows USB serial devices (for VETRA_SYSFS): tty
// <name> leads through class/tty/<name>/device into a USB interface's folder
// below the USB device's, which has idVendor, idProduct, serial,
// manufacturer and product.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace vetra::test {

struct FakeUsbDevice
{
    std::string tty;  // "ttyACM0"
    std::string vendorId, productId, serial;
    std::string manufacturer, product;
    bool converter = false;  // a USB-serial converter: its tty folder lies below the interface
};

inline void AddFakeTty(const std::string& sysRoot, const FakeUsbDevice& device)
{
    namespace fs = std::filesystem;
    const fs::path usb = fs::path(sysRoot) / "devices/pci0000:00/usb1" / ("1-" + device.tty);
    fs::path interface = usb / ("1-" + device.tty + ":1.0");
    if (device.converter)
        interface /= device.tty;
    fs::create_directories(interface);
    const auto attribute = [&](const char* name, const std::string& value) {
        if (!value.empty())
            std::ofstream(usb / name) << value << '\n';
    };
    attribute("idVendor", device.vendorId);
    attribute("idProduct", device.productId);
    attribute("serial", device.serial);
    attribute("manufacturer", device.manufacturer);
    attribute("product", device.product);
    const fs::path tty = fs::path(sysRoot) / "class/tty" / device.tty;
    fs::create_directories(tty);
    fs::create_directory_symlink(interface, tty / "device");
}

// A tty that is no USB device (an on-board UART).
inline void AddFakePlatformTty(const std::string& sysRoot, const std::string& name)
{
    namespace fs = std::filesystem;
    const fs::path platform = fs::path(sysRoot) / "devices/platform/serial8250" / name;
    fs::create_directories(platform);
    const fs::path tty = fs::path(sysRoot) / "class/tty" / name;
    fs::create_directories(tty);
    fs::create_directory_symlink(platform, tty / "device");
}

} // namespace vetra::test
