// vetra-flash on several simulated boards at once (-p ... -p, --all), its
// --json events, and boards named by their USB serial number: each board is
// a vetra-boardsim process on its own pty, linked into a device folder as
// ttyACM<n>; a fake sysfs tree gives the boards USB identities.
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/BoardSimProcess.h"
#include "CleanRunTrace.h"
#include "FakeUsbDevices.h"
#include "ToolFixture.h"

using namespace vetra::test;

namespace {

constexpr const char* kChip = "20:20:15";

// Simulated boards linked as <dev>/ttyACM0, ttyACM1, ...; board i starts
// with the flash content contents[i] (empty: erased) and its extra arguments.
class Boards
{
public:
    explicit Boards(const std::vector<std::vector<unsigned char>>& contents,
                    const std::vector<std::vector<std::string>>& extraArgs = {})
    {
        for (std::size_t i = 0; i < contents.size(); ++i) {
            std::string flashIn;
            if (!contents[i].empty())
                flashIn = files_.Write("flash-in-" + std::to_string(i) + ".bin", contents[i]);
            const std::vector<std::string> extra = i < extraArgs.size() ? extraArgs[i] : std::vector<std::string>{};
            boards_.push_back(std::make_unique<BoardSimProcess>(kChip, flashIn, extra));
            const std::string link = dev_ / ("ttyACM" + std::to_string(i));
            std::filesystem::create_symlink(boards_.back()->Device(), link);
            ports_.push_back(link);
        }
    }

    const std::string& Port(std::size_t i) const { return ports_[i]; }
    std::size_t Size() const { return ports_.size(); }
    const TempDir& Dev() const { return dev_; }
    // -p for every board, then the command's arguments.
    std::vector<std::string> Args(const std::vector<std::string>& command) const
    {
        std::vector<std::string> args;
        for (const std::string& port : ports_)
            args.insert(args.end(), {"-p", port});
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }
    // Stops the boards; their flash content.
    std::vector<std::vector<unsigned char>> Stop()
    {
        std::vector<std::vector<unsigned char>> flash;
        for (auto& board : boards_)
            flash.push_back(board->Stop());
        return flash;
    }
    BoardSimProcess& Board(std::size_t i) { return *boards_[i]; }

private:
    TempDir files_;
    TempDir dev_;
    std::vector<std::unique_ptr<BoardSimProcess>> boards_;
    std::vector<std::string> ports_;
};

// The summary row of port: "<port>  <part>  <result> ...", or "" when there is none.
std::string SummaryRow(const std::string& out, const std::string& port)
{
    for (const std::string& line : Lines(out)) {
        if (line.rfind(port + " ", 0) == 0)
            return line;
    }
    return "";
}

// The summary row has the column value (the columns stand two spaces apart).
bool RowHas(const std::string& row, const std::string& value)
{
    return (row + "  ").find("  " + value + "  ") != std::string::npos;
}

std::vector<unsigned char> Erased(std::size_t n)
{
    return std::vector<unsigned char>(n, 0xFF);
}

} // namespace

