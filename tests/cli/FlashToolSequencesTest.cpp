// vetra-flash's three command sequences - --compat (the dialog's requests,
// one at a time), --pipeline=1 (the fast sequence, one at a time) and the
// default (the fast sequence with requests in flight) - leave the same flash:
// every command of a script, on every part, started each time in a fresh
// vetra-boardsim from the same old content, and the flash it writes on exit
// compared.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/BoardSimProcess.h"
#include "support/TestParts.h"
#include "ToolFixture.h"

using namespace vetra::test;

namespace {

// The lines but the one the fast sequence adds about the erase units it
// found already right ("4 of 6 sectors already held the image", ...), with
// the time a command took ("in 0.25 s") left out.
std::vector<std::string> WithoutSkipLines(const std::vector<std::string>& lines)
{
    static const std::regex kTook(" in [0-9.]+ s");
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        if (line.find(" already held the image") == std::string::npos &&
            line.find(" erased already") == std::string::npos)
            kept.push_back(std::regex_replace(line, kTook, " in {T}"));
    }
    return kept;
}

// The parts: tests/support/TestParts.h (a range erase rounds out to an erase
// unit; the serial parts have block-protect bits).
using Part = TestPart;

struct Sequence
{
    const char* name;
    std::vector<std::string> options;
};

const Sequence kSequences[] = {
    {"--compat", {"--compat"}},
    {"--pipeline=1", {"--pipeline=1"}},
    {"default", {}},
};

// One command of the script and what it must leave behind.
struct Step
{
    std::string name;
    std::vector<std::string> simOptions;
    std::vector<std::string> command;  // after "-q -p DEVICE"; "@DUMP" is the dump file
    int exitCode;
    // The flash afterwards: bytes [first, end) equal `flash`; [end, tailEnd)
    // are the same with every sequence (the rest of an image's last page:
    // whatever the image buffer holds past the image); every other byte is
    // either as before or 0xFF (erased beyond the image, which the sequences
    // may do differently).
    std::vector<unsigned char> flash;
    std::size_t first, end, tailEnd;
    bool sameOutput;                       // the same output and error lines with every sequence
    std::vector<std::string> lines;        // lines the command prints, in order
    std::vector<unsigned char> dumped;     // dump: what the file holds
    std::vector<std::string> detectAfter;  // lines a detect run after the command prints
    const char* simSummary;                // in the simulator's "stopped: ..." line
};

std::size_t RoundUp(std::size_t value, std::size_t unit)
{
    return (value + unit - 1) / unit * unit;
}

std::vector<unsigned char> Slice(const std::vector<unsigned char>& bytes, std::size_t at, std::size_t size)
{
    return {bytes.begin() + static_cast<std::ptrdiff_t>(at),
            bytes.begin() + static_cast<std::ptrdiff_t>(at + size)};
}

