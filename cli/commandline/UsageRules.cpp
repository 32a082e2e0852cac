#include "cli/commandline/UsageRules.h"

namespace vetra::cli {

namespace {

struct Rule
{
    bool (*broken)(const Options& options, const UsageFacts& facts);
    std::string (*message)(const Options& options);
};

bool ReadsTheImage(const Options& o)
{
    return o.command == Command::Program || o.command == Command::Verify || o.command == Command::Update;
}
bool DumpsToStandardOutput(const Options& o) { return o.command == Command::Dump && o.file == "-"; }
bool ManyOrJson(const Options& o) { return o.Several() || o.json; }

const Rule kRules[] = {
    // An image typed at a terminal is no image: "-" is for a pipe or a redirection.
    {[](const Options& o, const UsageFacts& f) { return ReadsTheImage(o) && o.file == "-" && f.standardInputIsTerminal; },
     [](const Options& o) {
         return "standard input is a terminal; pipe the image in (as in 'cat image.bit | vetra-flash " +
                std::string(CommandName(o.command)) + " -') or name its file";
     }},
    {[](const Options& o, const UsageFacts&) { return DumpsToStandardOutput(o) && o.traceFile == "-"; },
     [](const Options&) {
         return std::string("dump - and --trace - would both write to standard output; send the trace to a file");
     }},
    {[](const Options& o, const UsageFacts&) { return o.Several() && o.traceFile == "-"; },
     [](const Options&) { return std::string("--trace - takes one board; name a file for several (one each)"); }},
    {[](const Options& o, const UsageFacts&) { return o.verbose && ManyOrJson(o); },
     [](const Options&) { return std::string("-v takes one board and no --json"); }},
    {[](const Options& o, const UsageFacts&) { return ManyOrJson(o) && !o.RunsOnSeveral(); },
     [](const Options& o) {
         return std::string(o.json ? "--json" : "several boards") +
                ": only program, verify, erase, dump and detect run on several boards or with --json";
     }},
    {[](const Options& o, const UsageFacts&) { return ManyOrJson(o) && DumpsToStandardOutput(o); },
     [](const Options&) {
         return std::string("dump to standard output takes one board and no --json; name a file ({port} in its "
                            "name becomes each board's port)");
     }},
    {[](const Options& o, const UsageFacts& f) { return o.Several() && (o.file == "-" || f.imageFromStandardInput); },
     [](const Options&) { return std::string("standard input is read once; name the image file for several boards"); }},
};

} // namespace

std::optional<std::string> BrokenUsageRule(const Options& options, const UsageFacts& facts)
{
    for (const Rule& rule : kRules) {
        if (rule.broken(options, facts))
            return rule.message(options);
    }
    return std::nullopt;
}

} // namespace vetra::cli
