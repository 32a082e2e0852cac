// Intel HEX text made by the tests themselves, in the layout the FPGA
// vendor's PROM tools write for .mcs files: 16 data bytes a line, a type 04
// (extended linear address) record before the first line of every 64 KiB,
// CR LF line ends, upper-case digits, the end record last.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vetra::test {

struct McsSection
{
    std::uint32_t address;
    std::vector<unsigned char> bytes;
};

// One record line, checksum computed: ":LLAAAATT<data>CC\r\n".
inline std::string HexRecord(std::uint8_t type, std::uint16_t address, const std::vector<unsigned char>& data)
{
    std::vector<unsigned char> bytes{static_cast<unsigned char>(data.size()), static_cast<unsigned char>(address >> 8),
                                     static_cast<unsigned char>(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string line = ":";
    char digits[4];
    for (const unsigned char b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        line += digits;
        sum += b;
    }
    std::snprintf(digits, sizeof digits, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + digits + "\r\n";
}

inline std::string McsBody(const std::vector<McsSection>& sections)
{
    std::string text;
    long upper = -1;
    for (const McsSection& section : sections) {
        for (std::size_t at = 0; at < section.bytes.size(); at += 16) {
            const std::uint32_t address = section.address + static_cast<std::uint32_t>(at);
            if (static_cast<long>(address >> 16) != upper) {
                upper = address >> 16;
                text += HexRecord(0x04, 0, {static_cast<unsigned char>(upper >> 8), static_cast<unsigned char>(upper)});
            }
            const std::size_t n = std::min<std::size_t>(16, section.bytes.size() - at);
            text += HexRecord(0x00, static_cast<std::uint16_t>(address),
                              std::vector<unsigned char>(section.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                         section.bytes.begin() + static_cast<std::ptrdiff_t>(at + n)));
        }
    }
    return text;
}

constexpr const char* kHexEnd = ":00000001FF\r\n";

inline std::string McsText(const std::vector<McsSection>& sections)
{
    return McsBody(sections) + kHexEnd;
}

} // namespace vetra::test
