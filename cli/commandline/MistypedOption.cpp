#include "cli/commandline/MistypedOption.h"

#include <algorithm>
#include <cctype>

#include <CLI/CLI.hpp>

namespace vetra::cli {

namespace {

// The letters one name must change, add or leave out to become the other.
std::size_t EditDistance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "vetra-flash [OPTIONS] COMMAND", or the command's "vetra-flash program [OPTIONS] FILE".
std::string Usage(const CLI::App& app, const CLI::App* command)
{
    if (!command)
        return app.get_name() + " [OPTIONS] COMMAND";
    std::string usage = app.get_name() + " " + command->get_name() + " [OPTIONS]";
    for (const CLI::Option* option : command->get_options([](const CLI::Option* o) { return o->get_positional(); }))
        usage += " " + option->get_name(true);
    return usage;
}

struct Known
{
    std::string name;  // "--json", "-p"
    bool takesValue = false;
    bool valueOptional = false;
};

void AddOptions(const CLI::App& app, std::vector<Known>& known)
{
    for (const CLI::Option* option : app.get_options([](const CLI::Option* o) { return o->nonpositional(); })) {
        const bool value = option->get_expected_max() > 0;
        const bool optional = option->get_expected_min() == 0;
        for (const std::string& s : option->get_snames())
            known.push_back({"-" + s, value, optional});
        for (const std::string& l : option->get_lnames())
            known.push_back({"--" + l, value, optional});
    }
}

const Known* Find(const std::vector<Known>& known, const std::string& name)
{
    for (const Known& k : known) {
        if (k.name == name)
            return &k;
    }
    return nullptr;
}

bool IsNumber(const std::string& word)
{
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

} // namespace

std::string ClosestName(const std::string& word, const std::vector<std::string>& names)
{
    std::string best;
    std::size_t bestDistance = word.size() / 3 + 1;
    for (const std::string& name : names) {
        const std::size_t distance = EditDistance(word, name);
        if (distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

std::optional<UnknownOption> FindUnknownOption(const CLI::App& app, const std::vector<std::string>& args)
{
    std::vector<Known> known;
    AddOptions(app, known);
    const std::vector<const CLI::App*> commands = app.get_subcommands([](const CLI::App*) { return true; });
    const CLI::App* command = nullptr;
    const auto unknown = [&](const std::string& word, const std::string& suggestion) {
        return UnknownOption{word, suggestion, command ? command->get_name() : "", Usage(app, command)};
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--")
            break;
        if (arg.size() < 2 || arg[0] != '-' || IsNumber(arg.substr(1))) {
            if (!command) {
                for (const CLI::App* c : commands) {
                    if (c->get_name() == arg) {
                        command = c;
                        AddOptions(*c, known);
                    }
                }
            }
            continue;
        }
        const bool isLong = arg[1] == '-';
        const std::size_t equals = arg.find('=');
        // A short option may carry its value ("-p/dev/ttyACM0") or others of its kind ("-qv").
        const std::string name = isLong ? arg.substr(0, equals) : arg.substr(0, 2);
        const Known* option = Find(known, name);
        if (!option) {
            std::vector<std::string> names;
            for (const Known& k : known)
                names.push_back(k.name);
            return unknown(name, ClosestName(name, names));
        }
        if (!isLong && !option->takesValue) {
            for (std::size_t c = 2; c < arg.size(); ++c) {
                const Known* next = Find(known, std::string("-") + arg[c]);
                if (!next)
                    return unknown(std::string("-") + arg[c], "");
                if (next->takesValue)
                    break;
            }
            continue;
        }
        const bool valueAttached = isLong ? equals != std::string::npos : arg.size() > 2;
        if (option->takesValue && !valueAttached && i + 1 < args.size()) {
            if (!option->valueOptional || IsNumber(args[i + 1]))
                ++i;
        }
    }
    return std::nullopt;
}

} // namespace vetra::cli
