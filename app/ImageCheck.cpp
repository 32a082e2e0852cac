#include "app/ImageCheck.h"

#include <cstring>

#include "image/BitFile.h"

namespace vetra {

std::string ReadyLoadedImage(std::uint8_t* buffer, std::uint32_t& size)
{
    const bool bitFile = StartsWithBitPreamble(buffer, size);
    if (bitFile) {
        BitHeader header;
        std::string problem;
        if (!ParseBitHeader(buffer, size, header, problem))
            return "The file starts like a .bit file but its header is damaged (" + problem +
                   "), so nothing was erased";
        if (header.dataLength == 0)
            return "The .bit file holds an empty bitstream, so nothing was erased";
        std::memmove(buffer, buffer + header.dataOffset, header.dataLength);
        std::memset(buffer + header.dataLength, 0, size - header.dataLength);
        size = header.dataLength;
    }

    const char* const what = bitFile ? "the bitstream in this .bit file" : "this file";
    const long sync = FindSyncWord(buffer, size);
    if (sync < 0)
        return std::string("The FPGA cannot start from ") + what + " because it has no sync word in its first " +
               std::to_string(kSyncWordSearch) + " bytes, so nothing was erased";
    if (!SyncWordInReach(sync))
        return std::string("The FPGA cannot start from ") + what + " because its sync word is " +
               std::to_string(sync) + " bytes in, past the first " + std::to_string(kSyncWordReach) +
               " bytes where the FPGA looks for it, so nothing was erased";
    return {};
}

std::string ImageTooLargeLine(std::uint32_t imageSize, std::uint32_t capacity)
{
    return "The image is " + std::to_string(imageSize) + " bytes but the flash on the board holds only " +
           std::to_string(capacity) + " bytes, so nothing was erased";
}

} // namespace vetra
