// Programming speed against the simulated board.
//
// Programs and verifies a configuration image (by default the test data's
// knightrider.bit) on each 2 MiB part of the simulated board with fast
// timing, and prints the exchanges sent, the wall time and the exchanges per
// second, next to the exchanges per second of a bare pty ping-pong measured in
// the same run. Since a real board answers each exchange in one or two USB
// frames, the exchange count also gives the time to expect on real hardware
// (an upper estimate: with fast timing a page stays busy for two status polls,
// while a real page program is over before the first poll at 1-2 ms per
// exchange).
//
//   vetra_bench_flash [image] [ping-pong exchanges]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "BarePeer.h"
#include "board/spartanConfig.h"
#include "sim/BoardSim.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A port directory for COM numbers (VETRA_PORTS), removed at exit.
struct PortsDir
{
    PortsDir()
    {
        char pattern[] = "/tmp/vetra-bench-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("mkdtemp");
        path = pattern;
        ::setenv("VETRA_PORTS", path.c_str(), 1);
    }
    ~PortsDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string Com(int n) const { return path + "/COM" + std::to_string(n); }
    std::string path;
};

struct PingPong
{
    double rate;          // exchanges per second
    double worstMs;       // slowest single exchange
};

// A bare client: each request as writes of 32, 32 and 6 bytes, then the
// 5-byte reply read with poll.
PingPong RawPingPong(const std::string& device, int exchanges)
{
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("open " + device);
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    std::uint8_t request[70] = {0x7E, 0x07, 0x01};
    std::uint8_t reply[5];
    Clock::duration worst{};
    const auto start = Clock::now();
    for (int i = 0; i < exchanges; ++i) {
        const auto exchangeStart = Clock::now();
        if (::write(fd, request, 32) != 32 || ::write(fd, request + 32, 32) != 32 ||
            ::write(fd, request + 64, 6) != 6)
            throw std::runtime_error("write");
        std::size_t got = 0;
        while (got < sizeof reply) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 1000) <= 0)
                throw std::runtime_error("no reply");
            const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
            if (n <= 0)
                throw std::runtime_error("read");
            got += std::size_t(n);
        }
        worst = std::max(worst, Clock::now() - exchangeStart);
    }
    const PingPong result{exchanges / Seconds(Clock::now() - start), Seconds(worst) * 1000};
    ::close(fd);
    return result;
}

// The configurator's own path (CSerial, Transact) against the same peer.
PingPong ConfiguratorPingPong(const PortsDir& ports, const std::string& device, int exchanges)
{
    std::filesystem::create_symlink(device, ports.Com(5));
    spartanConfig config;
    if (config.OpenPort(5) != 0)
        throw std::runtime_error("OpenPort on the bare peer");
    Clock::duration worst{};
    const auto start = Clock::now();
    for (int i = 0; i < exchanges; ++i) {
        const auto exchangeStart = Clock::now();
        if (config.SPIWriteByte(1, 0x00) != 0)
            throw std::runtime_error("exchange with the bare peer failed");
        worst = std::max(worst, Clock::now() - exchangeStart);
    }
    const PingPong result{exchanges / Seconds(Clock::now() - start), Seconds(worst) * 1000};
    config.ClosePort();
    std::filesystem::remove(ports.Com(5));
    return result;
}

struct RunFigures
{
    std::uint32_t status;  // 0, or the status of the step that failed
    const char* failedStep;
    std::uint64_t programExchanges, verifyExchanges;
    double programSeconds, verifySeconds;
};

RunFigures ProgramAndVerify(const PortsDir& ports, const std::string& image, std::array<std::uint8_t, 3> chip)
{
    vetra::sim::Options options;
    options.chipId = chip;
    options.timing = vetra::sim::Timing::Fast;
    options.linkPath = ports.Com(4);
    vetra::sim::BoardSim sim(options);
    sim.start();

    spartanConfig config;
    const wxString path = wxString::FromUTF8(image.c_str());
    if (config.LoadFile(path.wc_str()) != 0)
        throw std::runtime_error("cannot load " + image);
    if (config.OpenPort(4) != 0)
        throw std::runtime_error("OpenPort on the simulated board");

    RunFigures f{};
    auto start = Clock::now();
    f.status = config.ConfigureBoard(1);
    f.programSeconds = Seconds(Clock::now() - start);
    f.programExchanges = sim.requestsServed();
    if (f.status != 0) {
        f.failedStep = "ConfigureBoard";
    } else {
        start = Clock::now();
        f.status = config.VerifyFlash(1);
        f.verifySeconds = Seconds(Clock::now() - start);
        f.verifyExchanges = sim.requestsServed() - f.programExchanges;
        if (f.status != 0)
            f.failedStep = "VerifyFlash";
    }

    config.ClosePort();
    sim.stop();
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string image = argc > 1 ? argv[1] : std::string(VETRA_TESTDATA_DIR) + "/knightrider.bit";
    const int pingPongExchanges = argc > 2 ? std::atoi(argv[2]) : 20000;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        PortsDir ports;
        PingPong raw{}, configurator{};
        {
            vetra::bench::BarePeer peer;
            raw = RawPingPong(peer.path(), pingPongExchanges);
            configurator = ConfiguratorPingPong(ports, peer.path(), pingPongExchanges);
        }
        std::printf("image: %s (%ju bytes)\n", image.c_str(), std::uintmax_t(std::filesystem::file_size(image)));
        std::printf("pty ping-pong against a bare peer (%d exchanges each):\n", pingPongExchanges);
        std::printf("  raw client             %8.0f exchanges/s, slowest exchange %.1f ms\n", raw.rate, raw.worstMs);
        std::printf("  configurator (CSerial) %8.0f exchanges/s, slowest exchange %.1f ms\n", configurator.rate,
                    configurator.worstMs);

        const struct
        {
            const char* name;
            std::array<std::uint8_t, 3> id;
        } chips[] = {{"20:20:15 (type 3)", {0x20, 0x20, 0x15}}, {"1f:26:00 (type 2)", {0x1F, 0x26, 0x00}}};
        for (const auto& chip : chips) {
            const RunFigures f = ProgramAndVerify(ports, image, chip.id);
            std::printf("simulated board %s, --timing fast:\n", chip.name);
            if (f.status != 0) {
                std::printf("  %s failed with status %u after %ju exchanges\n", f.failedStep, f.status,
                            std::uintmax_t(f.programExchanges + f.verifyExchanges));
                continue;
            }
            const std::uint64_t total = f.programExchanges + f.verifyExchanges;
            const double seconds = f.programSeconds + f.verifySeconds;
            std::printf("  program  %8ju exchanges %7.2f s %9.0f exchanges/s\n", std::uintmax_t(f.programExchanges),
                        f.programSeconds, f.programExchanges / f.programSeconds);
            std::printf("  verify   %8ju exchanges %7.2f s %9.0f exchanges/s\n", std::uintmax_t(f.verifyExchanges),
                        f.verifySeconds, f.verifyExchanges / f.verifySeconds);
            std::printf("  total    %8ju exchanges %7.2f s %9.0f exchanges/s (%.2f x configurator ping-pong)\n",
                        std::uintmax_t(total), seconds, total / seconds, total / seconds / configurator.rate);
            std::printf("  estimated on a real board: %.0f s at 1 ms per exchange, %.0f s at 2 ms\n",
                        total * 0.001, total * 0.002);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vetra_bench_flash: %s\n", e.what());
        return 1;
    }
    return 0;
}
