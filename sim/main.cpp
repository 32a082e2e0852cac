// vetra-boardsim: a simulated board on a pseudo-terminal.
//
// Prints "ready DEVICE" once it serves (and again with the new device after
// a hangup fault), serves until SIGTERM or SIGINT, then writes --flash-out
// and a summary line ("stopped: N requests served, M boots, last boot ok|fail", the
// boot as the trace names it: "last boot ok (update)" after a MultiBoot start).
// SIGUSR1 power cycles the board.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "sim/BoardSim.h"
#include "version/VersionText.h"

namespace {

std::atomic<vetra::sim::BoardSim*> g_sim{nullptr};

extern "C" void OnSignal(int sig)
{
    vetra::sim::BoardSim* sim = g_sim.load();
    if (!sim)
        return;
    if (sig == SIGUSR1)
        sim->RequestPowerCycle();
    else
        sim->RequestStop();
}

void InstallHandlers()
{
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGUSR1})
        sigaction(sig, &sa, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace vetra::sim;

    CLI::App app{"Simulated board: the board's microcontroller, its flash chip and the FPGA, "
                 "served on a pseudo-terminal until SIGTERM or SIGINT (SIGUSR1: power cycle).",
                 "vetra-boardsim"};
    app.set_version_flag("--version", vetra::VersionText("vetra-boardsim"));
    Options opt;
    std::string chip = "20:20:15";
    std::string timing = "fast";
    long long delayUs = opt.exchangeDelay.count();
    long long serviceUs = opt.serviceTime.count();
    bool noPipelining = false;
    long long burstUs = 0;
    long long splitGapUs = opt.replySplitGap.count();
    long long partialMs = opt.partialTimeout.count();
    std::vector<std::string> faults;
    std::vector<std::string> flips;
    std::vector<std::string> flipsOnce;

    app.add_option("--chip", chip, "JEDEC identification of the flash: 20:40:11, 20:20:15, 1f:23:00, 1f:26:00; "
                                    "any other (ff:ff:ff: no chip) answers only the identification")
        ->type_name("ID")
        ->capture_default_str();
    app.add_option("--link", opt.linkPath, "make PATH a symlink to the slave device")->type_name("PATH");
    app.add_option("--flash-in", opt.flashIn, "initial flash content as the host addresses it (rest 0xFF)")
        ->type_name("FILE");
    app.add_option("--flash-out", opt.flashOut, "write the flash content here on exit")->type_name("FILE");
    app.add_flag("--native-pages", opt.nativePages,
                 "page-buffer part in its factory state (264/528-byte pages); default: power-of-two pages");
    app.add_option("--timing", timing,
                   "fast: busy for a few status reads, replies at once; real: datasheet busy times, and "
                   "each request takes a latency (--delay-us) and a service time (--service-us)")
        ->type_name("MODE")
        ->check(CLI::IsMember({"fast", "real"}))
        ->capture_default_str();
    app.add_option("--delay-us", delayUs,
                   "with --timing real: latency of each request, from its last byte to its reply "
                   "(overlaps across requests in flight)")
        ->type_name("US")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--service-us", serviceUs,
                   "with --timing real: the board's own time per request, one request after another")
        ->type_name("US")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_flag("--no-pipelining", noPipelining,
                 "with --timing real: bytes that arrive while a reply is due (a request is in, its reply "
                 "not yet out) are lost, as on a board that takes one request at a time; accepted with "
                 "--timing fast, where it does nothing");
    CLI::Option* burst = app.add_option("--burst-us", burstUs,
                   "with --timing real: a board that takes the requests arriving together but none that "
                   "come later while it owes a reply: of the bytes that arrive while a reply is due, those "
                   "less than US after the first byte of their burst (one that arrived while no reply was "
                   "due) are taken, later ones lost; implies --no-pipelining")
        ->type_name("US")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--partial-ms", partialMs,
                   "a request received only in part is dropped after MS of silence; once bytes were lost "
                   "(--no-pipelining, --burst-us), after at most 50 ms")
        ->type_name("MS")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--split-reply", opt.replySplitAt,
                   "N: send each reply longer than N bytes in two pieces, its first N bytes, a gap "
                   "(--split-gap-us), then the rest; 0: whole")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--split-gap-us", splitGapUs, "with --split-reply: microseconds between the two pieces")
        ->type_name("US")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--trace", opt.traceFile, "write one line per request here: index, request, reply, events")
        ->type_name("FILE");
    app.add_option("--fault", faults,
                   "KIND@N: spoil the reply to request N (from 1). silent: no reply; errflag: error flag set "
                   "(data reply: kind byte 00); badmark: first byte 7F; short: first 3 bytes only; garble: the byte at N "
                   "mod the reply's length inverted; hangup: "
                   "close the pty instead (a new one is opened and --link re-pointed); late: the reply, and those "
                   "behind it, 300 ms late. Repeatable.")
        ->type_name("KIND@N");
    unsigned blockProtect = 0;
    app.add_option("--block-protect", blockProtect,
                   "N (0..7): serial parts start with block-protect bits BP2..BP0 = N in their status "
                   "register; N protects the top 64 KiB << (N - 1) of the flash from program and erase")
        ->type_name("N")
        ->check(CLI::Range(0u, 7u));
    app.add_flag("--stuck-busy", opt.stuckBusy, "once the flash goes busy it never becomes ready");
    app.add_option("--flip", flips, "ADDR (decimal or 0x hex): that flash byte reads back inverted. Repeatable.")
        ->type_name("ADDR");
    app.add_option("--flip-once", flipsOnce,
                   "ADDR (decimal or 0x hex): that flash byte reads back inverted on its first read only. "
                   "Repeatable.")
        ->type_name("ADDR");

    CLI11_PARSE(app, argc, argv);

    if (!ParseChipId(chip, opt.chipId)) {
        std::cerr << "vetra-boardsim: --chip wants three hex bytes like 20:20:15, not '" << chip << "'\n";
        return 2;
    }
    opt.blockProtect = static_cast<std::uint8_t>(blockProtect);
    opt.timing = timing == "real" ? Timing::Real : Timing::Fast;
    opt.exchangeDelay = std::chrono::microseconds(delayUs);
    opt.serviceTime = std::chrono::microseconds(serviceUs);
    opt.pipelining = !noPipelining && burst->count() == 0;
    opt.burst = std::chrono::microseconds(burstUs);
    opt.replySplitGap = std::chrono::microseconds(splitGapUs);
    opt.partialTimeout = std::chrono::milliseconds(partialMs);
    for (const std::string& text : faults) {
        Fault f{};
        if (!ParseFault(text, f)) {
            std::cerr << "vetra-boardsim: --fault wants KIND@N (silent, errflag, badmark, short, garble, hangup, late), not '"
                      << text << "'\n";
            return 2;
        }
        opt.faults.push_back(f);
    }
    const auto addresses = [](const std::vector<std::string>& texts, const char* option,
                              std::vector<std::uint32_t>& out) {
        for (const std::string& text : texts) {
            try {
                std::size_t used = 0;
                const unsigned long address = std::stoul(text, &used, 0);
                if (used != text.size() || address > 0xFFFFFFFFul)
                    throw std::invalid_argument(text);
                out.push_back(static_cast<std::uint32_t>(address));
            } catch (const std::exception&) {
                std::cerr << "vetra-boardsim: " << option << " wants an address, not '" << text << "'\n";
                return false;
            }
        }
        return true;
    };
    if (!addresses(flips, "--flip", opt.flips) || !addresses(flipsOnce, "--flip-once", opt.flipsOnce))
        return 2;
    opt.traceLimit = 0;  // the program keeps no trace in memory; --trace writes it out
    opt.onNewDevice = [](const std::string& device) { std::cout << "ready " << device << std::endl; };

    try {
        BoardSim sim(opt);
        sim.Prepare();
        g_sim = &sim;
        InstallHandlers();
        std::cout << "ready " << sim.DevicePath() << std::endl;
        sim.Run();
        sim.Stop();
        g_sim = nullptr;
        std::cout << "stopped: " << sim.RequestsServed() << " requests served, " << sim.Boots() << " boots";
        if (sim.Boots() > 0)
            std::cout << ", last " << BootReport(sim.LastBoot());
        std::cout << std::endl;
    } catch (const std::exception& e) {
        g_sim = nullptr;
        std::cerr << "vetra-boardsim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
