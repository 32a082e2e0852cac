// The text forms of options: chip identifications and faults.
#include <cctype>
#include <cstdint>
#include <map>

#include "sim/BoardSim.h"

namespace vetra::sim {

bool ParseChipId(const std::string& text, std::array<std::uint8_t, 3>& out)
{
    std::array<std::uint8_t, 3> id{};
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != ':')
                return false;
            ++pos;
        }
        int value = 0, digits = 0;
        while (pos < text.size() && std::isxdigit(static_cast<unsigned char>(text[pos])) && digits < 2) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[pos])));
            value = value * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
            ++digits;
            ++pos;
        }
        if (digits == 0)
            return false;
        id[i] = static_cast<std::uint8_t>(value);
    }
    if (pos != text.size())
        return false;
    out = id;
    return true;
}

bool ParseFault(const std::string& text, Fault& out)
{
    const auto at = text.find('@');
    if (at == std::string::npos || at + 1 >= text.size())
        return false;
    static const std::map<std::string, FaultKind> kKinds{
        {"silent", FaultKind::Silent}, {"errflag", FaultKind::ErrFlag}, {"badmark", FaultKind::BadMark},
        {"short", FaultKind::Short},   {"hangup", FaultKind::Hangup},   {"garble", FaultKind::Garble},
        {"late", FaultKind::Late},
    };
    const auto kind = kKinds.find(text.substr(0, at));
    if (kind == kKinds.end())
        return false;
    std::uint64_t n = 0;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])) || n > (UINT64_MAX - 9) / 10)
            return false;
        n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (n == 0)
        return false;
    out = {kind->second, n};
    return true;
}

} // namespace vetra::sim
