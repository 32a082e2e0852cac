// What one glitch costs a run: vetra-flash (the build's program, with its
// default window of requests in flight) against the simulated board with the
// chip's own times (1 ms round trip, 60 us of the board's work a request),
// once clean and then with one reply spoiled half way through the run's
// requests: lost, cut short, with a bad marker, or 300 ms late. Two
// commands: program of the LX9 bitstream (knightrider.bit) on the 16 Mbit
// serial part, and program --offset of 4 KiB at 0x108000 over old content.
// Prints each run's wall time, its ratio to the clean run, whether it
// succeeded, and whether it went back to requests in flight after falling
// back to one at a time.
//
//   vetra_bench_glitch            every case
//   vetra_bench_glitch --quick    program --offset only, clean and one reply lost
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/BoardSim.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace sim = vetra::sim;

struct ToolRun
{
    int exitCode = -1;
    double seconds = 0;
    std::string output;
};

// vetra-flash with args, its standard output and error in one file.
ToolRun RunTool(const std::vector<std::string>& args, const fs::path& folder)
{
    const std::string log = (folder / "tool.log").string();
    std::vector<std::string> all{VETRA_FLASH_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ToolRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(log);
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

struct Case
{
    const char* name;
    std::vector<std::string> command;  // after -q -p PORT
    std::vector<std::uint8_t> old;     // the flash before the run
};

struct Glitch
{
    const char* name;
    bool clean;
    sim::FaultKind kind;
};

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const fs::path folder = fs::temp_directory_path() / ("vetra-bench-glitch-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string port = (folder / "COM3").string();
    const std::string piece = (folder / "piece.bin").string();
    std::mt19937 random(40);
    std::vector<std::uint8_t> old(2048 * 1024);
    for (auto& byte : old)
        byte = static_cast<std::uint8_t>(random());
    {
        std::ofstream out(piece, std::ios::binary);
        for (int i = 0; i < 4096; ++i)
            out.put(static_cast<char>(random()));
    }
    const std::string bitstream = std::string(VETRA_TESTDATA_DIR) + "/knightrider.bit";
    const Case cases[] = {
        {"program knightrider.bit (LX9)", {"program", bitstream}, std::vector<std::uint8_t>(old.size(), 0xFF)},
        {"program --offset 0x108000, 4 KiB", {"program", "--raw", "--offset", "0x108000", piece}, old},
    };
    const Glitch glitches[] = {
        {"clean", true, sim::FaultKind::Silent},          {"one reply lost", false, sim::FaultKind::Silent},
        {"one cut short", false, sim::FaultKind::Short},   {"one bad marker", false, sim::FaultKind::BadMark},
        {"one 300 ms late", false, sim::FaultKind::Late},
    };
    std::printf("vetra-flash (default window) on the simulated 16 Mbit serial part, real timing\n");
    for (const Case& c : cases) {
        if (quick && &c != &cases[1])
            continue;
        std::printf("\n%s\n", c.name);
        double cleanSeconds = 0;
        std::uint64_t requests = 0;
        for (const Glitch& g : glitches) {
            if (quick && &g > &glitches[1])
                break;
            sim::Options options;
            options.chipId = {0x20, 0x20, 0x15};
            options.timing = sim::Timing::Real;
            options.linkPath = port;
            options.traceLimit = 0;
            if (!g.clean)
                options.faults.push_back({g.kind, requests / 2});
            sim::BoardSim board(options);
            board.SetFlash(c.old);
            board.Start();
            std::vector<std::string> args{"-q", "-p", port};
            args.insert(args.end(), c.command.begin(), c.command.end());
            setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
            const ToolRun run = RunTool(args, folder);
            if (g.clean) {
                cleanSeconds = run.seconds;
                requests = board.RequestsServed();
            }
            board.Stop();
            const bool back = run.output.find("back to requests in flight") != std::string::npos;
            const bool fell = run.output.find("continuing one request at a time") != std::string::npos;
            std::printf("  %-16s %6.2f s  %5.2fx  %s%s\n", g.name, run.seconds,
                        cleanSeconds > 0 ? run.seconds / cleanSeconds : 0.0,
                        run.exitCode == 0 ? "succeeded" : ("exit " + std::to_string(run.exitCode)).c_str(),
                        fell ? (back ? ", fell back, back to requests in flight" : ", fell back, stayed one at a time")
                             : "");
            if (g.clean)
                std::printf("  (%llu requests; the glitch hits request %llu)\n",
                            static_cast<unsigned long long>(requests), static_cast<unsigned long long>(requests / 2));
        }
    }
    fs::remove_all(folder);
    return 0;
}
