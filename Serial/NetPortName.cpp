#include "Serial/NetPortName.h"

#include <cctype>
#include <cstdint>

namespace vetra {

namespace {

struct Scheme
{
    const char* prefix;
    NetProtocol protocol;
};

constexpr Scheme kSchemes[] = {
    {"rfc2217://", NetProtocol::Rfc2217},
    {"socket://", NetProtocol::Raw},
};

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    std::size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= text.size() ||
            std::tolower(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(prefix[i]))
            return false;
    }
    return true;
}

const Scheme* SchemeOf(const std::string& name)
{
    for (const Scheme& scheme : kSchemes)
        if (StartsWithNoCase(name, scheme.prefix))
            return &scheme;
    return nullptr;
}

} // namespace

bool IsNetPortName(const char* name)
{
    return name && SchemeOf(name) != nullptr;
}

std::optional<NetPortName> ParseNetPortName(const std::string& name, std::string& error)
{
    const Scheme* scheme = SchemeOf(name);
    if (!scheme) {
        error = name + " is not a network port (rfc2217://HOST:PORT or socket://HOST:PORT)";
        return std::nullopt;
    }
    const std::string rest = name.substr(std::char_traits<char>::length(scheme->prefix));
    const std::string usage = name + ": a network port is " + std::string(scheme->prefix) +
                              "HOST:PORT (an IPv6 address in brackets: [::1]:2000)";
    std::string host;
    std::string port;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            error = usage;
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string::npos || rest.find(':') != colon) {
            error = usage;
            return std::nullopt;
        }
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (!port.empty() && port.back() == '/')
        port.pop_back();  // rfc2217://host:2000/ as some tools write it
    if (host.empty() || port.empty() || port.size() > 5) {
        error = usage;
        return std::nullopt;
    }
    unsigned long number = 0;
    for (const char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            error = usage;
            return std::nullopt;
        }
        number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    if (number < 1 || number > 65535) {
        error = name + ": the TCP port is a number from 1 to 65535";
        return std::nullopt;
    }
    return NetPortName{scheme->protocol, host, static_cast<std::uint16_t>(number)};
}

} // namespace vetra