// The same command on three boards, each with different flash content: every
// board gets its own result, and what dump writes comes from its own board.
TEST(FlashToolSeveralBoards, RunsTheCommandOnEveryBoardAtOnce)
{
    const std::vector<unsigned char> bitstream = KnightriderBitstream();
    TempDir out;
    struct Case
    {
        const char* what;
        std::vector<std::string> command;  // {out} stands for the output folder
        bool oldContent;                   // boards start with their own random content
        // Checks board i's flash afterwards against the content it started with.
        std::function<void(std::size_t i, const std::string& port, const std::vector<unsigned char>& before,
                           const std::vector<unsigned char>& flash)>
            check;
    };
    const Case cases[] = {
        {"program", {"program", kKnightrider}, false,
         [&](std::size_t, const std::string&, const std::vector<unsigned char>&,
             const std::vector<unsigned char>& flash) { EXPECT_TRUE(StartsWith(flash, bitstream)); }},
        {"erase", {"erase", "--size", "64K"}, true,
         [&](std::size_t, const std::string&, const std::vector<unsigned char>& before,
             const std::vector<unsigned char>& flash) {
             EXPECT_TRUE(StartsWith(flash, Erased(65536)));
             EXPECT_TRUE(std::equal(before.begin() + 65536, before.end(), flash.begin() + 65536));
         }},
        {"dump with {port} in the file name", {"dump", "--size", "32K", out / "flash-{port}.bin"}, true,
         [&](std::size_t, const std::string& port, const std::vector<unsigned char>& before,
             const std::vector<unsigned char>&) {
             const std::string name = std::filesystem::path(port).filename().string();
             EXPECT_EQ(ReadBytes(out / ("flash-" + name + ".bin")),
                       std::vector<unsigned char>(before.begin(), before.begin() + 32768));
         }},
        {"program with a trace per board", {"--trace", out / "{port}.trace", "program", kKnightrider}, false,
         [&](std::size_t, const std::string& port, const std::vector<unsigned char>&,
             const std::vector<unsigned char>& flash) {
             EXPECT_TRUE(StartsWith(flash, bitstream));
             const std::string name = std::filesystem::path(port).filename().string();
             const std::vector<unsigned char> bytes = ReadBytes(out / (name + ".trace"));
             const std::vector<std::string> trace = Lines(std::string(bytes.begin(), bytes.end()));
             EXPECT_GT(trace.size(), 100u) << "header and one line per exchange";
             EXPECT_FALSE(std::filesystem::exists(out / "{port}.trace")) << "no trace of no board";
         }},
        {"dump with the port added to the file name", {"dump", "--size", "32K", out / "image.bin"}, true,
         [&](std::size_t, const std::string& port, const std::vector<unsigned char>& before,
             const std::vector<unsigned char>&) {
             const std::string name = std::filesystem::path(port).filename().string();
             EXPECT_EQ(ReadBytes(out / ("image-" + name + ".bin")),
                       std::vector<unsigned char>(before.begin(), before.begin() + 32768));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<unsigned char>> before;
        for (unsigned i = 0; i < 3; ++i)
            before.push_back(c.oldContent ? RandomBytes(2u << 20, 40 + i) : std::vector<unsigned char>{});
        Boards boards(before);
        const ProcessResult run = RunTool(boards.Args(c.command));
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        const std::vector<std::vector<unsigned char>> flash = boards.Stop();
        for (std::size_t i = 0; i < boards.Size(); ++i) {
            SCOPED_TRACE(boards.Port(i));
            EXPECT_TRUE(RowHas(SummaryRow(run.out, boards.Port(i)), "ok")) << run.out;
            // Every line a board's command wrote carries its port.
            EXPECT_NE(run.out.find(boards.Port(i) + ": Flash: serial flash"), std::string::npos) << run.out;
            c.check(i, boards.Port(i), before[i].empty() ? Erased(2u << 20) : before[i], flash[i]);
        }
    }
}

// What cannot run on several boards stops before any board is opened.
TEST(FlashToolSeveralBoards, RefusesWhatTakesOneBoard)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> command;
        std::string err;
    };
    const Case cases[] = {
        {"reboot", {"reboot"}, "only program, verify, erase, dump and detect run on several boards"},
        {"dump to standard output", {"dump", "-"}, "dump to standard output takes one board"},
        {"the image from standard input", {"program", "-"}, "standard input is read once"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Boards boards(std::vector<std::vector<unsigned char>>(2));
        const ProcessResult run = RunTool(boards.Args(c.command));
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        boards.Stop();
        for (std::size_t i = 0; i < boards.Size(); ++i)
            EXPECT_NE(boards.Board(i).Output().find("stopped: 0 requests served"), std::string::npos);
    }
    // The same board twice, by two names.
    Boards boards(std::vector<std::vector<unsigned char>>(1));
    const std::string sameBoard = boards.Dev() / "../" + std::filesystem::path(boards.Dev().Path()).filename().string() + "/ttyACM0";
    const ProcessResult run = RunTool({"-p", boards.Port(0), "-p", sameBoard, "verify", kKnightrider});
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("are the same board"), std::string::npos) << run.err;
}

