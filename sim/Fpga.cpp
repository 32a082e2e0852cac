#include "sim/Fpga.h"

#include <vector>

#include "bitstream/ConfigPackets.h"

namespace vetra::sim {

namespace bs = vetra::bitstream;

namespace {

constexpr std::uint8_t kStartOpcode = bs::kSpiRead;  // the FPGA reads address 0 with 03

// Whether the image at address (read with opcode) configures the FPGA.
bool configures(const FlashRead& read, std::uint8_t opcode, std::uint32_t address, std::uint32_t capacity,
                bool ignoreIprog)
{
    std::vector<std::uint8_t> data(capacity);
    if (!read(opcode, address, data.data(), data.size()))
        return false;
    return bs::WalkPackets(data.data(), data.size(), {!ignoreIprog}).end == bs::WalkEnd::Desync;
}

std::uint32_t address(std::uint16_t low, std::uint16_t high) { return std::uint32_t(high & 0xFF) << 16 | low; }

} // namespace

const char* bootReport(FpgaBoot boot)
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

FpgaStart startFpga(const FlashRead& read, std::uint32_t capacity)
{
    FpgaStart start;
    if (capacity == 0)
        return start;
    std::vector<std::uint8_t> data(capacity);
    if (!read(kStartOpcode, 0, data.data(), data.size()))
        return start;
    const bs::WalkResult walk = bs::WalkPackets(data.data(), data.size());
    if (walk.end == bs::WalkEnd::NoSyncWord)
        return start;
    if (walk.end != bs::WalkEnd::Iprog) {
        start.boot = FpgaBoot::Plain;
        return start;
    }
    // GENERAL1..4 hold 0 where the header did not write them.
    const auto general = [&](int n) { return walk.general[n].value_or(0); };
    start.updateAddress = address(general(0), general(1));
    start.goldenAddress = address(general(2), general(3));
    if (configures(read, std::uint8_t(general(1) >> 8), start.updateAddress, capacity, false))
        start.boot = FpgaBoot::Update;
    else if (configures(read, std::uint8_t(general(3) >> 8), start.goldenAddress, capacity, true))
        start.boot = FpgaBoot::GoldenAfterFallback;
    return start;
}

} // namespace vetra::sim
