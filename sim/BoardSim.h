// The simulated board: the USB microcontroller's command protocol, its GPIO
// port, its SPI master, the flash chip on that bus and the FPGA that boots
// from it, served on the master side of a pseudo-terminal.
//
// A host opens the pty's slave device (DevicePath(), or the symlink named in
// Options::linkPath) exactly as it would open a real board's serial port. Any
// number of hosts may connect one after the other; the simulator keeps a
// descriptor of the slave open itself (see sim/Pty.h for why). As with a real
// port, what a host leaves unread when it closes is dropped (as soon as the
// serving loop sees the close): the next host does not get the previous one's
// replies.
//
// Framing: requests are read as 70-byte packets, in whatever pieces they
// arrive. A partial request is discarded when the host closes the port, or
// after Options::partialTimeout of silence (50 ms; tests on a busy machine
// make it long, so that a host held up between the pieces of one request
// loses nothing). Once the board has lost bytes (those that come while it
// owes a reply, with Options::pipelining off) since the line was last silent
// for 50 ms, 50 ms of silence is enough whatever Options::partialTimeout says,
// so that a host that waits longer than that after a loss finds the board
// reading its next request from the first byte. Requests are numbered from 1 over the
// simulator's whole life (all connections). The board reads on while
// requests are in flight; when each is carried out and answered is the
// Timing's (below). Requests of a host that has closed are still carried out;
// their replies are dropped.
//
// What the board accepts and refuses, the flash chips and the FPGA are
// described in sim/Board.h, sim/SerialNorFlash.h and sim/PageBufferFlash.h.
//
// The same simulator runs as the program vetra-boardsim (sim/main.cpp) and,
// through this class, on a thread inside a test process, where the test can
// look at the flash, the trace and the lines directly.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/Fpga.h"

