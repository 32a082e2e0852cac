// ComPortTelnet in a build without libtelnet (a Windows build whose
// libtelnet was not cross-built): Available() says so, and the network
// backend refuses rfc2217:// ports (50) instead of constructing one.

#include "Serial/ComPortTelnet.h"

#include <stdexcept>

namespace vetra {

bool ComPortTelnet::Available() { return false; }

ComPortTelnet::ComPortTelnet(std::deque<std::uint8_t>& data, std::vector<std::uint8_t>& out)
    : data_(data), out_(out)
{
    throw std::logic_error("no telnet layer in this build");
}

ComPortTelnet::~ComPortTelnet() = default;
void ComPortTelnet::Start() {}
void ComPortTelnet::SendData(const std::uint8_t*, std::size_t) {}
void ComPortTelnet::SendCommand(unsigned char, const std::vector<std::uint8_t>&) {}
void ComPortTelnet::Receive(const std::uint8_t*, std::size_t) {}
void ComPortTelnet::OnEvent(telnet_t*, telnet_event_t*, void*) {}
void ComPortTelnet::Handle(const telnet_event_t&) {}

} // namespace vetra
