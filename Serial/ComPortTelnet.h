// The client side of telnet with the COM-PORT option (RFC 2217), over
// libtelnet: data bytes escaped on the way out (0xFF doubled) and unescaped on
// the way in, option negotiation answered, and the COM-PORT commands this
// backend sends: line settings and purges.
//
// It does no I/O itself: what is to be sent is appended to an output buffer
// the caller sends, and received bytes are fed in; the data among them is
// appended to the caller's receive buffer.
//
// Options: BINARY and SUPPRESS-GO-AHEAD both ways and COM-PORT from this side
// are accepted; every other option is refused (libtelnet answers WONT/DONT).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct telnet_t;
union telnet_event_t;

namespace vetra {

class ComPortTelnet
{
public:
    // COM-PORT-OPTION and its client commands; the server answers each with
    // the code + 100.
    static constexpr unsigned char kOption = 44;
    static constexpr unsigned char kSetBaudRate = 1;
    static constexpr unsigned char kSetDataSize = 2;
    static constexpr unsigned char kSetParity = 3;
    static constexpr unsigned char kSetStopSize = 4;
    static constexpr unsigned char kSetControl = 5;
    static constexpr unsigned char kPurgeData = 12;
    static constexpr unsigned char kServerOffset = 100;
    // PURGE-DATA's argument: both the server's receive and transmit buffers.
    static constexpr unsigned char kPurgeBoth = 3;

    // False in a build without libtelnet: no object can be made.
    static bool Available();

    // data: where received data bytes go; out: where bytes to send go.
    ComPortTelnet(std::deque<std::uint8_t>& data, std::vector<std::uint8_t>& out);
    ~ComPortTelnet();
    ComPortTelnet(const ComPortTelnet&) = delete;
    ComPortTelnet& operator=(const ComPortTelnet&) = delete;

    // Offers BINARY and SGA both ways and COM-PORT (WILL).
    void Start();
    // Data bytes, escaped.
    void SendData(const std::uint8_t* data, std::size_t size);
    // A COM-PORT command with its value bytes.
    void SendCommand(unsigned char command, const std::vector<std::uint8_t>& value);
    // Bytes from the server.
    void Receive(const std::uint8_t* bytes, std::size_t size);

    // What the server said so far.
    bool ComPortAccepted() const { return comPortAccepted_; }  // DO COM-PORT
    bool ComPortRefused() const { return comPortRefused_; }    // DONT COM-PORT
    bool AnyTelnet() const { return anyTelnet_; }              // any telnet command at all
    // Answers to COM-PORT commands, by command (without the + 100).
    unsigned Answers(unsigned char command) const { return command < 16 ? answers_[command] : 0; }
    // A fatal protocol error libtelnet reported (the stream cannot be
    // parsed any further), or "".
    const std::string& Error() const { return error_; }

private:
    static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    void Handle(const telnet_event_t& event);

    std::deque<std::uint8_t>& data_;
    std::vector<std::uint8_t>& out_;
    telnet_t* telnet_ = nullptr;
    bool comPortAccepted_ = false;
    bool comPortRefused_ = false;
    bool anyTelnet_ = false;
    unsigned answers_[16] = {};
    std::string error_;
};

} // namespace vetra
