#include "sim/Protocol.h"

#include <cstring>

namespace vetra::sim {

Reply Reply::Status(std::uint8_t command, bool error)
{
    Reply r;
    r.bytes[0] = kStartMarker;
    r.bytes[1] = kReplyStatus;
    r.bytes[2] = command;
    r.bytes[3] = error ? 0x01 : 0x00;
    r.bytes[4] = 0x00;
    r.size = 5;
    return r;
}

Reply Reply::Data(std::uint8_t command, const std::uint8_t* data, std::size_t n)
{
    Reply r;
    r.bytes[0] = kStartMarker;
    r.bytes[1] = kReplyData;
    r.bytes[2] = command;
    r.bytes[3] = static_cast<std::uint8_t>(n);
    if (n > 0)
        std::memcpy(&r.bytes[kPayloadOffset], data, n);
    r.size = kPayloadOffset + n;
    return r;
}

} // namespace vetra::sim