// The script for one part, its files written into files.
std::vector<Step> Script(const Part& part, const std::vector<unsigned char>& old, const TempDir& files)
{
    const std::uint32_t capacity = part.capacity;
    std::vector<Step> steps;

    // A configuration image at 0: padding, the sync word, then data, ending
    // inside a sector and a page.
    std::vector<unsigned char> image = RandomBytes(6000, capacity + 1);
    std::fill(image.begin(), image.begin() + 16, 0xFF);
    const unsigned char sync[] = {0xAA, 0x99, 0x55, 0x66};
    std::copy(std::begin(sync), std::end(sync), image.begin() + 16);
    const std::string imageFile = files.Write("image.bin", image);
    steps.push_back({"program", {}, {"program", imageFile}, 0, image, 0, image.size(),
                     RoundUp(image.size(), part.pageSize), false, {}, {}, {},
                     "1 boots, last boot ok"});

    // A small image across the first sector boundary, pages cut at both ends.
    const std::uint32_t at = 0x10000 - 777;
    const std::vector<unsigned char> small = RandomBytes(3000, capacity + 2);
    std::vector<unsigned char> patched = old;
    std::copy(small.begin(), small.end(), patched.begin() + at);
    steps.push_back({"program --offset", {},
                     {"program", "--offset", std::to_string(at), files.Write("small.bin", small)}, 0,
                     patched, 0, capacity, capacity, true, {}, {}, {}, "0 boots"});

    // A range erase, rounded out to whole erase units.
    const std::uint32_t eraseAt = 0x10123, eraseSize = 5000;
    std::vector<unsigned char> erased = old;
    const std::size_t eraseFirst = eraseAt / part.eraseUnit * part.eraseUnit;
    const std::size_t eraseEnd = RoundUp(eraseAt + eraseSize, part.eraseUnit);
    std::fill(erased.begin() + static_cast<std::ptrdiff_t>(eraseFirst),
              erased.begin() + static_cast<std::ptrdiff_t>(eraseEnd), 0xFF);
    steps.push_back({"erase --offset --size", {},
                     {"erase", "--offset", std::to_string(eraseAt), "--size", std::to_string(eraseSize)},
                     0, erased, 0, capacity, capacity, true, {}, {}, {}, ""});

    steps.push_back({"erase", {}, {"erase"}, 0, std::vector<unsigned char>(capacity, 0xFF), 0, capacity, capacity,
                     true, {}, {}, {}, ""});

    // verify at 0 and at an address: the flash's own bytes match, one byte
    // changed (the last, the first) does not.
    const std::vector<unsigned char> head = Slice(old, 0, 5000);
    std::vector<unsigned char> headChanged = head;
    headChanged.back() ^= 0x01;
    const std::uint32_t verifyAt = capacity - 0x10000 - 300;
    const std::vector<unsigned char> middle = Slice(old, verifyAt, 4000);
    std::vector<unsigned char> middleChanged = middle;
    middleChanged.front() ^= 0x80;
    steps.push_back({"verify", {}, {"verify", files.Write("head.bin", head)}, 0, old, 0, capacity, capacity, true,
                     {}, {}, {}, ""});
    steps.push_back({"verify, last byte differs", {}, {"verify", files.Write("head-changed.bin", headChanged)},
                     1, old, 0, capacity, capacity, true, {}, {}, {}, ""});
    steps.push_back({"verify --offset", {},
                     {"verify", "--offset", std::to_string(verifyAt), files.Write("middle.bin", middle)}, 0,
                     old, 0, capacity, capacity, true, {}, {}, {}, ""});
    steps.push_back({"verify --offset, first byte differs", {},
                     {"verify", "--offset", std::to_string(verifyAt),
                      files.Write("middle-changed.bin", middleChanged)},
                     1, old, 0, capacity, capacity, true, {}, {}, {}, ""});

    // dump across a sector boundary near the end.
    steps.push_back({"dump --offset --size", {},
                     {"dump", "--offset", std::to_string(verifyAt), "--size", "5000", "@DUMP"}, 0, old, 0,
                     capacity, capacity, true, {}, Slice(old, verifyAt, 5000), {}, ""});

    if (part.serial) {
        steps.push_back({"unprotect", {"--block-protect", "3"}, {"unprotect"}, 0, old, 0, capacity, capacity, true,
                         {"Status register: 0x00 (no block protection)",
                          "Block protection cleared: the whole flash can be erased and programmed"},
                         {}, {"Status register: 0x00 (no block protection)"}, ""});
    } else {
        steps.push_back({"unprotect", {}, {"unprotect"}, 0, old, 0, capacity, capacity, true,
                         {"This part has no block-protect bits; there is nothing to clear"}, {}, {}, ""});
    }

    steps.push_back({"detect", {}, {"detect"}, 0, old, 0, capacity, capacity, true, {}, {}, {}, ""});
    return steps;
}

// flash holds `want` at [first, end), anything at [end, tailEnd) and,
// elsewhere, what `before` held or 0xFF.
::testing::AssertionResult FlashIs(const std::vector<unsigned char>& flash, const std::vector<unsigned char>& before,
                                   const std::vector<unsigned char>& want, std::size_t first, std::size_t end,
                                   std::size_t tailEnd)
{
    if (flash.size() != before.size())
        return ::testing::AssertionFailure() << "flash size " << flash.size() << ", wanted " << before.size();
    for (std::size_t i = 0; i < flash.size(); ++i) {
        const bool compared = i >= first && i < end;
        if (i >= end && i < tailEnd)
            continue;
        if (compared ? flash[i] == want[i - first] : (flash[i] == before[i] || flash[i] == 0xFF))
            continue;
        std::ostringstream text;
        text << "byte 0x" << std::hex << i << " is 0x" << int(flash[i]) << ", wanted 0x"
             << int(compared ? want[i - first] : before[i])
             << (compared ? "" : " (or 0xFF: outside the compared bytes)");
        return ::testing::AssertionFailure() << text.str();
    }
    return ::testing::AssertionSuccess();
}

} // namespace

