#include "cli/boards/BoardChoice.h"

#include <filesystem>
#include <iostream>

#include "cli/output/Outcome.h"
#include "cli/platform/Port.h"
#include "cli/platform/UsbIdentity.h"

namespace vetra::cli {

namespace {

#ifdef _WIN32
constexpr const char* kPortForms = "COM<n>";
#else
constexpr const char* kPortForms = "COM<n> or a device path";
#endif

// Whether two device names lead to the same device (links followed).
bool SameDevice(const std::string& a, const std::string& b)
{
    std::error_code ec, ec2;
    const std::filesystem::path realA = std::filesystem::canonical(a, ec);
    const std::filesystem::path realB = std::filesystem::canonical(b, ec2);
    return (ec || ec2) ? a == b : realA == realB;
}

} // namespace

std::optional<int> ChooseDevice(const std::string& portArgument, std::string& device,
                                std::ostream& out)
{
    if (!portArgument.empty()) {
        std::string error;
        PortArgument found = PortArgument::Device;
        if (IsUsbPortArgument(portArgument)) {
            // A board found by its serial number is a name of the USB serial device list.
            std::string name;
            found = FindUsbBoard(portArgument, FindUsbSerialDevices(), name, error);
            if (found == PortArgument::Device)
                found = ResolvePortArgument(name, device, error);
        } else {
            found = ResolvePortArgument(portArgument, device, error);
        }
        switch (found) {
        case PortArgument::Device:
            return std::nullopt;
        case PortArgument::NoDevice:
            return Fail(std::cerr, error);
        case PortArgument::Invalid:
            Fail(std::cerr, error);
            return kExitUsage;
        }
        return kExitUsage;
    }
    const std::vector<std::string> candidates = FindUsbSerialDevices();
    if (candidates.size() == 1) {
        std::string error;
        if (ResolvePortArgument(candidates.front(), device, error) != PortArgument::Device)
            return Fail(std::cerr, error);
        out << "Using " << candidates.front() << " (the only USB serial device)\n";
        return std::nullopt;
    }
    if (candidates.empty()) {
        std::cerr << "vetra-flash: no USB serial device found; name the board's port with -p ("
                  << kPortForms << ")\n";
    } else {
        std::cerr << "vetra-flash: several USB serial devices; choose the board with -p:\n";
        for (const auto& candidate : candidates)
            std::cerr << "  " << candidate << '\n';
    }
    return kExitUsage;
}

std::optional<int> ChooseBoards(const std::vector<std::string>& portArguments, bool all,
                                std::vector<BoardLabel>& boards)
{
    std::vector<std::string> arguments = portArguments;
    if (all) {
        arguments = FindUsbSerialDevices();
        if (arguments.empty()) {
            std::cerr << "vetra-flash: --all: no USB serial device found\n";
            return kExitUsage;
        }
    }
    for (const std::string& argument : arguments) {
        BoardLabel board;
        board.port = argument;
        if (const std::optional<int> code = ChooseDevice(argument, board.device, std::cerr))
            return code;
        for (const BoardLabel& other : boards) {
            if (SameDevice(other.device, board.device)) {
                std::cerr << "vetra-flash: " << other.port << " and " << argument
                          << " are the same board (" << board.device << ")\n";
                return kExitUsage;
            }
        }
        board.usb = ReadUsbIdentity(board.device);
        boards.push_back(board);
    }
    return std::nullopt;
}

} // namespace vetra::cli
