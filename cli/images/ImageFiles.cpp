/*
 * Loads the image files named on a command line into one set of addressed byte blocks, with lines
 * that describe them. Intel HEX text is parsed here into a block per section, shifted by the
 * address given for the file; other files go through the image loader, which leaves their bytes in
 * the configurator's buffer, and are copied out from there. Files are handled in order and the
 * first problem ends the run with its words in error.
 */
#include "cli/images/ImageFiles.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "board/spartanConfig.h"
#include "cli/images/BitOrder.h"
#include "cli/output/ByteArgument.h"
#include "cli/images/ImageLoader.h"
#include "cli/images/IntelHex.h"
#include "cli/output/Messages.h"

namespace vetra::cli {

namespace {

// Only text is folded to lower case, so suffix has to be given in lower case. The length test
// keeps the start iterator inside text.
bool EndsWith(const std::string& text, const char* suffix)
{
    const std::size_t n = std::char_traits<char>::length(suffix);
    if (text.size() < n)
        return false;
    return std::equal(text.end() - static_cast<std::ptrdiff_t>(n), text.end(), suffix, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

bool ReadWhole(const std::string& path, std::string& text, std::string& error)
{
    if (path == kStandardInput) {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path + ": " + DescribeFileProblem(path);
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + path + ": " + DescribeFileProblem(path);
        return false;
    }
    return true;
}

// "0x000000-0x05327B, 0x400000-0x40FFFF"
std::string SectionRanges(const std::vector<HexSection>& sections, std::uint32_t shift)
{
    std::string text;
    for (const HexSection& section : sections) {
        const std::uint32_t first = section.address + shift;
        text += (text.empty() ? "" : ", ") +
                DescribeRange({first, first + static_cast<std::uint32_t>(section.bytes.size())});
    }
    return text;
}

// Adds one image per HEX section and a single line for the whole file. A parse failure adds
// neither, but images from earlier files stay in the set.
bool LoadHex(const std::string& text, const ImageFileArgument& file, std::uint64_t limit, ImageSet& images,
             std::vector<std::string>& lines, std::string& error)
{
    const std::string name = ImageName(file.path);
    std::istringstream in(text);
    std::vector<HexSection> sections;
    HexProblem problem;
    // The file's own addresses are counted before the shift, so the space left for them shrinks by
    // it: limit 0x400000 and address 0x300000 leave 0x100000. An address at or past the limit
    // leaves 0, where a plain subtraction would wrap to a huge value.
    const std::uint64_t room = limit > file.address ? limit - file.address : 0;
    if (!ReadIntelHex(in, room, sections, problem)) {
        error = name + " line " + std::to_string(problem.line) + ": " + problem.what +
                "; the file was not used, nothing was erased";
        return false;
    }
    std::uint64_t bytes = 0;
    for (HexSection& section : sections) {
        bytes += section.bytes.size();
        images.push_back({section.address + file.address, {}, file.path});
        // Moved to spare a copy of the data. The section's vector can no longer be relied on for
        // its length, which is why the next line takes it from the image.
        images.back().bytes = std::move(section.bytes);
        section.bytes.resize(images.back().bytes.size());  // sizes kept for the line below
    }
    const std::size_t count = sections.size();
    std::string line = "Image: " + name + ": Intel HEX, " + GroupedBytes(bytes) + " in " + std::to_string(count) +
                       (count == 1 ? " section" : " sections") + " at " + SectionRanges(sections, file.address);
    if (file.address)
        line += " (the file's addresses moved up by " + HexAddress(file.address) + " as the command line asks)";
    lines.push_back(line);
    return true;
}

} // namespace

// Judges by the name alone, in upper or lower case; whether the text really is Intel HEX is tested
// once it has been read.
bool HasHexExtension(const std::string& path)
{
    return EndsWith(path, ".mcs") || EndsWith(path, ".hex");
}

// Both output lists are emptied first, so results of an earlier call never mix in. After false,
// images and lines may still hold the files handled before the failing one, so use them only on
// true. The limit is applied to HEX files only.
bool LoadImageFiles(spartanConfig& config, const std::vector<ImageFileArgument>& files, bool raw,
                    bool forProgram, bool force,
                    std::uint64_t limit, ImageSet& images, std::vector<std::string>& lines, std::string& error)
{
    images.clear();
    lines.clear();
    if (std::count_if(files.begin(), files.end(), [](const ImageFileArgument& f) { return f.path == kStandardInput; }) > 1) {
        error = "standard input (-) is read once; name the other images' files";
        return false;
    }
    for (const ImageFileArgument& file : files) {
        // Standard input is HEX when it starts with ':'; otherwise it is read
        // as a file would be (a .bit file known by its first bytes).
        const bool fromInput = file.path == kStandardInput;
        // peek leaves the character in the stream, so whichever reader follows still gets the
        // input from its first byte. With raw set neither the input nor the name is looked at, and
        // a .mcs file is loaded byte for byte.
        if (!raw && (fromInput ? std::cin.peek() == ':' : HasHexExtension(file.path))) {
            std::string text;
            if (!ReadWhole(file.path, text, error))
                return false;
            if (LooksLikeIntelHex(text.data(), text.size())) {
                if (!LoadHex(text, file, limit, images, lines, error))
                    return false;
                continue;
            }
            // A file named as HEX but holding something else is refused rather than loaded as
            // binary, since its text would otherwise be taken for the image itself.
            error = LooksLikeDataOnlyHex(text.data(), text.size())
                        ? DataOnlyHexRefusal(ImageName(file.path))
                        : ImageName(file.path) + " line 1: it does not start with ':': not Intel HEX (--raw writes "
                                                 "the file as it is); nothing was erased";
            return false;
        }
        LoadedImage loaded;
        if (!LoadImage(config, file.path, raw, loaded, error))
            return false;
        lines.push_back(DescribeImage(file.path, loaded));
        // The FPGA starts from address 0.
        if (forProgram) {
            // HEX files have already gone on to the next file and do not get this check. A refusal
            // ends the whole load; a warning only adds a line after the image's own.
            const FamilyCheck family = CheckFamily(file.path, loaded, file.address == 0, file.address, force);
            if (!family.refusal.empty()) {
                error = family.refusal;
                return false;
            }
            if (!family.warning.empty())
                lines.push_back(family.warning);
        }
        // The bytes are copied because the next file is loaded through the same config and its
        // buffer.
        images.push_back({file.address,
                          std::vector<std::uint8_t>(config.m_imageBuffer, config.m_imageBuffer + loaded.size),
                          file.path});
    }
    return true;
}

} // namespace vetra::cli
