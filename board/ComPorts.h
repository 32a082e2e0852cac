// COM port numbers and the devices they name, and the serial devices a
// board can be found on.
//
// Windows: COM<n> is the device \\.\COM<n>.
//
// Linux:
//   - If the environment variable VETRA_PORTS names a directory, COM<n> is
//     $VETRA_PORTS/COM<n> (usually a symlink to a real device or a pty) and
//     nothing else.
//   - Otherwise COM numbers are given, from 1 up, to the existing devices
//     /dev/ttyACM0, /dev/ttyACM1, ..., then /dev/ttyUSB0, ..., then
//     /dev/ttyS0, ... (each series from 0 up to its first missing number).
//     A single USB board is therefore COM1.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vetra {

// The dialog lists COM1 ... COM<kComPortCount>.
constexpr int kComPortCount = 100;

// The device path for COM<number>, or nothing when no device is mapped to it.
// With VETRA_PORTS set the path is returned whether or not it exists.
std::optional<std::string> ComPortDevice(int number);

struct ComPortEntry
{
    int number;          // COM number
    std::string device;  // device path
    bool exists;         // the device is present now
};

// COM1 ... COM<maxNumber> with their devices; numbers without a device are left out.
std::vector<ComPortEntry> ListComPorts(int maxNumber = kComPortCount);

// The USB serial devices present in devDir (ttyACM<n>, then ttyUSB<n>, each
// in number order, gaps allowed), as full paths: where a board plugged in now
// is found. Empty on platforms without such a directory.
std::vector<std::string> FindUsbSerialDevices(const std::string& devDir);

// The same search in /dev, or, when the environment variable VETRA_DEVICES
// names a directory, in that directory instead (its entries are usually
// symlinks to ptys of simulated boards).
std::vector<std::string> FindUsbSerialDevices();

#ifndef _WIN32
namespace detail {
// The numbering without VETRA_PORTS over the devices <prefix>ACM<n>, then
// <prefix>USB<n>, then <prefix>S<n>; the two functions above use the prefix
// "/dev/tty". Internal: the prefix is a parameter for the tests.
std::optional<std::string> SystemComPortDevice(const std::string& prefix, int number);
std::vector<ComPortEntry> ListSystemComPorts(const std::string& prefix, int maxNumber);
} // namespace detail
#endif

} // namespace vetra
