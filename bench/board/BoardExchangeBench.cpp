// Prints, in one run, the exchange rate of
//   raw:    a bare client on a pty: 70 bytes out as writes of 32, 32 and 6,
//           then a 5-byte reply read back with poll/read;
//   serial: the same three writes and the 5-byte read through CSerial
//           (the serial class's share of the cost);
//   config: SPISetIOValue through spartanConfig (purge, the same three
//           writes, the bounded read, the reply check);
// both against the same bare peer, which answers every 70 bytes with a
// 5-byte status reply at once. The ratio of the costs per exchange is the
// configurator's overhead (target: at most 1.15).
//
// Usage: vetra_bench_board [seconds, default 3]
// The kinds run in alternating batches of 100, so that load elsewhere on
// the machine falls on both alike; the mean cost over all batches and the
// cost in the fastest batch of each are printed; the ratio is config / raw.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "board/spartanConfig.h"
#include "support/PtyPeer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRequest = 70;
constexpr int kReply = 5;

bool RawExchange(int fd, const std::uint8_t* request)
{
    for (int offset = 0; offset < kRequest; offset += 32) {
        const int chunk = kRequest - offset < 32 ? kRequest - offset : 32;
        if (::write(fd, request + offset, static_cast<size_t>(chunk)) != chunk)
            return false;
    }
    std::uint8_t reply[kReply];
    int got = 0;
    while (got < kReply) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 1000) <= 0)
            return false;
        const ssize_t n = ::read(fd, reply + got, static_cast<size_t>(kReply - got));
        if (n <= 0)
            return false;
        got += static_cast<int>(n);
    }
    return reply[0] == 0x7E;
}

// Time spent in batches of one kind of exchange.
struct Tally
{
    double seconds = 0;   // all batches
    long exchanges = 0;
    double bestBatch = 1e9;  // fastest batch: the cost with the least interference

    template <typename F>
    void Batch(int n, F exchange)
    {
        const auto start = Clock::now();
        for (int i = 0; i < n; ++i) {
            if (!exchange()) {
                std::fprintf(stderr, "exchange failed\n");
                std::exit(1);
            }
        }
        const double t = std::chrono::duration<double>(Clock::now() - start).count();
        seconds += t;
        exchanges += n;
        bestBatch = t < bestBatch ? t : bestBatch;
    }
    double UsEach() const { return 1e6 * seconds / exchanges; }
};

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;

    vetra::test::PtyPeer peer(vetra::test::PtyPeer::Mode::Packets, kRequest,
                              {0x7E, 0x00, 0x00, 0x00, 0x00});

    // Raw client: the slave device, raw, non-blocking, as the serial class opens it.
    const int fd = ::open(peer.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror("open");
        return 1;
    }
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    std::uint8_t request[kRequest] = {0x7E, 0x09, 0x01, 0x04, 0x00};

    // Configurator: COM1 in a private ports folder pointing at the same peer.
    char dir[] = "/tmp/vetra-bench-XXXXXX";
    if (!::mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string link = std::string(dir) + "/COM1";
    std::filesystem::create_symlink(peer.Path(), link);
    ::setenv("VETRA_PORTS", dir, 1);
    spartanConfig config;
    if (std::uint32_t rc = config.OpenPort(1)) {
        std::fprintf(stderr, "OpenPort: %u\n", rc);
        return 1;
    }

    // Batches of the two alternate, so both see the same load on the machine.
    constexpr int kBatch = 100;
    // The middle kind splits the configurator's cost: the serial class's
    // three writes and bounded read, without the purge and the packet work.
    Tally raw, serial, cfg;
    CSerial& port = config.m_serial;
    const auto bareSerial = [&] {
        std::uint8_t reply[kReply];
        DWORD got = 0;
        return port.Write(request, 32) == 0 && port.Write(request + 32, 32) == 0 &&
               port.Write(request + 64, 6) == 0 && port.Read(reply, kReply, &got) == 0 &&
               got == kReply;
    };
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        raw.Batch(kBatch, [&] { return RawExchange(fd, request); });
        serial.Batch(kBatch, bareSerial);
        cfg.Batch(kBatch, [&] { return config.SPISetIOValue(1, 4, 0) == 0; });
    }

    config.ClosePort();
    ::close(fd);
    std::filesystem::remove_all(dir);

    const double rawBest = 1e6 * raw.bestBatch / kBatch;
    const double serialBest = 1e6 * serial.bestBatch / kBatch;
    const double cfgBest = 1e6 * cfg.bestBatch / kBatch;
    std::printf("%ld exchanges of each kind, in alternating batches of %d\n", raw.exchanges, kBatch);
    std::printf("raw pty ping-pong (70 out as 32+32+6, 5 back): %8.0f exchanges/s  %7.1f us each  (best batch %.1f us)\n",
                1e6 / raw.UsEach(), raw.UsEach(), rawBest);
    std::printf("the same through CSerial, no purge:             %8.0f exchanges/s  %7.1f us each  (best batch %.1f us)\n",
                1e6 / serial.UsEach(), serial.UsEach(), serialBest);
    std::printf("SPISetIOValue through spartanConfig:            %8.0f exchanges/s  %7.1f us each  (best batch %.1f us)\n",
                1e6 / cfg.UsEach(), cfg.UsEach(), cfgBest);
    std::printf("configurator cost / raw cost: %.3f overall, %.3f best batches (target <= 1.15)\n",
                cfg.UsEach() / raw.UsEach(), cfgBest / rawBest);
    return 0;
}