namespace {

// The simulator's options for a board whose reply to a page write of
// program reports a failure: the request is found in a clean run of one board.
std::vector<std::string> FailingInItsPageWrites()
{
    static const std::string kFault =
        FaultAt("errflag", FirstPageWrite, CleanRunTrace(kChip, "", {}, [](const std::string& device) {
                    return std::vector<std::string>{"-p", device, "program", kKnightrider};
                }));
    return {"--fault", kFault};
}

} // namespace

// A board that fails does not stop the others; the summary and the exit
// status say so, and its error lines name its port.
TEST(FlashToolSeveralBoards, OneFailingBoardLeavesTheOthersProgrammed)
{
    const std::vector<unsigned char> bitstream = KnightriderBitstream();
    Boards boards({{}, {}, {}}, {{}, FailingInItsPageWrites(), {}});
    const ProcessResult run = RunTool(boards.Args({"program", kKnightrider}));
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const std::vector<std::vector<unsigned char>> flash = boards.Stop();

    const std::string failed = SummaryRow(run.out, boards.Port(1));
    EXPECT_TRUE(RowHas(failed, "failed") && RowHas(failed, "incomplete")) << run.out;
    EXPECT_NE(run.err.find(boards.Port(1) + ": vetra-flash: the board on " + boards.Port(1) +
                           " reported a failure"),
              std::string::npos)
        << run.err;
    for (std::size_t i : {0u, 2u}) {
        EXPECT_TRUE(StartsWith(flash[i], bitstream)) << boards.Port(i);
        const std::string row = SummaryRow(run.out, boards.Port(i));
        EXPECT_TRUE(RowHas(row, "ok") && RowHas(row, "written")) << run.out;
        EXPECT_EQ(run.err.find(boards.Port(i)), std::string::npos) << run.err;
    }
}

