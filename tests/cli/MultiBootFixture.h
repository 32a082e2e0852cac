// What the MultiBoot tests share: the simulated board in-process on a link
// in the test's folder, vetra-flash run against it, the images (the LX9
// bitstream and a second design made from it) and a MultiBoot flash laid
// out by the test.
#pragma once

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bitstream/MultiBootHeader.h"
#include "sim/BoardSim.h"
#include "support/ProcessRunner.h"
#include "ToolFixture.h"

namespace vetra::test {

using Bytes = std::vector<unsigned char>;

struct MultiBootRig
{
    TempDir dir;
    std::string port = dir / "COM3";

    sim::Options Options(const char* chip) const
    {
        sim::Options options;
        options.linkPath = port;
        sim::ParseChipId(chip, options.chipId);
        return options;
    }

    ProcessResult Tool(std::vector<std::string> args, std::atomic<pid_t>* pid = nullptr) const
    {
        ProcessOptions options;
        options.timeout = std::chrono::seconds(120);
        options.setEnv = {{"XDG_STATE_HOME", dir / "state"}};
        if (pid)
            options.onStart = [pid](pid_t started) { pid->store(started); };
        args.insert(args.begin(), {"-q", "-p", port});
        return RunProcess(VETRA_FLASH_EXE, args, options);
    }

    std::string File(const std::string& name, const Bytes& bytes) const
    {
        const std::string path = dir / name;
        WriteBytes(path, bytes);
        return path;
    }
};

// The LX9 bitstream with every byte of its frame data inverted: another
// design to the simulated FPGA, which computes no CRC.
inline Bytes OtherDesign()
{
    Bytes image = KnightriderBitstream();
    const unsigned char fdri[] = {0x50, 0x60};  // type 2 write to FDRI, then a 32-bit word count
    const auto at = std::search(image.begin(), image.end(), std::begin(fdri), std::end(fdri));
    const std::size_t data = std::size_t(at - image.begin()) + 6;
    const std::size_t words = std::size_t(at[2]) << 24 | std::size_t(at[3]) << 16 | std::size_t(at[4]) << 8 | at[5];
    for (std::size_t i = data; i < data + 2 * words; ++i)
        image[i] = static_cast<unsigned char>(~image[i]);
    return image;
}

// A 2 MiB flash: the header for the two addresses, then each image where given.
inline Bytes MultiBootFlash(std::uint32_t updateAt, std::uint32_t goldenAt, const Bytes& update, const Bytes& golden)
{
    Bytes flash(2048 * 1024, 0xFF);
    const std::vector<std::uint8_t> header = bitstream::BuildMultiBootHeader(updateAt, goldenAt);
    std::copy(header.begin(), header.end(), flash.begin());
    std::copy(update.begin(), update.end(), flash.begin() + updateAt);
    std::copy(golden.begin(), golden.end(), flash.begin() + goldenAt);
    return flash;
}

template <typename Container>
bool Holds(const Bytes& flash, std::uint32_t at, const Container& bytes)
{
    return at + bytes.size() <= flash.size() && std::equal(bytes.begin(), bytes.end(), flash.begin() + at);
}

// "0x010000", as the tool writes addresses.
inline std::string Hex(std::uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", address);
    return text;
}

} // namespace vetra::test
