// Which model answers which identification.
#include "sim/FlashChip.h"

#include "sim/IdOnlyChip.h"
#include "sim/PageBufferFlash.h"
#include "sim/SerialNorFlash.h"

namespace vetra::sim {

using std::chrono::milliseconds;

std::unique_ptr<FlashChip> MakeFlashChip(const ChipConfig& config, EventLog& log)
{
    using Id = std::array<std::uint8_t, 3>;
    const Id& id = config.id;
    if (id == Id{0x20, 0x40, 0x11})
        return std::make_unique<SerialNorFlash>(id, 128 * 1024, config.busy, log, config.blockProtect);
    if (id == Id{0x20, 0x20, 0x15})
        return std::make_unique<SerialNorFlash>(id, 2 * 1024 * 1024, config.busy, log,
                                                config.blockProtect);
    if (id == Id{0x1F, 0x23, 0x00}) {
        const PageBufferGeometry geo{1024, 256, 264, 9, 0x5, milliseconds(30), milliseconds(15),
                                     milliseconds(3), milliseconds(15)};
        return std::make_unique<PageBufferFlash>(id, geo, !config.nativePages, config.busy, log);
    }
    if (id == Id{0x1F, 0x26, 0x00}) {
        const PageBufferGeometry geo{4096, 512, 528, 10, 0xB, milliseconds(45), milliseconds(17),
                                     milliseconds(3), milliseconds(15)};
        return std::make_unique<PageBufferFlash>(id, geo, !config.nativePages, config.busy, log);
    }
    return std::make_unique<IdOnlyChip>(id, log);
}

} // namespace vetra::sim
