#include "sim/Fpga.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "bitstream/ConfigPackets.h"

namespace vetra::sim {

namespace bs = vetra::bitstream;

namespace {

constexpr std::uint8_t kStartOpcode = bs::kSpiRead;  // the FPGA reads address 0 with 03

constexpr std::size_t kFirstRead = 64 * 1024;  // bytes read before the walk asks for more

// The walk over the packets at address (read with opcode), reading the flash
// only as far as the walk goes, as the FPGA does (a whole 2 MiB part read for
// every start would hold up the board's reply to the reboot request); no
// value when the flash could not be read.
std::optional<bs::WalkResult> WalkAt(const FlashRead& read, std::uint8_t opcode, std::uint32_t address,
                                     std::uint32_t capacity, bs::WalkOptions options = {})
{
    std::vector<std::uint8_t> data;
    for (std::size_t want = std::min<std::size_t>(kFirstRead, capacity);; want = std::min<std::size_t>(2 * want, capacity)) {
        const std::size_t had = data.size();
        data.resize(want);
        if (!read(opcode, static_cast<std::uint32_t>((address + had) % capacity), data.data() + had, want - had))
            return std::nullopt;
        const bs::WalkResult walk = bs::WalkPackets(data.data(), data.size(), options);
        if (walk.end != bs::WalkEnd::CutShort || want == capacity)
            return walk;
    }
}

// Whether the image at address (read with opcode) configures the FPGA.
bool Configures(const FlashRead& read, std::uint8_t opcode, std::uint32_t address, std::uint32_t capacity,
                bool ignoreIprog)
{
    const std::optional<bs::WalkResult> walk = WalkAt(read, opcode, address, capacity, {!ignoreIprog});
    return walk && walk->end == bs::WalkEnd::Desync;
}

std::uint32_t Address(std::uint16_t low, std::uint16_t high) { return std::uint32_t(high & 0xFF) << 16 | low; }

} // namespace

const char* BootReport(FpgaBoot boot)
{
    switch (boot) {
    case FpgaBoot::Plain:
        return "boot ok";
    case FpgaBoot::Update:
        return "boot ok (update)";
    case FpgaBoot::GoldenAfterFallback:
        return "boot ok (golden, after fallback)";
    case FpgaBoot::Failed:
        break;
    }
    return "boot fail";
}

FpgaStart StartFpga(const FlashRead& read, std::uint32_t capacity)
{
    FpgaStart start;
    if (capacity == 0)
        return start;
    const std::optional<bs::WalkResult> walked = WalkAt(read, kStartOpcode, 0, capacity);
    if (!walked)
        return start;
    const bs::WalkResult& walk = *walked;
    if (walk.end == bs::WalkEnd::NoSyncWord)
        return start;
    if (walk.end != bs::WalkEnd::Iprog) {
        start.boot = FpgaBoot::Plain;
        return start;
    }
    // GENERAL1..4 hold 0 where the header did not write them.
    const auto general = [&](int n) { return walk.general[n].value_or(0); };
    start.updateAddress = Address(general(0), general(1));
    start.goldenAddress = Address(general(2), general(3));
    if (Configures(read, std::uint8_t(general(1) >> 8), start.updateAddress, capacity, false))
        start.boot = FpgaBoot::Update;
    else if (Configures(read, std::uint8_t(general(3) >> 8), start.goldenAddress, capacity, true))
        start.boot = FpgaBoot::GoldenAfterFallback;
    return start;
}

} // namespace vetra::sim
