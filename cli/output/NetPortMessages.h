// The words for failures particular to network ports (rfc2217://, socket://).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vetra::cli {

// Why the network port `device` did not open, after "cannot open DEVICE: ",
// or nothing when device is no network port name or the status says nothing
// particular to one.
std::optional<std::string> DescribeNetOpenFailure(const std::string& device, std::uint32_t status);

// The connection of the network port `device` went away while `step`, or
// nothing when device is no network port name.
std::optional<std::string> DescribeNetConnectionLost(const std::string& device, const std::string& step);

// The last line of 'ports': ports on other machines are not found by looking.
extern const char* const kRemotePortsNotListed;

} // namespace vetra::cli
