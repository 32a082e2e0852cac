/*
 * Words the failures of ports reached over a network. Both functions first test whether the device
 * is a network port name and return nothing if not, which lets the callers in Messages.cpp try
 * them first and fall back on the serial wording.
 */
#include "cli/output/NetPortMessages.h"

#include "Serial/NetPortName.h"
#include "Serial/SerialTypes.h"

namespace vetra::cli {

// A const pointer would be local to this source file by default; the extern declaration in the
// header gives it external linkage.
const char* const kRemotePortsNotListed =
    "Ports on other machines (rfc2217://HOST:PORT, socket://HOST:PORT) are not listed; give them with -p.";

std::optional<std::string> DescribeNetOpenFailure(const std::string& device, std::uint32_t status)
{
    std::string error;
    // The parser's error text is not used: a name that does not parse is simply left to the serial
    // wording.
    const std::optional<NetPortName> name = ParseNetPortName(device, error);
    if (!name)
        return std::nullopt;
    // A colon in the host means an IPv6 address, which needs brackets to keep the port apart: ::1
    // with port 4000 becomes [::1]:4000.
    const std::string where = (name->host.find(':') != std::string::npos ? "[" + name->host + "]" : name->host) +
                              ":" + std::to_string(name->port);
    switch (status) {
    case ERROR_CONNECTION_REFUSED:
        return "connection refused \u2014 nothing listens on " + where + " (is ser2net running there?)";
    case ERROR_BAD_NETPATH:
        return "the host name " + name->host + " does not resolve";
    case ERROR_SEM_TIMEOUT:
        return "no answer from " + where + " within a few seconds (host down, or a firewall in the way?)";
    case ERROR_HOST_UNREACHABLE:
        return "the host " + name->host + " is unreachable";
    case ERROR_NETWORK_UNREACHABLE:
        return "the network of " + name->host + " is unreachable";
    case ERROR_DEVICE_NOT_CONNECTED:
        return "the server at " + where + " closed the connection at once (its serial device in use or missing?)";
    case ERROR_NOT_SUPPORTED:
        if (name->protocol == NetProtocol::Rfc2217)
            return "this build of vetra-flash has no telnet layer (RFC 2217) \u2014 use a raw TCP port, socket://" +
                   where;
        return std::nullopt;
    // The same status stands for opposite mistakes, so the protocol of the name decides which
    // other form to suggest.
    case ERROR_BAD_NET_RESP:
        if (name->protocol == NetProtocol::Rfc2217)
            return "the server at " + where + " does not speak telnet with the COM-PORT option (RFC 2217) "
                   "\u2014 for a raw TCP port use socket://" + where;
        return "the server at " + where + " speaks telnet \u2014 for an RFC 2217 port use rfc2217://" + where;
    default:
        return std::nullopt;
    }
}

std::optional<std::string> DescribeNetConnectionLost(const std::string& device, const std::string& step)
{
    if (!IsNetPortName(device.c_str()))
        return std::nullopt;
    return "the connection to " + device + " was lost while " + step +
           " (server stopped, network down or board unplugged there?)";
}

} // namespace vetra::cli