// Each command of the script, on each part, from the same old content, with
// each sequence: the same exit code, the flash as the command must leave it
// (for program at 0 the image; beyond it the sequences erase differently),
// the same output lines, a dump holding the flash's bytes, and after
// unprotect no protection bits left.
TEST(FlashToolSequences, EveryCommandLeavesTheSameFlashWithEverySequence)
{
    for (const Part& part : kTestParts) {
        TempDir files;
        const std::vector<unsigned char> old = RandomBytes(part.capacity, part.capacity / 1024);
        const std::string oldFile = files.Write("old.bin", old);
        for (const Step& step : Script(part, old, files)) {
            std::vector<std::vector<std::string>> outputs;  // output and error lines
            std::vector<std::vector<unsigned char>> flashes;
            for (const Sequence& sequence : kSequences) {
                SCOPED_TRACE(std::string(part.simId) + " " + step.name + " with " + sequence.name);
                BoardSimProcess sim(part.simId, oldFile, step.simOptions);
                const std::string dumpFile = files / "dump.bin";  // the same name in every run's lines
                std::remove(dumpFile.c_str());
                std::vector<std::string> args{"-q"};
                args.insert(args.end(), sequence.options.begin(), sequence.options.end());
                args.insert(args.end(), {"-p", sim.Device()});
                for (const std::string& arg : step.command)
                    args.push_back(arg == "@DUMP" ? dumpFile : arg);
                const ProcessResult run = RunTool(args);
                EXPECT_EQ(run.exitCode, step.exitCode) << run.out << run.err;
                EXPECT_TRUE(HasLinesInOrder(run.out, step.lines));
                if (!step.dumped.empty()) {
                    EXPECT_TRUE(ReadBytes(dumpFile) == step.dumped) << "the dump differs from the flash";
                }
                if (!step.detectAfter.empty()) {
                    std::vector<std::string> detect{"-q"};
                    detect.insert(detect.end(), sequence.options.begin(), sequence.options.end());
                    detect.insert(detect.end(), {"-p", sim.Device(), "detect"});
                    const ProcessResult after = RunTool(detect);
                    EXPECT_EQ(after.exitCode, 0) << after.out << after.err;
                    EXPECT_TRUE(HasLinesInOrder(after.out, step.detectAfter));
                }
                flashes.push_back(sim.Stop());
                EXPECT_TRUE(FlashIs(flashes.back(), old, step.flash, step.first, step.end, step.tailEnd));
                EXPECT_NE(sim.Output().find(step.simSummary), std::string::npos) << sim.Output();
                outputs.push_back(Lines(run.out));
                for (const std::string& line : Lines(run.err))
                    outputs.back().push_back("error: " + line);
            }
            // Each sequence left the bytes the command must leave, so they
            // left the same there; the rest of an image's last page and the
            // lines must be the same too.
            SCOPED_TRACE(std::string(part.simId) + " " + step.name);
            for (std::size_t i = 1; i < outputs.size(); ++i) {
                const std::string which = std::string(kSequences[i].name) + " against " + kSequences[0].name;
                if (step.sameOutput) {
                    EXPECT_EQ(WithoutSkipLines(outputs[i]), WithoutSkipLines(outputs[0])) << which;
                }
                const auto tail = [&](const std::vector<unsigned char>& flash) {
                    return flash.size() < step.tailEnd
                               ? std::vector<unsigned char>()
                               : Slice(flash, step.end, step.tailEnd - step.end);
                };
                EXPECT_TRUE(tail(flashes[i]) == tail(flashes[0])) << which << ": the rest of the last page";
            }
        }
    }
}
