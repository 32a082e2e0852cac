// The flash bus: the few operations every flash command is made of, as the
// board's microcontroller carries them out for the host. A flash command is
// Select, Write (its opcode, address and data), reads, Deselect; the flash
// procedures (flash/FlashOps.h) are written once on this interface, and the
// two buses decide how the operations become board requests:
//
//   CompatBus  one request at a time, exactly as the configurator's own flash
//              primitives send them: a reselect opens every command, the
//              opcode goes as a single byte, the address as the command set's
//              header form says (flash/CompatBus.h)
//   FastBus    chip select's direction set once, opcode, address and data in
//              as few writes as fit, status polled while the chip stays
//              selected, and up to m_link.requests.inFlight requests in flight over
//              the request window (flash/FastBus.h)
//
// MakeFlashBus picks one by the configurator's m_link.sequence.
#pragma once

#include <cstdint>
#include <memory>

#include "board/spartanConfig.h"
#include "board/Status.h"
#include "flash/FlashSize.h"

namespace vetra {

// The bytes that open a flash command (opcode, address or a status value)
// and how the configurator's primitives send them; a bus that packs bytes
// into as few writes as it can ignores the form.
struct FlashHeader
{
    enum class Form
    {
        OpcodeThenAddress,  // the opcode as a single byte, the rest as one write
        OpcodeThenWrites,   // the opcode as a single byte, each further byte as a one-byte write
        SingleBytes,        // every byte as a single byte
    };

    std::uint8_t bytes[4] = {};
    int length = 0;
    Form form = Form::SingleBytes;

    static FlashHeader Opcode(std::uint8_t opcode);
    static FlashHeader WithAddress(std::uint8_t opcode, FlashSize address, Form form);
};

class FlashBus
{
public:
    virtual ~FlashBus() = default;

    // Chip select low: a flash command starts.
    virtual Status Select() = 0;
    // Chip select high: the command ends (a program or erase starts).
    virtual Status Deselect() = 0;
    // The header, then length data bytes (pieces of at most 64 per write).
    virtual Status Write(const FlashHeader& header, const std::uint8_t* data,
                         FlashSize length) = 0;
    // n (at most 32) bytes of data whose value nothing waits on; they are in
    // destination once Drain has returned 0.
    virtual Status Read(std::uint8_t* destination, int n) = 0;
    // n bytes whose value decides what comes next (a status byte, the
    // identification): in destination when it returns 0.
    virtual Status ReadNow(std::uint8_t* destination, int n) = 0;
    // Every reply still due taken in and checked; an operation ends with it.
    virtual Status Drain() = 0;
    // A mark for the requests sent so far, and the replies taken in and
    // checked up to that mark (those sent after it stay in flight). A bus
    // that sends one request at a time has every reply in already.
    virtual std::uint64_t SentMark() const { return 0; }
    virtual Status TakeUpTo(std::uint64_t /*mark*/) { return kStatusOk; }
    // Before a read-back: the FPGA held off the bus (its reboot line low),
    // then chip select and the SPI lines 3 and 0 made outputs.
    virtual Status TakeForReading() = 0;
    // Whether a wait keeps the chip selected and reads its status byte again
    // and again (both command sets repeat it, updated live), rather than
    // sending a whole status command for every poll.
    virtual bool PollsWhileSelected() const = 0;
    // The most bytes one read command should cover (a longer read-back is
    // several commands, so that one redone after a fall-back stays short), or
    // 0 for no limit.
    virtual FlashSize MaxReadCommand() const { return 0; }
    // After a failure the bus returned: true when a reply went missing or
    // came spoiled while requests were in flight, so that from now on the
    // board is used one request at a time and the caller may redo the unit
    // of work in progress; false otherwise (nothing changes).
    virtual bool FallBack(std::uint32_t /*status*/) { return false; }
};

// The bus of the configurator's m_link.sequence for port.
std::unique_ptr<FlashBus> MakeFlashBus(spartanConfig& config, std::uint8_t port);

} // namespace vetra

namespace vetra {

// The lines before a read-back, as both buses set them: the FPGA's reboot
// line made an output and driven low, then chip select and the SPI lines 3
// and 0 made outputs, each one request.
Status TakeLinesForReading(spartanConfig& config, std::uint8_t port);

} // namespace vetra
