#include "image/BitFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <streambuf>

namespace vetra {

namespace {

// Sequential reader that knows how many bytes the file still holds, so that a
// length field pointing past the end is reported instead of trusted.
class FieldReader
{
public:
    FieldReader(std::istream& in, std::uint64_t size) : in_(in), size_(size) {}

    std::uint64_t Position() const { return pos_; }
    std::uint64_t Remaining() const { return size_ - pos_; }

    bool Bytes(std::string& out, std::uint64_t n)
    {
        if (n > Remaining())
            return false;
        out.resize(static_cast<std::size_t>(n));
        if (n > 0 && !in_.read(&out[0], static_cast<std::streamsize>(n)))
            return false;
        pos_ += n;
        return true;
    }

    bool Number(std::uint32_t& out, int width)
    {
        std::string raw;
        if (!Bytes(raw, static_cast<std::uint64_t>(width)))
            return false;
        out = 0;
        for (char c : raw)
            out = (out << 8) | static_cast<std::uint8_t>(c);
        return true;
    }

private:
    std::istream& in_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
};

std::string WithoutTerminator(std::string text)
{
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// Bytes in memory read as a stream, without a copy.
class MemoryBuffer : public std::streambuf
{
public:
    MemoryBuffer(const std::uint8_t* data, std::size_t size)
    {
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
        setg(begin, begin, begin + size);
    }
};

constexpr std::uint8_t kBitPreamble[] = {0x00, 0x09, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F,
                                         0xF0, 0x0F, 0xF0, 0x00, 0x00, 0x01};

std::string Hex2(unsigned value)
{
    static const char kDigits[] = "0123456789ABCDEF";
    return std::string{"0x"} + kDigits[(value >> 4) & 0xF] + kDigits[value & 0xF];
}

} // namespace

bool ParseBitHeader(std::istream& in, std::uint64_t fileSize, BitHeader& header,
                    std::string& error)
{
    header = BitHeader{};
    FieldReader reader(in, fileSize);

    std::uint32_t preambleLength = 0;
    std::string preamble;
    if (!reader.Number(preambleLength, 2) || preambleLength == 0 || preambleLength > 64 ||
        !reader.Bytes(preamble, preambleLength)) {
        error = "no .bit header at the start of the file";
        return false;
    }
    std::uint32_t keyMarker = 0;
    if (!reader.Number(keyMarker, 2) || keyMarker != 1) {
        error = "no .bit header at the start of the file";
        return false;
    }

    for (;;) {
        const std::uint64_t keyOffset = reader.Position();
        std::string key;
        if (!reader.Bytes(key, 1)) {
            error = "header ends before the bitstream field 'e'";
            return false;
        }
        const char k = key[0];
        if (k == 'e') {
            std::uint32_t length = 0;
            if (!reader.Number(length, 4)) {
                error = "header ends inside the length of field 'e'";
                return false;
            }
            if (length > reader.Remaining()) {
                error = "field 'e' announces " + std::to_string(length) + " bytes of bitstream but only " +
                        std::to_string(reader.Remaining()) + " follow (truncated file?)";
                return false;
            }
            header.dataOffset = reader.Position();
            header.dataLength = length;
            return true;
        }
        std::string* target = nullptr;
        switch (k) {
        case 'a': target = &header.designName; break;
        case 'b': target = &header.part; break;
        case 'c': target = &header.date; break;
        case 'd': target = &header.time; break;
        default:
            error = "unexpected field key " + Hex2(static_cast<std::uint8_t>(k)) + " at offset " +
                    std::to_string(keyOffset);
            return false;
        }
        std::uint32_t length = 0;
        std::string text;
        if (!reader.Number(length, 2) || !reader.Bytes(text, length)) {
            error = std::string("field '") + k + "' runs past the end of the file";
            return false;
        }
        *target = WithoutTerminator(std::move(text));
    }
}

bool ParseBitHeader(const std::uint8_t* data, std::uint64_t size, BitHeader& header,
                    std::string& error)
{
    MemoryBuffer buffer(data, static_cast<std::size_t>(size));
    std::istream in(&buffer);
    return ParseBitHeader(in, size, header, error);
}

bool StartsWithBitPreamble(const std::uint8_t* data, std::size_t size)
{
    return size >= sizeof kBitPreamble && std::memcmp(data, kBitPreamble, sizeof kBitPreamble) == 0;
}

bool HasBitExtension(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string ext = path.substr(path.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".bit";
}

std::string SyncWordText(const std::uint8_t (&word)[4])
{
    char text[sizeof word * 3];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X", word[0], word[1], word[2], word[3]);
    return text;
}

long FindSyncWord(const std::uint8_t* data, std::uint32_t size, std::uint32_t limit)
{
    const std::uint32_t end = std::min(size, limit);
    for (std::uint32_t i = 0; i + sizeof kSyncWord <= end; ++i) {
        if (std::memcmp(data + i, kSyncWord, sizeof kSyncWord) == 0)
            return static_cast<long>(i);
    }
    return -1;
}

} // namespace vetra