namespace vetra::sim {

// How long the flash stays busy, and when the board carries out and answers
// a request.
//
// Fast: each request is carried out and answered as soon as its last byte is
// in. The first status reads after an operation starts report busy, the next
// one ready: page program 2, sector erase 3, bulk erase 4, block erase 3,
// buffer-to-page program 2, page-size switch 2. Commands other than the
// status read do not count (a busy chip ignores them).
//
// Real: busy for wall-clock times: page program 0.7 ms, sector erase 0.6 s,
// bulk erase 13 s, block erase 30/45 ms and buffer-to-page program 15/17 ms
// (2/16 Mbit page-buffer parts). A request costs two things, as on a USB board:
//   latency  Options::exchangeDelay, from its last byte to its reply (the USB
//            round trip). It overlaps across requests the host keeps in
//            flight: a request sent 10 us after another is answered about
//            10 us after it.
//   service  Options::serviceTime, the microcontroller's own work, one request
//            after another. Request i is carried out (its effect on the lines
//            and the flash, a busy time starting) at
//              serviceEnd(i) = max(arrival(i), serviceEnd(i-1)) + serviceTime
//            and answered at max(arrival(i) + exchangeDelay, serviceEnd(i)),
//            never before the previous reply: replies keep the requests' order.
// So one request waits about exchangeDelay for its reply, and k requests sent
// back to back about exchangeDelay + k * serviceTime for all of theirs.
// Without Options::pipelining, bytes that come while a reply is due are lost,
// except, with Options::burst, those that come together with the first.
enum class Timing {
    Fast,  // busy for a few status polls, deterministic; carried out and answered at once
    Real,  // busy for the typical datasheet time; latency and service time per request
};

// An injected fault hits one request. Except for Hangup, the request is
// executed as usual (its effect on the lines and the flash happens); only
// the reply is spoiled (the replies to the requests around it are not):
enum class FaultKind {
    Silent,  // no reply at all
    ErrFlag, // status reply: error flag (byte 3) 01; data reply: kind byte (byte 1) 00 instead of 01,
             // length and data unchanged
    BadMark, // the reply's first byte is 7F instead of 7E, the rest unchanged
    Short,   // only the first 3 bytes of the reply are sent (status and data replies alike)
    Garble,  // one byte of the reply inverted: the byte at (request number mod reply length)
    Hangup,  // the request is not executed and not answered: when its reply would go out (after the
             // replies to the requests before it), the pty's master side is closed, so the host's
             // descriptor hangs up; requests that came after it are dropped, not executed. Replies
             // the host has not read by then are lost with the line, as on a real link. The
             // simulator then opens a fresh pty, points Options::linkPath at its slave device and
             // serves on; DevicePath() names the new one.
             // Board state (lines, SPI, flash) is kept, as when a USB link drops and comes back.
    Late,    // the reply goes out whole, but kLateReply after it is due; the replies after it follow
             // it in order (the board stalls, as a USB host controller may hold a transfer back)
};

// How late a Late fault's reply goes out.
constexpr std::chrono::milliseconds kLateReply{300};

struct Fault
{
    FaultKind kind;
    std::uint64_t request;  // 1-based index of the request it hits
};

// Parses "KIND@N" (kinds: silent, errflag, badmark, short, garble, hangup, late; N >= 1); false if
// malformed.
bool ParseFault(const std::string& text, Fault& out);

struct Options
{
    std::array<std::uint8_t, 3> chipId{0x20, 0x20, 0x15};  // JEDEC bytes of the flash
    bool nativePages = false;           // page-buffer part in factory state (264/528-byte pages)
    std::uint8_t blockProtect = 0;      // serial parts: block-protect bits BP2..BP0 (0..7) at start
    Timing timing = Timing::Fast;
    // Timing::Real only (see Timing): the latency of each request, from its last byte to its
    // reply, overlapping across requests in flight; and the board's own time per request, one
    // request after another.
    std::chrono::microseconds exchangeDelay{1000};
    std::chrono::microseconds serviceTime{60};
    // Timing::Real only: false for a board that takes no request while it owes a reply. Bytes
    // that come after a request's last byte and before its reply has gone out are dropped
    // (trace event "dropped <n>"). With Timing::Fast no reply is ever owed: it does nothing.
    bool pipelining = true;
    // With pipelining off: a board that takes the requests of one burst but none that come later
    // while it owes a reply. A burst begins with a byte that arrives while no reply is owed (and
    // no request is half received); the bytes that arrive less than `burst` after that first byte
    // are taken, later ones lost as above until every reply has gone out. 0: a burst is one
    // request.
    std::chrono::microseconds burst{0};
    // How long a partial request waits for its rest (see Framing above).
    std::chrono::milliseconds partialTimeout{50};
    std::vector<Fault> faults;
    bool stuckBusy = false;             // the flash never becomes ready once busy
    std::uint64_t stuckBusyAfter = 0;   // with stuckBusy: this many busy operations (program, erase,
                                        // page-size switch) end normally before one hangs
    std::vector<std::uint32_t> flips;   // these flash bytes read back inverted
    std::vector<std::uint32_t> flipsOnce;  // these flash bytes read back inverted on their first read only
    std::string linkPath;               // make this path a symlink to the slave device
    std::string traceFile;              // write the trace here as well (one line per request)
    std::string flashIn;                // initial flash content (host view); rest 0xFF
    std::string flashOut;               // flash content written here on stop
    // Replies in two pieces, as a USB serial link may deliver them: the first replySplitAt bytes,
    // then replySplitGap of silence, then the rest (0: each reply in one write; a reply no longer
    // than replySplitAt goes whole). The next reply goes out after the rest, not before.
    std::size_t replySplitAt = 0;
    std::chrono::microseconds replySplitGap{5000};

