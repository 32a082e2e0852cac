// Port names of serial ports on other machines, served over TCP:
//
//   rfc2217://HOST:PORT   telnet with the COM-PORT option (line settings and
//                         purges go to the server)
//   socket://HOST:PORT    raw TCP, the bytes as they are
//
// HOST is a name, an IPv4 address or an IPv6 address in brackets
// ([::1]:2000); PORT a number from 1 to 65535. The scheme is matched in any
// letter case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vetra {

enum class NetProtocol
{
    Rfc2217,  // telnet, COM-PORT option
    Raw,      // plain TCP
};

struct NetPortName
{
    NetProtocol protocol;
    std::string host;     // without brackets
    std::uint16_t port;
};

// Whether name starts with one of the two schemes (so it is meant as a
// network port, well formed or not).
bool IsNetPortName(const char* name);

// The parts of a network port name, or nothing with error saying in words
// what is wrong with it (a name without either scheme included).
std::optional<NetPortName> ParseNetPortName(const std::string& name, std::string& error);

} // namespace vetra
