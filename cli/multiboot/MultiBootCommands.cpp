// What the MultiBoot commands share: the check of a slot's image, the
// layout in words, and detect's view of a MultiBoot flash.
#include "cli/multiboot/MultiBootCommands.h"

#include <algorithm>
#include <cstdio>

#include "bitstream/MultiBootHeader.h"
#include "board/spartanConfig.h"
#include "cli/output/ByteArgument.h"
#include "cli/session/ConsoleConfigurator.h"
#include "cli/multiboot/ImageInFlash.h"
#include "cli/output/Messages.h"

namespace vetra::cli {

namespace {
// How many bytes from address 0 are searched for a header; a smaller chip is read whole.
constexpr std::uint32_t kHeaderLook = 4096;

std::string OpcodeWords(std::uint8_t opcode)
{
    return opcode == bitstream::kSpiFastRead ? "fast read 0x0B" : "read 0x03";
}

// Why an image of the board's family cannot be a slot's image, or "".
std::string SlotShapeProblem(const ConsoleConfigurator& config, const std::string& file, const LoadedImage& image)
{
    if (const std::string problem = SyncWordProblem(image); !problem.empty())
        return ImageName(file) + ": " + problem + " (the FPGA looks for it at the start of its slot)";
    // Walks config's image buffer, so image must still be the one loaded there.
    const bitstream::WalkResult walk = bitstream::WalkPackets(config.m_imageBuffer, image.size);
    // Tested before the general case below, which would otherwise report a MultiBoot header as an
    // image with broken packets.
    if (walk.end == bitstream::WalkEnd::Iprog)
        return ImageName(file) + " is a MultiBoot header (it ends in IPROG), not a configuration image";
    if (walk.end != bitstream::WalkEnd::Desync)
        return ImageName(file) + " is no whole configuration image: its packets end at byte " +
               std::to_string(walk.endOffset) + " without DESYNC";
    return "";
}
} // namespace

// The checks run in order and the first refusal is returned. force is passed to the family check
// alone: it cannot let through an image without a sync word or one that does not reach DESYNC.
std::string SlotImageProblem(ConsoleConfigurator& config, const std::string& file, const LoadedImage& image,
                             bool force)
{
    const FamilyCheck family = CheckFamily(file, image, true, 0, force);
    if (!family.refusal.empty())
        return family.refusal;
    // A warning does not end the check: it is shown at once, and the image must still pass the
    // shape check below.
    if (!family.warning.empty())
        config.Line(family.warning);
    if (const std::string problem = SlotShapeProblem(config, file, image); !problem.empty())
        return problem + "; nothing was erased, the flash is unchanged";
    return "";
}

std::optional<std::uint32_t> ImagePartCode(const LoadedImage& image, const bitstream::WalkResult& walk)
{
    // The part name in the .bit header wins over the packets. A name that gives no ID code falls
    // through to the code the packets write, as does a file without such a header.
    if (image.bitFile)
        if (const std::optional<std::uint32_t> code = bitstream::IdCodeOfPartName(image.header.part))
            return code;
    return walk.idCode;
}

std::string DescribeLayout(const MultiBootLayout& layout)
{
    return "Layout: header " + DescribeRange(layout.header) + ", update slot " + DescribeSlot(layout.update) +
           ", golden slot " + DescribeSlot(layout.golden);
}

// Works from the header outwards: the start of the flash gives the two addresses, these give the
// slots, and each slot is then read and described. Lines gathered before a failed slot read are
// still returned, so the caller has to look at status and not at whether the list is empty.
std::vector<std::string> DescribeMultiBootFlash(ConsoleConfigurator& config, const FlashChip& chip,
                                                const FlashRange& guarded, std::uint32_t& status)
{
    std::vector<std::string> lines;
    std::vector<std::uint8_t> start(std::min(kHeaderLook, chip.capacity));
    if ((status = ReadRange(config, kBoardPort, start.data(), 0, std::uint32_t(start.size()), false)) != 0)
        return lines;
    std::string problem;
    const std::optional<bitstream::MultiBootHeader> header =
        bitstream::ReadMultiBootHeader(start.data(), start.size(), problem);
    // The reason in problem is dropped here, since a flash without a MultiBoot header is an
    // ordinary result; the string is used again for the layout.
    if (!header)
        return lines;
    lines.push_back("MultiBoot header: update image at " + HexAddress(header->updateAddress) + " (" +
                    OpcodeWords(header->updateReadOpcode) + "), golden image at " +
                    HexAddress(header->goldenAddress) + " (" + OpcodeWords(header->goldenReadOpcode) + ")");
    // A header can be well formed and still not suit this chip, for example when its golden
    // address is 0x200000 on a flash of 0x200000 bytes. Its addresses are shown all the same,
    // followed by the reason, and no slot is read.
    const std::optional<MultiBootLayout> layout = LayoutOfHeader(*header, chip, problem);
    if (!layout) {
        lines.push_back("The header is of no use on this flash: " + problem);
        return lines;
    }
    lines.push_back(DescribeLayout(*layout));
    const struct
    {
        const char* name;
        FlashRange slot;
    } slots[] = {{"Update slot", layout->update}, {"Golden slot", layout->golden}};
    // Slots are read in turn, update first, each into a fresh ImageInFlash.
    for (const auto& slot : slots) {
        ImageInFlash image;
        if ((status = ReadImageInFlash(config, slot.slot, image)) != 0)
            return lines;
        lines.push_back(std::string(slot.name) + " " + DescribeRange(slot.slot) + ": " +
                        DescribeImageInFlash(image, slot.slot));
    }
    // The cases go from no protection possible, to none set, to a range inside the golden slot, to
    // one that reaches outside it. With a golden slot from 0x180000 to the top of a 2 MiB flash, a
    // guarded range from 0x1C0000 is part of the slot, while one from 0x100000 also covers update
    // space and gets the last line.
    if (!chip.type().blockProtect)
        lines.push_back("Golden image protection: none (the page-buffer parts' sector protection is outside the "
                        "command set vetra-flash uses)");
    else if (guarded.empty())
        lines.push_back("Golden image protection: none (no block-protect bits set; 'vetra-flash multiboot "
                        "--protect' sets them)");
    else if (guarded.first >= layout->golden.first && guarded.end <= layout->golden.end)
        lines.push_back("Golden image protection: " + DescribeRange(guarded) +
                        (guarded.first == layout->golden.first ? " (the whole golden slot)" : " (part of the golden slot)"));
    else
        lines.push_back("Golden image protection: the block-protect bits guard " + DescribeRange(guarded) +
                        ", which is not the golden slot alone");
    return lines;
}

} // namespace vetra::cli