    std::size_t traceLimit = 200000;    // Trace(): the latest entries kept in memory (0: none)
    // Called on the serving thread when a hangup fault has replaced the pty (argument: new device).
    std::function<void(const std::string&)> onNewDevice;
    // Called on the serving thread with each request's index (from 1) before it is carried out
    // and its reply goes out: a test's trigger for something that must happen at that request.
    std::function<void(std::uint64_t)> onRequest;
};

// Parses "20:20:15" into three bytes; false if malformed.
bool ParseChipId(const std::string& text, std::array<std::uint8_t, 3>& out);

// One served request. Events, in the order they happened, are short words:
//   "select", "deselect",
//   "exec <op> addr=<hex6> len=<n>"     a flash command executed on deselect
//   "ignored-busy <op>"                 a command dropped while the chip was busy
//   "no-wel <op>"                       program/erase without the write-enable latch
//   "protected <op>"                    program/erase refused by the block-protect bits
//   "boot ok", "boot fail"              the FPGA started from the flash (sim/Fpga.h): from the
//   "boot ok (update)"                  image at 0, from a MultiBoot header's update image, or
//   "boot ok (golden, after fallback)"  from its golden one once the update image failed
//   "fault <kind>"                      an injected fault was applied
//   "bad-length <op> len=<n>"           chip select rose with the wrong number of bytes after the
//                                       opcode (n of them); the command did nothing
//   "unknown <op>"                      an opcode the chip does not know, ignored (a 3d sequence
//                                       other than the page-size switch: "unknown 3d addr=<hex6> len=<n>")
//   "discarded <n>"                     n bytes of an incomplete request were dropped before this one
//   "dropped <n>"                       n bytes came while a reply was due and were lost
//                                       (Options::pipelining off, past Options::burst), since
//                                       the previous request
//   "power-cycle"                       the board was power cycled before this request
// (<op> is the opcode as two hex digits; <kind> as in ParseFault.) The trace
// file holds the same, one line per request (format in sim/Trace.h).
struct TraceEntry
{
    std::uint64_t index;                 // 1-based request number
    std::vector<std::uint8_t> request;   // the 70 bytes received
    std::vector<std::uint8_t> reply;     // the bytes sent back (empty if none)
    std::vector<std::string> events;
};

struct PinState
{
    bool output;  // direction 0 (driven)
    bool level;   // level the line shows (a released line reads high)
};

class BoardSim
{
public:
    // Throws std::runtime_error for a flashIn that cannot be read or exceeds the flash, a flip
    // or flip-once address beyond the flash, or a trace file that cannot be opened.
    explicit BoardSim(Options options);
    ~BoardSim();  // stops serving if running

    BoardSim(const BoardSim&) = delete;
    BoardSim& operator=(const BoardSim&) = delete;

    // Opens the pty (and the link) without serving yet; Start() and Run() do it if needed.
    // Throws std::runtime_error if the pty or the link cannot be set up.
    void Prepare();
    // Opens the pty and serves requests on a background thread, which goes ahead of the other
    // threads and processes where the system allows it (a higher priority, as root).
    // Throws std::runtime_error if the pty cannot be set up.
    void Start();
    // Serves on the calling thread until Stop() is called from elsewhere (or a signal handler
    // calls RequestStop()). The program form uses this.
    void Run();
    // Stops serving, writes Options::flashOut (std::runtime_error if it cannot) and removes the
    // link if it still points at this simulator. Safe to call twice.
    void Stop();
    // Async-signal-safe request to end Run().
    void RequestStop();
    // Async-signal-safe request for a power cycle, carried out by the serving thread.
    void RequestPowerCycle();

    const std::string& DevicePath() const;  // the slave device, e.g. /dev/pts/7

    // Power cycle: a pending page-size switch takes effect; GPIO and SPI state reset; flash kept.
    // A busy chip's operation ends. The FPGA is not counted as booting.
    void PowerCycle();

    // Flash content as the host addresses it (the power-of-two view for page-buffer parts).
    std::vector<std::uint8_t> Flash() const;
    void SetFlash(const std::vector<std::uint8_t>& content);  // rest filled with 0xFF
    std::uint32_t Capacity() const;  // bytes; 0 for an unknown identification

    std::vector<TraceEntry> Trace() const;
    void ClearTrace();
    std::uint64_t RequestsServed() const;
    // Reads of Options::flipsOnce bytes that came back inverted so far (one per byte at most).
    std::uint64_t OnceFlipsRead() const;
    // The most requests the board has held at once: received, and not answered in full.
    std::size_t MostInFlight() const;
    // Hosts that have closed the port and whose leaving the board has handled: their unread
    // replies and their half-sent request dropped, their exclusive mode gone.
    std::uint64_t HostsGone() const;
    // The flash chip's own work so far: the typical busy times of the program and erase
    // operations it started, added up (the same with either timing).
    std::chrono::microseconds ChipBusyTime() const;

    PinState Pin(int number) const;  // port 1, pins 0..7
    bool SpiOpen() const;

    int Boots() const;          // FPGA boots so far
    bool LastBootOk() const;    // result of the latest boot
    FpgaBoot LastBoot() const;  // what the latest boot started from (Failed before the first)

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vetra::sim
