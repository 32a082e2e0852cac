// Which serial device to use.
//
// -p takes COM<n> (mapped to a device as the dialog maps it, see
// board/ComPorts.h), a device path, or a serial port on another machine:
// rfc2217://HOST:PORT or socket://HOST:PORT (Serial/NetPortName.h). Without -p the only USB serial device
// present is used; unknown devices are never probed with packets.
// ResolvePortArgument also turns a name FindUsbSerialDevices gave into a device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/ComPorts.h"

namespace vetra::cli {

// What a -p argument names.
enum class PortArgument
{
    Device,    // device holds the path
    NoDevice,  // COM<n> in range, but no device is mapped to it
    Invalid,   // starts with COM but is not COM1 ... COM<kComPortCount>, or a malformed
               // network port name: a usage error
};

// The device path for a -p argument. "COM<n>" (any letter case) goes through
// the COM mapping; anything else that starts with COM is refused (so COM0 or
// "COM 3" never become relative paths); the rest is taken as a path. error
// says in words what is wrong unless the result is Device.
PortArgument ResolvePortArgument(const std::string& argument, std::string& device,
                                 std::string& error);

#ifdef _WIN32
// The COM names ("COM4") of the system's USB serial ports, in number order
// (cli/PortsWin32.cpp); devDir is not used.
std::vector<std::string> FindUsbSerialDevices(const std::string& devDir = {});
#else
using vetra::FindUsbSerialDevices;  // board/ComPorts.h
#endif

} // namespace vetra::cli
