/*
 * Reads the configuration image that a flash slot holds and puts what was found into words for
 * messages. ReadImageInFlash fetches a growing prefix of the slot and walks its packets after each
 * piece, leaving the bytes and the walk's result in an ImageInFlash. DescribeImageInFlash turns
 * that pair into a phrase, so it needs an image whose read returned 0, and the same slot again to
 * turn offsets into flash addresses.
 */
#include "cli/multiboot/ImageInFlash.h"

#include <algorithm>
#include <cstdio>

#include "board/spartanConfig.h"
#include "cli/output/ByteArgument.h"
#include "cli/output/Messages.h"

namespace vetra::cli {

namespace {
constexpr std::uint32_t kFirstPiece = 64 * 1024;
} // namespace

std::uint32_t ReadImageInFlash(spartanConfig& config, const FlashRange& slot, ImageInFlash& image)
{
    image = {};
    std::uint32_t want = std::min(kFirstPiece, slot.size());
    for (;;) {
        const auto have = static_cast<std::uint32_t>(image.bytes.size());
        image.bytes.resize(want);
        if (const std::uint32_t status =
                ReadRange(config, kBoardPort, image.bytes.data() + have, slot.first + have, want - have, false))
            return status;
        image.walk = bitstream::WalkPackets(image.bytes.data(), image.bytes.size());
        // CutShort asks for more bytes as long as the slot has some left; once the whole slot has
        // been read it is the final answer.
        if (image.walk.end != bitstream::WalkEnd::CutShort || want == slot.size())
            return kStatusOk;
        // The prefix doubles up to the slot's end: a slot of 0x170000 bytes is walked at 64 KiB,
        // 128 KiB, 256 KiB, 512 KiB, 1 MiB and last at 0x170000.
        want = std::min(slot.size(), std::max(want * 2, want + kFirstPiece));
    }
}

std::string DescribePartCode(std::uint32_t idCode)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", idCode);
    if (const char* part = bitstream::PartOfIdCode(idCode))
        return std::string("the ") + part + " (ID code " + code + ")";
    return std::string("the part of ID code ") + code;
}

std::string DescribeIdCode(const bitstream::WalkResult& walk)
{
    return walk.idCode ? "for " + DescribePartCode(*walk.idCode) : "";
}

std::string DescribeImageInFlash(const ImageInFlash& image, const FlashRange& slot)
{
    using bitstream::WalkEnd;
    // Judged on the bytes that were read, not on the rest of the slot.
    const bool erased = std::all_of(image.bytes.begin(), image.bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
    switch (image.walk.end) {
    case WalkEnd::Desync: {
        const std::string part = DescribeIdCode(image.walk);
        return "an image of " + GroupedBytes(image.Size()) + (part.empty() ? "" : " " + part);
    }
    case WalkEnd::Iprog:
        return "a MultiBoot header, not an image";
    case WalkEnd::NoSyncWord:
        return erased ? "no image (erased)" : "no image (no sync word in its first 64 bytes)";
    case WalkEnd::NoPacket:
        return "no whole image: its packets end at " + HexAddress(slot.first + image.walk.endOffset) +
               (image.bytes[image.walk.endOffset] == 0xFF ? " (erased words)" : "");
    case WalkEnd::CutShort:
        break;
    }
    return "no whole image: it runs to the end of its slot without DESYNC";
}

} // namespace vetra::cli
