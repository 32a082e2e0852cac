/*
 * Sorts a port argument into a network port name, a COM number or a plain device path, in that
 * order. Network names and paths pass through unchanged, while a COM number is looked up in the
 * board code's mapping. The outcome is the return value; the device or the error text comes back
 * through the reference parameters.
 */
#include "cli/platform/Port.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "Serial/NetPortName.h"
#include "board/ComPorts.h"

namespace vetra::cli {

namespace {

bool StartsWithCom(const std::string& text)
{
    if (text.size() < 3)
        return false;
    for (int i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != "COM"[i])
            return false;
    }
    return true;
}

// "COM12" -> 12; 0 when the text is not COM followed by a number from 1 to
// kComPortCount written in decimal digits.
int ComNumber(const std::string& text)
{
    // At most nine digits get through, so the largest value is 999999999, which fits even a 32-bit
    // long and cannot overflow before the range check.
    if (!StartsWithCom(text) || text.size() < 4 || text.size() > 12)
        return 0;
    long number = 0;
    for (std::size_t i = 3; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return 0;
        number = number * 10 + (text[i] - '0');
    }
    return number >= 1 && number <= vetra::kComPortCount ? static_cast<int>(number) : 0;
}

} // namespace

PortArgument ResolvePortArgument(const std::string& argument, std::string& device,
                                 std::string& error)
{
    if (vetra::IsNetPortName(argument.c_str())) {
        if (!vetra::ParseNetPortName(argument, error))
            return PortArgument::Invalid;
        device = argument;
        return PortArgument::Device;
    }
    const int number = ComNumber(argument);
    // Zero covers both a malformed COM name and a text that is no COM name at all; the prefix test
    // tells the usage error from a path.
    if (number == 0) {
        if (StartsWithCom(argument)) {
            error = "-p " + argument + ": COM ports are COM1 ... COM" +
                    std::to_string(vetra::kComPortCount) + " (or give a device path)";
            return PortArgument::Invalid;
        }
        device = argument;
        return PortArgument::Device;
    }
    const std::optional<std::string> mapped = vetra::ComPortDevice(number);
    if (!mapped) {
        error = argument + " has no device (vetra-flash ports lists the COM numbers in use)";
        return PortArgument::NoDevice;
    }
    device = *mapped;
    return PortArgument::Device;
}

} // namespace vetra::cli
