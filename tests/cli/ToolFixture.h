// Shared helpers of the vetra-flash process tests: run the tool, check that
// its output carries no control characters when it is not on a terminal,
// and the test files.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ProcessRunner.h"
#include "support/TestParts.h"

namespace vetra::test {

inline const std::string kKnightrider = std::string(VETRA_TESTDATA_DIR) + "/knightrider.bit";

// Runs vetra-flash (the build's, or program); output not on a terminal must be plain text.
inline ProcessResult RunTool(const std::vector<std::string>& args, const ProcessOptions& options = {},
                             const std::string& program = VETRA_FLASH_EXE)
{
    // What program --offset keeps goes to a folder of the test run's own, never the user's.
    static const TempDir state;
    ProcessOptions withState = options;
    const bool stateGiven = std::any_of(options.setEnv.begin(), options.setEnv.end(),
                                        [](const auto& set) { return set.first == "XDG_STATE_HOME"; });
    if (!stateGiven)
        withState.setEnv.emplace_back("XDG_STATE_HOME", state.Path());
    // Messages in UTF-8 (an em dash before a cause) whatever locale runs the
    // tests, unless the test chooses one.
    const bool localeGiven = std::any_of(options.setEnv.begin(), options.setEnv.end(), [](const auto& set) {
        return set.first == "LC_ALL" || set.first == "LC_CTYPE" || set.first == "LANG";
    });
    if (!localeGiven)
        withState.setEnv.emplace_back("LC_ALL", "C.UTF-8");
    ProcessResult result = RunProcess(program, args, withState);
    EXPECT_EQ(result.startError, "") << "vetra-flash did not start";
    EXPECT_FALSE(result.timedOut) << "vetra-flash did not finish";
    if (!options.stdoutOnPty) {
        EXPECT_EQ(FindControlCharacter(result.out), "") << result.out;
    }
    if (!options.stderrOnPty) {
        EXPECT_EQ(FindControlCharacter(result.err), "") << result.err;
    }
    return result;
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// line is want, where "{T}" in want stands for a time in seconds as
// vetra-flash prints it ("0.25 s", "10.2 s").
inline bool LineMatches(const std::string& line, const std::string& want)
{
    const std::string marker = "{T}";
    const std::size_t at = want.find(marker);
    if (at == std::string::npos)
        return line == want;
    if (line.compare(0, at, want, 0, at) != 0)
        return false;
    std::size_t end = at;
    while (end < line.size() && (std::isdigit(static_cast<unsigned char>(line[end])) || line[end] == '.'))
        ++end;
    if (end == at || line.compare(end, 2, " s") != 0)
        return false;
    return LineMatches(line.substr(end + 2), want.substr(at + marker.size()));
}

// "12,345"
inline std::string Grouped(std::uint64_t count)
{
    std::string digits = std::to_string(count);
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

// vetra-flash's last line after programming the knightrider bitstream at
// address 0 and rebooting the FPGA.
inline const std::string kProgrammedKnightrider = "programmed and verified 340,604 bytes in {T}; FPGA restarted";

// The expected lines appear in the output in this order (other lines may be
// between); "{T}" in an expected line is a time (LineMatches).
inline ::testing::AssertionResult HasLinesInOrder(const std::string& text,
                                                  const std::vector<std::string>& expected)
{
    const std::vector<std::string> lines = Lines(text);
    auto at = lines.begin();
    for (const std::string& want : expected) {
        at = std::find_if(at, lines.end(), [&want](const std::string& line) { return LineMatches(line, want); });
        if (at == lines.end())
            return ::testing::AssertionFailure() << "missing or out of order: \"" << want
                                                 << "\" in:\n" << text;
        ++at;
    }
    return ::testing::AssertionSuccess();
}

inline std::vector<unsigned char> RandomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(generator());
    return bytes;
}

inline std::vector<unsigned char> KnightriderBitstream()
{
    const std::vector<unsigned char> file = ReadBytes(kKnightrider);
    return {file.begin() + kKnightriderHeaderBytes, file.end()};
}

// A design (a bitstream such as KnightriderBitstream()) with its frame data cut
// to 72 KiB, the FDRI word count with it: still a whole image to the simulated
// FPGA, which computes no CRC, spanning two 64 KiB erase units - for runs that
// need an image the FPGA starts from but not the full one's length.
inline std::vector<unsigned char> ShortDesign(std::vector<unsigned char> image)
{
    constexpr std::size_t kFrameWords = 36 * 1024;
    const unsigned char fdri[] = {0x50, 0x60};  // type 2 write to FDRI, then a 32-bit word count
    const auto at = std::search(image.begin(), image.end(), std::begin(fdri), std::end(fdri));
    const std::size_t data = std::size_t(at - image.begin()) + 6;
    const std::size_t words = std::size_t(at[2]) << 24 | std::size_t(at[3]) << 16 | std::size_t(at[4]) << 8 | at[5];
    if (words <= kFrameWords)
        return image;
    for (int i = 0; i < 4; ++i)
        at[2 + i] = static_cast<unsigned char>(kFrameWords >> (24 - 8 * i));
    image.erase(image.begin() + std::ptrdiff_t(data + 2 * kFrameWords), image.begin() + std::ptrdiff_t(data + 2 * words));
    return image;
}

// A .bit file: the LX9 file's preamble, the text fields a to d (each given
// without its terminator) and field e holding bitstream.
inline std::vector<unsigned char> MakeBitFile(const std::string (&texts)[4],
                                              const std::vector<unsigned char>& bitstream)
{
    const std::vector<unsigned char> lx9 = ReadBytes(kKnightrider);
    std::vector<unsigned char> file(lx9.begin(), lx9.begin() + 13);  // preamble and the value 1
    auto append = [&](std::uint32_t value, int bytes) {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
            file.push_back(static_cast<unsigned char>(value >> shift));
    };
    for (int i = 0; i < 4; ++i) {
        file.push_back(static_cast<unsigned char>('a' + i));
        append(static_cast<std::uint32_t>(texts[i].size() + 1), 2);
        file.insert(file.end(), texts[i].begin(), texts[i].end());
        file.push_back(0);
    }
    file.push_back('e');
    append(static_cast<std::uint32_t>(bitstream.size()), 4);
    file.insert(file.end(), bitstream.begin(), bitstream.end());
    return file;
}

inline bool StartsWith(const std::vector<unsigned char>& flash, const std::vector<unsigned char>& image)
{
    return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
}

} // namespace vetra::test
