// The serial ports a Windows system has (cli/platform/PortsWin32.cpp).
#pragma once

#ifdef _WIN32

#include <optional>
#include <string>
#include <vector>

#include "cli/platform/UsbIdentity.h"

namespace vetra::cli {

struct SystemPort
{
    int number = 0;           // n of COM<n>; 0 when the name is not COM<n>
    std::string name;         // "COM4"
    std::string description;  // "USB Serial Device (COM4)", or empty
    bool usb = false;
    std::optional<UsbIdentity> identity;
};

// The ports of SERIALCOMM in COM number order (other names after them, by name).
std::vector<SystemPort> SystemPorts();

} // namespace vetra::cli

#endif // _WIN32
