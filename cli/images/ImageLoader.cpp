/*
 * Fills the configurator's image buffer from a raw file, a .bit file or standard input, and puts
 * into words what is wrong with the result. LoadImage picks one of three loaders; on success each
 * leaves the bytes in config.m_imageBuffer and their count in LoadedImage.size, and the sync word
 * is then looked up in that buffer. The sync word and family functions work from the LoadedImage
 * and not from the buffer, so LoadImage has to have succeeded before they are called. Errors come
 * back as text beside a false result; nothing here prints.
 */
#include "cli/images/ImageLoader.h"

#include <cctype>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <sys/stat.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <wx/string.h>

#include "board/spartanConfig.h"
#include "cli/output/ByteArgument.h"
#include "cli/platform/ErrnoWords.h"
#include "cli/platform/Interrupt.h"
#include "cli/output/Messages.h"

namespace vetra::cli {

namespace {

// A stop asked for while the image was being read: nothing else was done yet.
std::string Interrupted(const std::string& what)
{
    return "interrupted by " + SignalName(g_interruptSignal.load()) + " while reading " + what +
           "; the port was not opened, the flash is unchanged";
}

// The size passed in is that of what would go into the buffer: for a .bit file the bitstream
// length without the header, so a file slightly over 2 MiB can still be accepted.
std::string TooLarge(const std::string& what, std::uint64_t size)
{
    return what + " is " + std::to_string(size) + " bytes; the largest image is 2 MiB (" +
           std::to_string(vetra::kImageBufferSize) + " bytes)";
}

// Gives the size before the file is opened. For a device or FIFO this number need not tell how
// much will be read, so LoadRaw also handles a too-large status from the read itself.
bool FileSize(const std::string& path, std::uint64_t& size, std::string& error)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error = "cannot open " + path + ": " + DescribeFileProblem(path);
        return false;
    }
    // Refused here because opening a directory for reading succeeds on some platforms and would
    // fail only later, with a less helpful message.
    if (S_ISDIR(st.st_mode)) {
        error = "cannot read " + path + ": it is a directory";
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// Header text as printable ASCII, every other byte as \xNN: the header is
// file content, and must not reach a terminal as control sequences.
std::string Printable(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // The cast matters where char is signed: byte 0xE9 would otherwise be negative, and %02X
        // would print it as FFFFFFE9 instead of E9. An escape byte comes out as the four
        // characters \x1B.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    return out;
}

wxString WidePath(const std::string& path)
{
    // FromUTF8 gives an empty string for bytes that are not valid UTF-8. An empty result from a
    // path that is not empty therefore means a failed conversion, and the C library's locale
    // encoding is tried instead.
    wxString wide = wxString::FromUTF8(path.c_str());
    if (wide.empty() && !path.empty())
        wide = wxString(path.c_str(), wxConvLibc);
    return wide;
}

bool LoadRaw(spartanConfig& config, const std::string& path, std::uint64_t size,
             LoadedImage& image, std::string& error)
{
    // Checked before LoadFile so that a file known to be too large is refused without reading it,
    // and with its exact size in the message.
    if (size > vetra::kImageBufferSize) {
        error = TooLarge(path, size);
        image.sizeRefused = true;
        return false;
    }
    const std::uint32_t status = config.LoadFile(WidePath(path).wc_str());
    if (status == vetra::kStatusInterrupted) {
        error = Interrupted(path);
        return false;
    }
    // A file whose size is not known beforehand (a device, a FIFO) found too large while read.
    if (status == vetra::kStatusFileTooLarge) {
        error = path + " holds more than " + std::to_string(vetra::kImageBufferSize) +
                " bytes; the largest image is 2 MiB";
        return false;
    }
    if (status != vetra::kStatusOk) {
        error = "cannot read " + path + ": " + DescribeFileProblem(path) + " (status " +
                std::to_string(status) + ")";
        return false;
    }
    // LoadFile has stored the count of bytes it read in m_imageSize. That is used rather than the
    // size from stat, which may differ for a device or a FIFO.
    image.size = config.m_imageSize;
    return true;
}

// A .bit header is short: this much past the image buffer holds any of them.
constexpr std::uint64_t kHeaderAllowance = 0x10000;

bool StartsLikeBitFile(const std::string& data)
{
    return StartsWithBitPreamble(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

// Parses the header from the stream, then seeks to the bitstream and reads it straight into the
// image buffer. The image's bitFile flag and size are set only at the end, so they are never set
// for a load that failed.
bool LoadBit(spartanConfig& config, const std::string& path, std::uint64_t size,
             LoadedImage& image, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    // Opening a FIFO can block until a writer comes, and a Ctrl-C ends that wait as a failed open.
    // The signal is tested first so that the user reads about the interruption and not about a
    // file problem.
    if (!in && g_interruptSignal.load() != 0) {
        error = Interrupted(path);
        return false;
    }
    if (!in) {
        error = "cannot open " + path + ": " + DescribeFileProblem(path);
        return false;
    }
    std::string problem;
    if (!ParseBitHeader(in, size, image.header, problem)) {
        // A file that starts as a .bit file is a damaged one (cut short, say):
        // written as it is, its header would lie where the FPGA looks for its
        // configuration. Only one that does not is offered --raw.
        std::ifstream again(path, std::ios::binary);
        std::string start(16, '\0');
        again.read(&start[0], static_cast<std::streamsize>(start.size()));
        // A file shorter than 16 bytes fills only part of the string. Cutting it to gcount keeps
        // the zero padding from being taken for file content: a 5-byte file is judged by 5 bytes.
        start.resize(static_cast<std::size_t>(again.gcount()));
        error = path + " is not a valid .bit file: " + problem +
                (StartsLikeBitFile(start) ? "; make the file again" : " (use --raw to write the file as it is)");
        return false;
    }
    // Has to come before the read below: dataLength is taken from the file, and this bound keeps
    // the read inside m_imageBuffer.
    if (image.header.dataLength > vetra::kImageBufferSize) {
        error = TooLarge("the bitstream in " + path, image.header.dataLength);
        image.sizeRefused = true;
        return false;
    }
    in.seekg(static_cast<std::streamoff>(image.header.dataOffset));
    if (!in.read(reinterpret_cast<char*>(config.m_imageBuffer), image.header.dataLength)) {
        error = "cannot read " + path + ": the bitstream could not be read";
        return false;
    }
    config.m_imageSize = image.header.dataLength;
    image.bitFile = true;
    image.size = image.header.dataLength;
    return true;
}

// The image from standard input, read to its end. Without raw, content that
// starts like a .bit file is parsed as one (there is no file name to go by).
bool LoadStandardInput(spartanConfig& config, bool raw, LoadedImage& image, std::string& error)
{
#ifdef _WIN32
    // Text mode on Windows would turn CR LF pairs into LF and take byte 0x1A for the end of the
    // input, which would corrupt a binary image.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    // Room for a full image plus a header, as it is not yet known whether the data is a .bit file:
    // 2097152 + 65536 = 2162688 bytes. The exact 2 MiB limit is applied below, once the header has
    // been told from the bitstream.
    const std::uint64_t limit = vetra::kImageBufferSize + kHeaderAllowance;
    std::string data;
    char chunk[65536];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, stdin);
        data.append(chunk, n);
        // Tested after each chunk, so an endless input is stopped at most one chunk past the limit
        // instead of filling memory.
        if (data.size() > limit) {
            image.sizeRefused = true;
            error = "standard input holds more than " + std::to_string(limit) +
                    " bytes; the largest image is 2 MiB (" + std::to_string(vetra::kImageBufferSize) +
                    " bytes)";
            return false;
        }
        // A short count from fread means end of input or an error; only ferror tells which. Bytes
        // that came before an error are already in data, so a retry continues after them.
        if (n < sizeof chunk) {
            if (std::ferror(stdin) && errno == EINTR && g_interruptSignal.load() == 0) {
                // Some other signal broke the read and no stop was asked for. Without clearerr the
                // error flag would stay set, and a later normal end of input would be reported as
                // a failure.
                std::clearerr(stdin);
                continue;
            }
            if (std::ferror(stdin) && g_interruptSignal.load() != 0) {
                error = Interrupted("standard input");
                return false;
            }
            if (std::ferror(stdin)) {
                error = "cannot read standard input: " + ErrnoWords(errno);
                return false;
            }
            break;
        }
    }
    if (!raw && StartsLikeBitFile(data)) {
        std::istringstream in(data);
        std::string problem;
        if (!ParseBitHeader(in, data.size(), image.header, problem)) {
            error = "standard input is not a valid .bit file: " + problem + "; make the file again";
            return false;
        }
        if (image.header.dataLength > vetra::kImageBufferSize) {
            error = TooLarge("the bitstream on standard input", image.header.dataLength);
            image.sizeRefused = true;
            return false;
        }
        // The length test above must stay ahead of this copy, since it is what keeps the copy
        // inside the 2 MiB image buffer.
        std::memcpy(config.m_imageBuffer, data.data() + image.header.dataOffset,
                    image.header.dataLength);
        image.bitFile = true;
        image.size = image.header.dataLength;
    } else {
        if (data.size() > vetra::kImageBufferSize) {
            error = TooLarge("standard input", data.size());
            image.sizeRefused = true;
            return false;
        }
        std::memcpy(config.m_imageBuffer, data.data(), data.size());
        image.size = static_cast<std::uint32_t>(data.size());
    }
    config.m_imageSize = image.size;
    return true;
}

} // namespace

bool LoadImage(spartanConfig& config, const std::string& path, bool raw, LoadedImage& image,
               std::string& error)
{
    // Clears what an earlier load left in the caller's struct, so an old sizeRefused or header
    // cannot be mistaken for this load's.
    image = LoadedImage{};
    // A FIFO with no writer, or a pipe with no data, waits: a Ctrl-C ends it.
    const BlockingCallsInterruptible interruptible;
    bool ok = false;
    if (path == kStandardInput) {
        ok = LoadStandardInput(config, raw, image, error);
    } else {
        std::uint64_t size = 0;
        if (!FileSize(path, size, error))
            return false;
        // The raw flag wins over the name: with it even a file ending in .bit is stored whole,
        // header included, and bitFile stays false.
        ok = (!raw && HasBitExtension(path)) ? LoadBit(config, path, size, image, error)
                                             : LoadRaw(config, path, size, image, error);
    }
    if (!ok)
        return false;
    // Programming nothing would erase the start of the flash and report
    // success; comparing nothing would report a match.
    if (image.size == 0) {
        const std::string name = ImageName(path);
        error = image.bitFile ? "the bitstream in " + name + " is empty (field 'e' has length 0)"
                              : name + " is empty";
        error += ": there is no image in it";
        image.sizeRefused = true;
        return false;
    }
    // Runs last because it reads the buffer the loader has just filled. Only the first
    // kSyncWordSearch bytes are searched, so -1 means none near the start, not none in the whole
    // image.
    image.syncOffset = FindSyncWord(config.m_imageBuffer, image.size, kSyncWordSearch);
    return true;
}

std::string ImageName(const std::string& path)
{
    return path == kStandardInput ? "standard input" : path;
}

std::string DescribeImage(const std::string& path, const LoadedImage& image)
{
    if (!image.bitFile)
        return "Image: " + ImageName(path) + ": " + ByteCount(image.size) + " as stored";
    const BitHeader& h = image.header;
    return "Image: " + ImageName(path) + ": design " + Printable(h.designName) + ", part " + Printable(h.part) +
           ", " + Printable(h.date) + " " + Printable(h.time) + "; bitstream " + ByteCount(image.size);
}

std::string SyncWordProblem(const LoadedImage& image)
{
    // The negative case goes first: -1 is a mark for "not found" and no offset, so it must not
    // reach the distance test or the message with a byte count.
    if (image.syncOffset < 0)
        return "no FPGA sync word (" + SyncWordText(kSyncWord) + ") in the first " +
               std::to_string(kSyncWordSearch / 1024) + " KiB of the image";
    if (SyncWordInReach(image.syncOffset))
        return {};
    return "the FPGA sync word is " + std::to_string(image.syncOffset) + " bytes into the image, past the " +
           std::to_string(kSyncWordReach) + " the FPGA looks at";
}

std::string SyncWordRefusal(const std::string& problem)
{
    return problem + ": at address 0 the FPGA could not configure from it; nothing was erased (--offset "
                     "stores a file that is no configuration elsewhere, --force programs it here anyway)";
}

std::string SyncWordForced(const std::string& problem)
{
    return "Warning: " + problem + "; the FPGA may not configure from it, programming it as --force asks";
}

// Finds the reason after the fact by trying the steps again: stat, directory, open, then one byte
// read. The file may have changed since the first failure, so when all of these work only a
// general answer is left.
std::string DescribeFileProblem(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return ErrnoWords(errno);
    if (S_ISDIR(st.st_mode))
        return "it is a directory";
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (!probe) {
        return ErrnoWords(errno);
    }
    char c;
    // A count of 0 alone could be an empty file, so ferror has to confirm the failure. The result
    // is kept in a variable because the stream cannot be asked any more after fclose.
    const bool readFailed = std::fread(&c, 1, 1, probe) != 1 && std::ferror(probe);
    std::fclose(probe);
    return readFailed ? "read error" : "it cannot be read";
}

// Lowers the case, drops a leading "xc" and looks the start of the name up in a table, so
// "XC7A35T" becomes "7a35t" and gives "Artix-7". The Spartan-6 names then need a second look, as
// LX and LXT share the prefix "6slx".
bool IsBoardFamily(const std::string& part, std::string& family)
{
    std::string text;
    for (char c : part)
        text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text.rfind("xc", 0) == 0)
        text.erase(0, 2);
    struct Prefix
    {
        const char* prefix;
        const char* family;
    };
    // Longer prefixes first: "6slx25t..." is an LXT part.
    static const Prefix kFamilies[] = {
        {"6slx", "Spartan-6 LX"}, {"7a", "Artix-7"},     {"7k", "Kintex-7"},  {"7v", "Virtex-7"},
        {"7z", "Zynq-7000"},      {"7s", "Spartan-7"},   {"6v", "Virtex-6"},  {"3s", "Spartan-3"},
        {"5v", "Virtex-5"},       {"4v", "Virtex-4"},    {"ku", "Kintex UltraScale"},
    };
    family = "an unknown family";
    for (const Prefix& entry : kFamilies) {
        if (text.rfind(entry.prefix, 0) == 0) {
            family = entry.family;
            break;
        }
    }
    // This compares text, so the table's entry for "6slx" and kBoardFamily must stay spelled the
    // same; a change to just one of them would make every part a mismatch.
    if (family != kBoardFamily)
        return false;
    // Spartan-6 LX: 6slx<size><package>; an LXT part has a 't' after the size
    // ("6slx25tcsg324"), which the TQG package of an LX part ("6slx9tqg144")
    // does not make it.
    std::size_t at = 4;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
        ++at;
    if (at == 4)
        return false;
    // For "6slx25tcsg324" the digits end at index 6 and "tcs" follows, so it is an LXT part. For
    // "6slx9tqg144" they end at 5 and "tqg" follows, so the 't' belongs to the package and the
    // part is LX.
    if (at < text.size() && text[at] == 't' && text.compare(at, 3, "tqg") != 0) {
        family = "Spartan-6 LXT";
        return false;
    }
    return true;
}

// An empty result means there is nothing to object to. That includes raw images, which carry no
// part name to check.
std::string FamilyMismatch(const std::string& path, const LoadedImage& image)
{
    std::string family;
    if (!image.bitFile || IsBoardFamily(image.header.part, family))
        return "";
    if (image.header.part.empty())
        return path + " names no FPGA part (its part field is empty), so it may not be for the board's " +
               kBoardFamily;
    return path + " is for a " + Printable(image.header.part) + " (" + family + "), not for the board's " +
           kBoardFamily;
}

FamilyCheck CheckFamily(const std::string& path, const LoadedImage& image, bool fpgaStartsThere,
                        std::uint32_t address, bool force)
{
    const std::string what = FamilyMismatch(path, image);
    if (what.empty())
        return {};
    // The address is looked at before force, so elsewhere in the flash the outcome is a warning
    // with or without force. At most one of the two texts is ever filled.
    if (!fpgaStartsThere)
        return {"", "Warning: " + what + "; writing it at " + HexAddress(address) +
                        ", which the FPGA does not start from"};
    if (!force)
        return {what + "; nothing was erased (--force programs it anyway)", ""};
    return {"", "Warning: " + what + "; programming it as --force asks"};
}

} // namespace vetra::cli
