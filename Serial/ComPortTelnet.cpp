#include "Serial/ComPortTelnet.h"

#include <stdexcept>

#include <libtelnet.h>

namespace vetra {

namespace {

// What this side takes: BINARY (8-bit data, no CR handling) and SGA both
// ways, COM-PORT from this side only. libtelnet refuses everything else.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {ComPortTelnet::kOption, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

} // namespace

bool ComPortTelnet::Available() { return true; }

ComPortTelnet::ComPortTelnet(std::deque<std::uint8_t>& data, std::vector<std::uint8_t>& out)
    : data_(data), out_(out)
{
    telnet_ = telnet_init(kOptions, &ComPortTelnet::OnEvent, 0, this);
    if (!telnet_)
        throw std::bad_alloc();
}

ComPortTelnet::~ComPortTelnet()
{
    telnet_free(telnet_);
}

void ComPortTelnet::Start()
{
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, kOption);
}

void ComPortTelnet::SendData(const std::uint8_t* data, std::size_t size)
{
    telnet_send(telnet_, reinterpret_cast<const char*>(data), size);
}

void ComPortTelnet::SendCommand(unsigned char command, const std::vector<std::uint8_t>& value)
{
    std::vector<char> body;
    body.push_back(static_cast<char>(command));
    for (const std::uint8_t byte : value)
        body.push_back(static_cast<char>(byte));
    telnet_subnegotiation(telnet_, kOption, body.data(), body.size());
}

void ComPortTelnet::Receive(const std::uint8_t* bytes, std::size_t size)
{
    telnet_recv(telnet_, reinterpret_cast<const char*>(bytes), size);
}

void ComPortTelnet::OnEvent(telnet_t*, telnet_event_t* event, void* self)
{
    static_cast<ComPortTelnet*>(self)->Handle(*event);
}

void ComPortTelnet::Handle(const telnet_event_t& event)
{
    switch (event.type) {
    case TELNET_EV_DATA:
        data_.insert(data_.end(), reinterpret_cast<const std::uint8_t*>(event.data.buffer),
                     reinterpret_cast<const std::uint8_t*>(event.data.buffer) + event.data.size);
        break;
    case TELNET_EV_SEND:
        out_.insert(out_.end(), reinterpret_cast<const std::uint8_t*>(event.data.buffer),
                    reinterpret_cast<const std::uint8_t*>(event.data.buffer) + event.data.size);
        break;
    case TELNET_EV_DO:
        anyTelnet_ = true;
        if (event.neg.telopt == kOption)
            comPortAccepted_ = true;
        break;
    case TELNET_EV_DONT:
        anyTelnet_ = true;
        if (event.neg.telopt == kOption)
            comPortRefused_ = true;
        break;
    case TELNET_EV_WILL:
    case TELNET_EV_WONT:
    case TELNET_EV_IAC:
        anyTelnet_ = true;
        break;
    case TELNET_EV_SUBNEGOTIATION:
        anyTelnet_ = true;
        if (event.sub.telopt == kOption && event.sub.size > 0) {
            const unsigned code = static_cast<unsigned char>(event.sub.buffer[0]);
            if (code >= kServerOffset && code - kServerOffset < 16)
                ++answers_[code - kServerOffset];
        }
        break;
    case TELNET_EV_ERROR:
        error_ = event.error.msg ? event.error.msg : "telnet protocol error";
        break;
    default:
        break;  // warnings, and the options this side never turns on
    }
}

} // namespace vetra
