// A reply spoiled in each phase of each vetra-flash command, with --compat
// and with the default (requests in flight), on a serial and a page-buffer
// part over old content. The request to spoil is found in the simulated
// board's trace of a clean run of the same command: the flash command a
// request belongs to is known by the opcode that follows a select.
//
// What every run must end with:
// - a reply reporting a failure (errflag): exit 1 and a message that names
//   the step and calls it a failure the board reported; it is never redone;
// - a reply missing, malformed or cut short (silent, badmark, short): with --compat exit 1,
//   the step named and the reply called missing or malformed;
//   by default the run falls back to one request at a time, says so once and
//   keeps the command's promise (exit 0);
// - whatever the outcome, the flash outside what the command touches keeps
//   its old content, and on success the command's promise holds.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/BoardSimProcess.h"
#include "support/SimTrace.h"
#include "CleanRunTrace.h"
#include "ToolFixture.h"

using namespace vetra::test;

namespace {

const std::string kFellBack = "a reply went missing with requests in flight; continuing one request at a time";

struct Part
{
    const char* chip;
    bool serial;
    std::uint32_t capacity;
    std::uint32_t eraseUnit;  // what a range erase rounds out to
    std::uint32_t writeUnit;  // what program --offset rewrites with --compat: a sector or a page
    std::uint32_t fastWriteUnit;  // and by default: an erase unit
    std::uint8_t eraseOp;     // the range erase's opcode
    std::uint8_t pageOp;      // the opcode that starts a page write
    std::uint8_t statusOp;
    const char* eraseStep;    // the range erase's step, as a message names it
};

const Part kParts[] = {
    {"20:20:15", true, 2048 * 1024, 64 * 1024, 64 * 1024, 64 * 1024, 0xD8, 0x02, 0x05, "erasing sector at 0x010000"},
    {"1f:26:00", false, 2048 * 1024, 4 * 1024, 512, 4 * 1024, 0x50, 0x84, 0xD7, "erasing block at 0x01F000"},
};

using Commands = FlashCommandList;
using Located = std::optional<std::size_t>;

Located FirstRead(const Commands& c, std::optional<std::size_t> i) { return NthRead(c, i, 0); }

// The first status read of the wait after the first command with opcode op.
Located WaitAfter(const Commands& c, const Part& part, std::uint8_t op)
{
    const auto command = FirstWith(c, op);
    return command ? FirstRead(c, FirstWith(c, part.statusOp, *command + 1)) : std::nullopt;
}

struct Phase
{
    const char* name;
    std::function<Located(const Commands&, const Part&)> locate;
    // What the message names, by part; nullptr where the phase does not
    // exist on that kind of part.
    const char* serialStep;
    const char* pageBufferStep;
    // Where the default sequence names another step on a page-buffer part
    // (it rewrites whole blocks), or nullptr for the same.
    const char* pageBufferFastStep = nullptr;
};

enum class Kind { Erase, ProgramOffset, Verify, Dump, Unprotect, Detect };

struct CommandCase
{
    const char* name;
    Kind kind;
    bool serialOnly;
    std::vector<std::string> simOptions;
    std::vector<Phase> phases;
};

constexpr std::uint32_t kEraseAt = 0x1F123, kEraseSize = 5000;  // two erase units on either part
constexpr std::uint32_t kImageAt = 0x10F80, kImageSize = 700;  // inside a sector, across pages
constexpr std::uint32_t kDumpAt = 0x1F000, kDumpSize = 5000;

std::vector<CommandCase> CommandCases()
{
    const Phase identification{"identification",
                               [](const Commands& c, const Part&) { return FirstRead(c, FirstWith(c, 0x9F)); },
                               "while reading the flash identification", "while reading the flash identification"};
    return {
        {"erase --offset --size", Kind::Erase, false, {},
         {{"erase command",
           [](const Commands& c, const Part& p) -> Located {
               const auto i = FirstWith(c, p.eraseOp);
               return i ? Located(c[*i].first) : std::nullopt;
           },
           "while erasing", "while erasing"},
          {"erase wait", [](const Commands& c, const Part& p) { return WaitAfter(c, p, p.eraseOp); },
           "while erasing", "while erasing"}}},
        {"program --offset", Kind::ProgramOffset, false, {},
         {{"read around the image",
           [](const Commands& c, const Part&) { return MiddleRead(c, FirstWith(c, 0x03)); }, "while reading",
           "while reading"},
          {"erase",
           [](const Commands& c, const Part&) -> Located {
               const auto i = FirstWith(c, 0xD8);
               return i ? Located(c[*i].first) : std::nullopt;
           },
           "while erasing sector at 0x010000", nullptr},
          {"page write",
           [](const Commands& c, const Part& p) -> Located {
               const auto i = FirstWith(c, p.pageOp);
               if (!i || c[*i].writes.empty())
                   return std::nullopt;
               return c[*i].writes[c[*i].writes.size() / 2];
           },
           "while writing page at 0x010000", "while writing page at 0x010E00", "while writing page at 0x010000"},
          {"read-back verify", [](const Commands& c, const Part&) { return MiddleRead(c, LastWith(c, 0x03)); },
           "while verifying at 0x", "while verifying at 0x"}}},
        {"verify --offset", Kind::Verify, false, {},
         {{"read piece", [](const Commands& c, const Part&) { return MiddleRead(c, LastWith(c, 0x03)); },
           "while verifying at 0x", "while verifying at 0x"}}},
        {"dump --offset --size", Kind::Dump, false, {},
         {{"read piece", [](const Commands& c, const Part&) { return MiddleRead(c, LastWith(c, 0x03)); },
           "while reading the flash at 0x", "while reading the flash at 0x"}}},
        {"unprotect", Kind::Unprotect, true, {"--block-protect", "3"},
         {{"write status",
           [](const Commands& c, const Part&) -> Located {
               const auto i = FirstWith(c, 0x01);
               return i ? Located(c[*i].first) : std::nullopt;
           },
           "while writing the status register", nullptr},
          {"write status wait", [](const Commands& c, const Part& p) { return WaitAfter(c, p, 0x01); },
           "while writing the status register", nullptr},
          {"status read-back",
           [](const Commands& c, const Part& p) -> Located {
               // The last status command, after the wait's.
               const auto write = FirstWith(c, 0x01);
               const auto wait = write ? FirstWith(c, p.statusOp, *write + 1) : std::nullopt;
               const auto last = LastWith(c, p.statusOp);
               if (!wait || !last || *last == *wait)
                   return std::nullopt;
               return FirstRead(c, last);
           },
           "while reading the status register", nullptr}}},
        {"detect", Kind::Detect, false, {}, {identification}},
    };
}

struct Sequence
{
    const char* name;
    std::vector<std::string> options;
    bool inFlight;
};

const Sequence kSequences[] = {
    {"--compat", {"--compat"}, false},
    {"default", {}, true},
};

std::size_t RoundDown(std::size_t value, std::size_t unit) { return value / unit * unit; }
std::size_t RoundUp(std::size_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// flash holds `old` outside [first, end); inside, `inside` says what each byte may be.
::testing::AssertionResult FlashKeeps(const std::vector<unsigned char>& flash, const std::vector<unsigned char>& old,
                                      std::size_t first, std::size_t end,
                                      const std::function<bool(std::size_t, unsigned char)>& inside)
{
    if (flash.size() != old.size())
        return ::testing::AssertionFailure() << "flash size " << flash.size() << ", wanted " << old.size();
    for (std::size_t i = 0; i < flash.size(); ++i) {
        const bool within = i >= first && i < end;
        if (within ? inside(i, flash[i]) : flash[i] == old[i])
            continue;
        std::ostringstream text;
        text << "byte 0x" << std::hex << i << " is 0x" << int(flash[i]) << " (old 0x" << int(old[i]) << ", "
             << (within ? "inside" : "outside") << " 0x" << first << "-0x" << end << ")";
        return ::testing::AssertionFailure() << text.str();
    }
    return ::testing::AssertionSuccess();
}

// The spoiled replies and how a failure they end in is told.
struct FaultKind
{
    const char* name;
    bool refused;       // the board reported a failure: never redone
    const char* cause;  // what the message calls it
    // With requests in flight the next reply's bytes run into this one's
    // place: it may read as a failure the board reported (never redone) or
    // as malformed (redone), but never as a success.
    bool runsIntoNext = false;
};

const FaultKind kFaultKinds[] = {
    {"errflag", true, "reported a failure while "},
    {"silent", false, "no reply from the board on "},
    {"badmark", false, "a malformed reply from the board on "},
    // Cut short: a status byte or data whose missing bytes would read as
    // zeros ("ready", data of zeros) is refused like any malformed reply.
    {"short", false, "a malformed reply from the board on ", true},
};

class FlashToolCommandFaults : public ::testing::TestWithParam<CommandCase>
{
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

struct Files
{
    TempDir dir;
    std::string old, image, dump;
};

// vetra-flash's arguments for the command, after "-q SEQUENCE -p DEVICE".
std::vector<std::string> CommandArgs(Kind kind, const Files& files)
{
    switch (kind) {
    case Kind::Erase:
        return {"erase", "--offset", std::to_string(kEraseAt), "--size", std::to_string(kEraseSize)};
    case Kind::ProgramOffset: return {"program", "--offset", std::to_string(kImageAt), files.image};
    case Kind::Verify: return {"verify", "--offset", std::to_string(kImageAt), files.image};
    case Kind::Dump:
        return {"dump", "--offset", std::to_string(kDumpAt), "--size", std::to_string(kDumpSize), files.dump};
    case Kind::Unprotect: return {"unprotect"};
    case Kind::Detect: return {"detect"};
    }
    return {};
}

struct Outcome
{
    ProcessResult run;
    std::vector<unsigned char> flash;
    bool detectedAfter = false;
    std::string afterDetect;  // unprotect: what a detect run afterwards prints
};

Outcome RunCommand(const Part& part, const CommandCase& command, const Sequence& sequence, const Files& files,
            const std::vector<std::string>& extraSimOptions, bool detectAfter)
{
    std::vector<std::string> simOptions = command.simOptions;
    simOptions.insert(simOptions.end(), extraSimOptions.begin(), extraSimOptions.end());
    BoardSimProcess sim(part.chip, files.old, simOptions);
    std::filesystem::remove(files.dump);
    std::vector<std::string> args{"-q"};
    args.insert(args.end(), sequence.options.begin(), sequence.options.end());
    args.insert(args.end(), {"-p", sim.Device()});
    const std::vector<std::string> commandArgs = CommandArgs(command.kind, files);
    args.insert(args.end(), commandArgs.begin(), commandArgs.end());
    Outcome outcome;
    outcome.run = RunTool(args);
    outcome.detectedAfter = detectAfter && command.kind == Kind::Unprotect && outcome.run.exitCode == 0;
    if (outcome.detectedAfter)
        outcome.afterDetect = RunTool({"-q", "--compat", "-p", sim.Device(), "detect"}).out;
    outcome.flash = sim.Stop();
    return outcome;
}

// The flash and the files as the command promises after a success, or as
// any run must leave them after a failure.
void CheckFlash(const Part& part, Kind kind, const Outcome& outcome, const std::vector<unsigned char>& old,
                const std::vector<unsigned char>& image, const Files& files, bool fast)
{
    const std::uint32_t writeUnit = fast ? part.fastWriteUnit : part.writeUnit;
    const bool ok = outcome.run.exitCode == 0;
    const auto any = [](std::size_t, unsigned char) { return true; };
    switch (kind) {
    case Kind::Erase: {
        const std::size_t first = RoundDown(kEraseAt, part.eraseUnit);
        const std::size_t end = RoundUp(kEraseAt + kEraseSize, part.eraseUnit);
        // Erasing writes nothing but 0xFF; on success all of the range is.
        EXPECT_TRUE(FlashKeeps(outcome.flash, old, first, end, [&](std::size_t i, unsigned char b) {
            return b == 0xFF || (!ok && b == old[i]);
        }));
        break;
    }
    case Kind::ProgramOffset:
        if (ok) {
            EXPECT_TRUE(FlashKeeps(outcome.flash, old, kImageAt, kImageAt + kImageSize,
                                   [&](std::size_t i, unsigned char b) { return b == image[i - kImageAt]; }));
        } else {
            EXPECT_TRUE(FlashKeeps(outcome.flash, old, RoundDown(kImageAt, writeUnit),
                                   RoundUp(kImageAt + kImageSize, writeUnit), any));
        }
        break;
    case Kind::Dump:
        if (ok) {
            const std::vector<unsigned char> want(old.begin() + kDumpAt, old.begin() + kDumpAt + kDumpSize);
            EXPECT_TRUE(ReadBytes(files.dump) == want) << "the dump differs from the flash";
        } else {
            EXPECT_FALSE(std::filesystem::exists(files.dump)) << "a failed dump left " << files.dump;
            const std::filesystem::path folder = std::filesystem::path(files.dump).parent_path();
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                EXPECT_NE(entry.path().extension(), ".tmp") << "a failed dump left " << entry.path();
        }
        [[fallthrough]];
    case Kind::Verify:
    case Kind::Unprotect:
    case Kind::Detect: EXPECT_TRUE(FlashKeeps(outcome.flash, old, 0, 0, any)); break;
    }
    if (ok && kind == Kind::Unprotect) {
        EXPECT_TRUE(HasLinesInOrder(outcome.run.out, {"Status register: 0x00 (no block protection)",
                                                      "Block protection cleared: the whole flash can be "
                                                      "erased and programmed"}));
        if (outcome.detectedAfter) {
            EXPECT_TRUE(HasLinesInOrder(outcome.afterDetect, {"Status register: 0x00 (no block protection)"}));
        }
    }
    if (ok && kind == Kind::Detect) {
        const std::string id = part.serial ? "20 20 15" : "1F 26 00";
        EXPECT_NE(outcome.run.out.find("Identification: " + id), std::string::npos) << outcome.run.out;
    }
}

} // namespace

// Each phase of the command, on each part it applies to, with each sequence
// and each kind of spoiled reply.
TEST_P(FlashToolCommandFaults, EachPhaseFailsNamingItsStepOrIsRedoneKeepingTheFlash)
{
    const CommandCase& command = GetParam();
    for (const Part& part : kParts) {
        if (command.serialOnly && !part.serial)
            continue;
        Files files;
        const std::vector<unsigned char> old = RandomBytes(part.capacity, 77);
        files.old = files.dir.Write("old.bin", old);
        const std::vector<unsigned char> image =
            command.kind == Kind::Verify
                ? std::vector<unsigned char>(old.begin() + kImageAt, old.begin() + kImageAt + kImageSize)
                : RandomBytes(kImageSize, 78);
        files.image = files.dir.Write("image.bin", image);
        files.dump = files.dir / "dump.bin";

        for (const Sequence& sequence : kSequences) {
            const std::string where = std::string(part.chip) + " " + command.name + " with " + sequence.name;
            SCOPED_TRACE(where);
            const std::string trace = files.dir / "clean.trace";
            const Outcome clean = RunCommand(part, command, sequence, files, {"--trace", trace}, false);
            ASSERT_EQ(clean.run.exitCode, 0) << clean.run.out << clean.run.err;
            CheckFlash(part, command.kind, clean, old, image, files, sequence.inFlight);
            const Commands commands = FlashCommands(trace);

            for (const Phase& phase : command.phases) {
                const char* step = part.serial ? phase.serialStep
                                   : sequence.inFlight && phase.pageBufferFastStep ? phase.pageBufferFastStep
                                                                                   : phase.pageBufferStep;
                if (step == nullptr)
                    continue;
                const Located request = phase.locate(commands, part);
                ASSERT_TRUE(request.has_value()) << phase.name << " not found in " << trace;
                for (const FaultKind& kind : kFaultKinds) {
                    const std::string fault = std::string(kind.name) + "@" + std::to_string(*request);
                    SCOPED_TRACE(std::string(phase.name) + ", " + fault);
                    const Outcome outcome = RunCommand(part, command, sequence, files, {"--fault", fault}, true);
                    const ProcessResult& run = outcome.run;
                    const bool either = sequence.inFlight && kind.runsIntoNext;
                    const bool redone = sequence.inFlight && !kind.refused && (!either || run.exitCode == 0);
                    if (redone) {
                        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
                        EXPECT_EQ(Count(run.out + run.err, kFellBack), 1u) << run.out << run.err;
                        EXPECT_EQ(run.err.find("vetra-flash: "), std::string::npos) << run.err;
                    } else {
                        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
                        EXPECT_EQ(run.err.rfind("vetra-flash: ", 0), 0u) << run.err;
                        EXPECT_NE(run.err.find(step), std::string::npos) << "the step \"" << step << "\" in:\n"
                                                                          << run.err;
                        const char* cause = either ? "the board on " : kind.cause;
                        EXPECT_NE(run.err.find(cause), std::string::npos)
                            << "the kind of failure, \"" << cause << "\", in:\n" << run.err;
                        EXPECT_EQ(Count(run.out + run.err, kFellBack), 0u) << run.out << run.err;
                    }
                    CheckFlash(part, command.kind, outcome, old, image, files, sequence.inFlight);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, FlashToolCommandFaults, ::testing::ValuesIn(CommandCases()),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                             std::string name;
                             for (const char ch : std::string(info.param.name)) {
                                 if (std::isalnum(static_cast<unsigned char>(ch)))
                                     name += ch;
                             }
                             return name;
                         });

// A failure in the last pages of a write, reported while requests are in
// flight: the write phase counts only the pages the board confirmed, so it
// ends stopped short of its end, never "done" nor at 100%.
TEST(FlashToolCommandFaults, AWriteThatFailsAtItsLastPageIsNeverDone)
{
    const auto args = [](const std::string& device) {
        return std::vector<std::string>{"-p", device, "program", kKnightrider};
    };
    const std::string fault = FaultAt(
        "errflag",
        [](const std::vector<TracedRequest>& trace) {
            const FlashCommandList c = FlashCommands(trace);
            return MiddleWrite(c, LastWith(c, 0x02));
        },
        CleanRunTrace("20:20:15", "", {}, args));
    BoardSimProcess sim("20:20:15", "", {"--fault", fault});
    const ProcessResult run = RunTool(args(sim.Device()));
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("reported a failure while writing page at"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("write: done"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("write: stopped at "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("write: stopped at 100%"), std::string::npos) << run.out;
}