// --json: every line of standard output is one JSON object of the schema's
// version; each board has exactly one result, the last line sums them up.
TEST(FlashToolSeveralBoards, JsonLinesParseWithOneResultPerBoard)
{
    struct Case
    {
        const char* what;
        std::vector<std::vector<std::string>> extraArgs;  // one per board
        std::vector<bool> succeeds;
    };
    const Case cases[] = {
        {"one board", {{}}, {true}},
        {"three boards, the second failing (in its page writes)", {{}, FailingInItsPageWrites(), {}},
         {true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Boards boards(std::vector<std::vector<unsigned char>>(c.extraArgs.size()), c.extraArgs);
        std::vector<std::string> args = boards.Args({"--json", "program", kKnightrider});
        const ProcessResult run = RunTool(args);
        const bool all = std::find(c.succeeds.begin(), c.succeeds.end(), false) == c.succeeds.end();
        EXPECT_EQ(run.exitCode, all ? 0 : 1) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        boards.Stop();

        std::map<std::string, std::vector<nlohmann::json>> results;
        std::map<std::string, std::set<std::string>> phases;
        nlohmann::json last;
        for (const std::string& line : Lines(run.out)) {
            nlohmann::json event;
            ASSERT_NO_THROW(event = nlohmann::json::parse(line)) << line;
            ASSERT_TRUE(event.is_object()) << line;
            EXPECT_EQ(event.value("v", 0), 1) << line;
            const std::string kind = event.value("event", "");
            if (kind == "result")
                results[event.at("port")].push_back(event);
            if (kind == "phase")
                phases[event.at("port")].insert(event.value("phase", ""));
            last = event;
        }
        EXPECT_EQ(last.value("event", ""), "summary");
        EXPECT_EQ(last.value("exit", -1), run.exitCode);
        EXPECT_EQ(results.size(), boards.Size());
        for (std::size_t i = 0; i < boards.Size(); ++i) {
            SCOPED_TRACE(boards.Port(i));
            ASSERT_EQ(results[boards.Port(i)].size(), 1u) << run.out;
            const nlohmann::json& result = results[boards.Port(i)].front();
            EXPECT_EQ(result.value("ok", !c.succeeds[i]), c.succeeds[i]) << result;
            EXPECT_EQ(result.value("flash", ""), c.succeeds[i] ? "written" : "incomplete") << result;
            EXPECT_EQ(result.value("part", ""), "serial flash, 16 Mbit") << result;
            if (c.succeeds[i]) {
                EXPECT_EQ(phases[boards.Port(i)], (std::set<std::string>{"erase", "write", "verify"}));
            } else {
                EXPECT_NE(result.value("message", "").find("reported a failure"), std::string::npos);
            }
        }
    }
}

// --json detect, on one board and on several: the part from the chip event,
// the rest of what detect found (page size, the page-buffer layout, the
// status register and what its bits protect) as the fields of a detect
// event; an unknown chip is a failed result that names its identification.
TEST(FlashToolSeveralBoards, DetectAsJsonGivesThePartAndItsProtection)
{
    struct Board
    {
        const char* chip;
        std::vector<std::string> simOptions;
        nlohmann::json chipEvent;    // its fields besides v, event and port; null: no chip event
        nlohmann::json detectEvent;  // the same for the detect event
    };
    const Board all[] = {
        {"20:20:15", {"--block-protect", "7"},
         {{"part", "serial flash, 16 Mbit"}, {"id", "20 20 15"}, {"capacity", 2097152}},
         {{"flash_type", 3}, {"page_size", 256}, {"status_register", 0x1C}, {"protected", true},
          {"protected_first", 0}, {"protected_end", 2097152}}},
        {"20:40:11", {},
         {{"part", "serial flash, 1 Mbit"}, {"id", "20 40 11"}, {"capacity", 131072}},
         {{"flash_type", 1}, {"page_size", 256}, {"status_register", 0}, {"protected", false}}},
        {"1f:26:00", {"--native-pages"},
         {{"part", "page-buffer flash, 16 Mbit"}, {"id", "1F 26 00"}, {"capacity", 2097152}},
         {{"flash_type", 2}, {"page_size", 512}, {"power_of_two_pages", false}}},
        {"12:34:56", {}, nullptr, nullptr},
    };
    TempDir dev;
    std::vector<std::unique_ptr<BoardSimProcess>> sims;
    std::vector<std::string> ports;
    for (const Board& board : all) {
        ports.push_back(dev / ("board-" + std::to_string(ports.size())));
        std::vector<std::string> options = board.simOptions;
        options.insert(options.end(), {"--link", ports.back()});
        sims.push_back(std::make_unique<BoardSimProcess>(board.chip, "", options));
    }
    const auto fields = [](nlohmann::json event) {
        for (const char* key : {"v", "event", "port"})
            event.erase(key);
        return event;
    };
    // One board at a time, then all of them in one run.
    std::vector<std::vector<std::size_t>> runs = {{0}, {1}, {2}, {3}, {0, 1, 2, 3}};
    for (const std::vector<std::size_t>& run : runs) {
        std::vector<std::string> args{"--json"};
        for (std::size_t i : run)
            args.insert(args.end(), {"-p", ports[i]});
        args.push_back("detect");
        SCOPED_TRACE(run.size() == 1 ? all[run.front()].chip : "every board");
        const ProcessResult result = RunTool(args);
        const bool anyUnknown = std::find(run.begin(), run.end(), 3u) != run.end();
        EXPECT_EQ(result.exitCode, anyUnknown ? 1 : 0) << result.out << result.err;
        EXPECT_EQ(result.err, "");
        std::map<std::string, std::map<std::string, std::vector<nlohmann::json>>> events;  // port, event
        for (const std::string& line : Lines(result.out)) {
            nlohmann::json event;
            ASSERT_NO_THROW(event = nlohmann::json::parse(line)) << line;
            EXPECT_EQ(event.value("v", 0), 1) << line;
            events[event.value("port", "")][event.value("event", "")].push_back(event);
        }
        for (std::size_t i : run) {
            SCOPED_TRACE(all[i].chip);
            auto& of = events[ports[i]];
            ASSERT_EQ(of["result"].size(), 1u) << result.out;
            const nlohmann::json& outcome = of["result"].front();
            EXPECT_EQ(outcome.value("flash", ""), "unchanged") << outcome;
            if (all[i].chipEvent.is_null()) {
                EXPECT_FALSE(outcome.value("ok", true)) << outcome;
                EXPECT_NE(outcome.value("message", "").find("identification 12 34 56"), std::string::npos) << outcome;
                EXPECT_TRUE(of["chip"].empty() && of["detect"].empty()) << result.out;
                continue;
            }
            EXPECT_TRUE(outcome.value("ok", false)) << outcome;
            ASSERT_EQ(of["chip"].size(), 1u) << result.out;
            EXPECT_EQ(fields(of["chip"].front()), all[i].chipEvent);
            ASSERT_EQ(of["detect"].size(), 1u) << result.out;
            EXPECT_EQ(fields(of["detect"].front()), all[i].detectEvent);
        }
    }
}

// SIGINT in the middle of a run on three boards stops each of them, and each
// says what its flash holds: old content it claims unchanged is unchanged.
TEST(FlashToolSeveralBoards, InterruptStopsEveryBoardWithItsState)
{
    std::vector<std::vector<unsigned char>> before;
    for (unsigned i = 0; i < 3; ++i)
        before.push_back(RandomBytes(2u << 20, 60 + i));
    // Datasheet erase times: the boards are still busy when the signal comes.
    Boards boards(before, {{"--timing", "real"}, {"--timing", "real"}, {"--timing", "real"}});
    ProcessOptions options;
    options.sendSignal = SIGINT;
    options.sendAfterOutput = "Erasing flash sectors";  // the dialog's line (--dialog-log) as the erase starts
    std::vector<std::string> args = boards.Args({"program", kKnightrider});
    args.insert(args.begin(), "--dialog-log");
    const ProcessResult run = RunTool(args, options);
    EXPECT_TRUE(run.signalSent);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const std::vector<std::vector<unsigned char>> flash = boards.Stop();
    for (std::size_t i = 0; i < boards.Size(); ++i) {
        SCOPED_TRACE(boards.Port(i));
        const std::string row = SummaryRow(run.out, boards.Port(i));
        EXPECT_TRUE(RowHas(row, "stopped")) << run.out;
        std::string cause;
        for (const std::string& line : Lines(run.err)) {
            if (line.rfind(boards.Port(i) + ": vetra-flash: ", 0) == 0)
                cause = line;
        }
        EXPECT_NE(cause.find("interrupted by SIGINT"), std::string::npos) << run.err;
        // A board that says its flash is unchanged has it so; once an erase
        // was sent, what the chip holds is no longer known, and it is said.
        if (RowHas(row, "unchanged")) {
            EXPECT_EQ(flash[i], before[i]);
            EXPECT_NE(cause.find("the flash is unchanged"), std::string::npos) << cause;
        } else {
            EXPECT_TRUE(RowHas(row, "incomplete")) << run.out;
            EXPECT_NE(cause.find("erase started"), std::string::npos) << cause;
        }
    }
}

// On a terminal each board has one line, redrawn in place, and the summary follows.
TEST(FlashToolSeveralBoards, TerminalShowsOneLinePerBoard)
{
    Boards boards({{}, {}, {}});
    ProcessOptions options;
    options.stdoutOnPty = true;
    options.setEnv = {{"TERM", "xterm"}};
    const ProcessResult run = RunTool(boards.Args({"program", kKnightrider}), options);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    boards.Stop();
    // The first board's line is three up from the cursor, the last one's one up.
    EXPECT_NE(run.out.find("\x1b[3A\r" + boards.Port(0) + "  "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\x1b[1A\r" + boards.Port(2) + "  "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(boards.Port(1) + "  ok in "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(boards.Port(1) + ": "), std::string::npos) << "no prefixed lines";
    EXPECT_NE(run.out.find("Port"), std::string::npos);
    EXPECT_TRUE(!SummaryRow(run.out, boards.Port(2)).empty()) << run.out;
}

namespace {

// What a terminal shows of the board block: each row as drawn in place (the
// text between "ESC [ n A CR" and "ESC [ K"), and the lines printed after it.
struct TerminalScreen
{
    std::vector<std::string> rows;
    std::vector<std::string> after;  // the summary table's lines
};

TerminalScreen ReadScreen(const std::string& out)
{
    TerminalScreen screen;
    static const std::regex kRow("\x1b\\[[0-9]+A\r([^\x1b]*)\x1b\\[K");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), kRow); it != std::sregex_iterator(); ++it)
        screen.rows.push_back((*it)[1]);
    const std::size_t table = out.find("\nPort");
    if (table != std::string::npos) {
        for (std::string line : Lines(out.substr(table + 1))) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            screen.after.push_back(line);
        }
    }
    return screen;
}

// Characters of UTF-8 text: the columns it takes.
std::size_t Width(const std::string& text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// text shortened between words: all of whole, or a start of it that ends
// where a word ends, followed by "...".
bool ShortenedBetweenWords(const std::string& text, const std::string& whole)
{
    if (text == whole)
        return true;
    const std::string dots = "...";
    if (text.size() < dots.size() || text.compare(text.size() - dots.size(), dots.size(), dots) != 0)
        return false;
    const std::string head = text.substr(0, text.size() - dots.size());
    return whole.compare(0, head.size(), head) == 0 && head.size() < whole.size() &&
           std::string(" ,;").find(whole[head.size()]) != std::string::npos;
}

} // namespace

// Three boards, one failing, on terminals of 80 and 60 columns: no row and no
// line of the table is wider than the terminal, a bar row drops figures
// rather than cut one, the failed board's row is shortened between words, and
// the table keeps its cells whole and wraps the cause, every word of it there.
TEST(FlashToolSeveralBoards, LinesAndTableFitTheTerminal)
{
    // A bar row: the port, the phase, the bar, the percentage, then whole figures.
    static const std::regex kBarRow(
        "\\S+ +(read|erase|write|verify) +\\[[#-]+\\] +[0-9]+%"
        "(  [0-9.]+ (B|KiB|MiB) / [0-9.]+ (B|KiB|MiB))?(  [0-9.]+ (B|KiB|MiB)/s)?(  (ETA|in) [0-9]+:[0-9]{2}|  stopped)?");
    for (const unsigned short columns : {80, 60}) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        Boards boards({{}, {}, {}}, {{}, FailingInItsPageWrites(), {}});
        ProcessOptions options;
        options.stdoutOnPty = true;
        options.ptyColumns = columns;
        options.setEnv = {{"TERM", "xterm"}, {"COLUMNS", "200"}};  // the terminal's own width counts
        const ProcessResult run = RunTool(boards.Args({"program", kKnightrider}), options);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        boards.Stop();
        const TerminalScreen screen = ReadScreen(run.out);
        ASSERT_FALSE(screen.rows.empty()) << run.out;
        ASSERT_FALSE(screen.after.empty()) << run.out;

        std::size_t bars = 0;
        for (const std::string& row : screen.rows) {
            EXPECT_LT(Width(row), columns) << row;
            if (row.find(" [") != std::string::npos && row.find('%') != std::string::npos) {
                ++bars;
                EXPECT_TRUE(std::regex_match(row, kBarRow)) << row;
            }
        }
        EXPECT_GT(bars, 0u) << run.out;
        for (const std::string& line : screen.after)
            EXPECT_LT(Width(line), columns) << line;

        // The failed board's summary row, then its cause's lines (in a column
        // of their own or indented below the row) up to the next board's row.
        const auto failedAt = std::find_if(screen.after.begin(), screen.after.end(), [&](const std::string& line) {
            return line.rfind(boards.Port(1) + " ", 0) == 0;
        });
        ASSERT_NE(failedAt, screen.after.end()) << run.out;
        EXPECT_TRUE(RowHas(*failedAt, "failed") && RowHas(*failedAt, "incomplete")) << *failedAt;
        std::string cause;
        for (auto line = failedAt; line != screen.after.end(); ++line) {
            if (line != failedAt && line->rfind(boards.Port(2) + " ", 0) == 0)
                break;
            std::string text = *line;
            if (line == failedAt) {
                const std::size_t at = text.find("incomplete");
                text = text.substr(at + std::string("incomplete").size());
            }
            const std::size_t start = text.find_first_not_of(' ');
            if (start != std::string::npos)
                cause += (cause.empty() ? "" : " ") + text.substr(start);
        }
        EXPECT_EQ(cause.rfind("the board on " + boards.Port(1) + " reported a failure while writing page at 0x", 0), 0u)
            << cause;
        EXPECT_NE(cause.find("must be programmed again"), std::string::npos) << cause;

        // Its last drawn row: the outcome, then as much of the cause as fits.
        std::string finished;
        for (const std::string& row : screen.rows) {
            if (row.rfind(boards.Port(1) + "  failed in ", 0) == 0)
                finished = row;
        }
        ASSERT_FALSE(finished.empty()) << run.out;
        const std::size_t colon = finished.find(": ");
        ASSERT_NE(colon, std::string::npos) << finished;
        EXPECT_TRUE(ShortenedBetweenWords(finished.substr(colon + 2), cause)) << finished << "\n" << cause;
    }
}

// Boards by their USB identity: 'ports' shows it, -p usb:SERIAL (or the
// start of the serial number) finds the board whatever its device, --all
// takes every USB serial device. Only the boards chosen see a request.
TEST(FlashToolSeveralBoards, BoardsByUsbSerialNumber)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::string out;  // expected in stdout; {dev} stands for the device folder
        std::string err;  // expected in stderr
        std::vector<bool> used;
    };
    const Case cases[] = {
        {"ports", {"ports"}, 0, "USB serial devices:\n  {dev}/ttyACM0  1209:0001 serial VB-0010 (Vetra board)\n",
         "", {false, false, false}},
        {"ports --json", {"--json", "ports"}, 0,
         R"({"v":1,"event":"port","device":"{dev}/ttyACM2","usb":{"vendor":"1209","product":"0001",)"
         R"("serial":"VB-0021","description":"Vetra board"}})" "\n" R"({"v":1,"event":"summary","ok":true,"exit":0,"ports":3})",
         "", {false, false, false}},
        {"a whole serial number", {"-p", "usb:VB-0020", "detect"}, 0, "Part: ", "", {false, true, false}},
        {"the start of one", {"-p", "usb:VB-001", "detect"}, 0, "Part: ", "", {true, false, false}},
        {"the start of several", {"-p", "usb:VB-002", "detect"}, 2, "",
         "several USB serial devices have a serial number starting with VB-002: {dev}/ttyACM1 {dev}/ttyACM2",
         {false, false, false}},
        {"no such serial number", {"-p", "usb:XY", "detect"}, 1, "",
         "no USB serial device has the serial number XY", {false, false, false}},
        {"two boards by serial number, --json",
         {"-p", "usb:VB-0010", "-p", "usb:VB-0021", "--json", "erase", "--size", "4K"}, 0,
         R"({"v":1,"event":"board","port":"usb:VB-0021","device":"{dev}/ttyACM2",)"
         R"("usb":{"vendor":"1209","product":"0001","serial":"VB-0021"}})",
         "", {true, false, true}},
        {"--all", {"--all", "erase", "--size", "4K"}, 0,
         "{dev}/ttyACM1: board at {dev}/ttyACM1, USB 1209:0001 serial VB-0020 (Vetra board)", "",
         {true, true, true}},
    };
    const char* serials[] = {"VB-0010", "VB-0020", "VB-0021"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Boards boards({{}, {}, {}});
        const std::string dev = boards.Dev().Path();
        const auto expand = [&](std::string text) {
            for (std::size_t at = text.find("{dev}"); at != std::string::npos; at = text.find("{dev}", at))
                text.replace(at, 5, dev);
            return text;
        };
        TempDir sys;
        for (std::size_t i = 0; i < boards.Size(); ++i)
            AddFakeTty(sys.Path(), {"ttyACM" + std::to_string(i), "1209", "0001", serials[i], "Vetra", "board"});
        ProcessOptions options;
        options.setEnv = {{"VETRA_DEVICES", dev}, {"VETRA_SYSFS", sys.Path()}};
        options.unsetEnv = {"VETRA_PORTS"};
        const ProcessResult run = RunTool(c.args, options);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_NE(run.out.find(expand(c.out)), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(expand(c.err)), std::string::npos) << run.err;
        boards.Stop();
        for (std::size_t i = 0; i < boards.Size(); ++i) {
            const bool idle = boards.Board(i).Output().find("stopped: 0 requests served") != std::string::npos;
            EXPECT_EQ(!idle, c.used[i]) << boards.Port(i) << ": " << boards.Board(i).Output();
        }
    }
}
