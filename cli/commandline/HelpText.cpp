#include "cli/commandline/HelpText.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/output/TextWidth.h"

namespace vetra::cli {

namespace {

constexpr std::size_t kDefaultColumns = 80;
constexpr std::size_t kIndent = 2;
constexpr std::size_t kWidestName = 24;  // a longer name puts its description on the next line
constexpr std::size_t kNarrowestText = 20;
// Descriptions start at this column at the least (where the manual page's
// script looks for their continuation lines).
constexpr std::size_t kTextColumn = 22;

// "-p,--port PORT", "--pipeline[=N]", "FILE".
std::string EntryName(const CLI::Option* option)
{
    if (option->get_positional())
        return option->get_name(true);
    std::string name;
    for (const std::string& s : option->get_snames())
        name += (name.empty() ? "-" : ",-") + s;
    for (const std::string& l : option->get_lnames())
        name += (name.empty() ? "--" : ",--") + l;
    if (option->get_expected_max() > 0) {
        // The value's name alone, without what a check adds to it (":INT in [1 - 64]").
        const std::string typeName = option->get_type_name();
        const std::string value = typeName.substr(0, typeName.find(':'));
        name += option->get_expected_min() == 0 ? "[=" + value + "]" : " " + value;
    }
    return name;
}

class HelpFormatter : public CLI::FormatterBase
{
public:
    explicit HelpFormatter(std::function<int()> columns) : columns_(std::move(columns)) {}

    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode) const override
    {
        const int asked = columns_ ? columns_() : 0;
        // The last column stays free: a line that fills it wraps on some terminals.
        const std::size_t width = (asked > 0 ? static_cast<std::size_t>(asked) : kDefaultColumns) - 1;
        std::ostringstream out;
        Paragraph(out, app->get_description(), width, 0);
        Paragraph(out, Usage(app, name), width, 0);

        const auto entries = [](std::vector<const CLI::Option*> options) {
            std::vector<std::pair<std::string, std::string>> list;
            for (const CLI::Option* option : options)
                list.emplace_back(EntryName(option), option->get_description());
            return list;
        };
        Section(out, "Arguments:", entries(app->get_options([](const CLI::Option* o) { return o->get_positional(); })),
                width);
        Section(out, "Options:",
                entries(app->get_options([](const CLI::Option* o) { return o->nonpositional(); })), width);
        std::vector<std::pair<std::string, std::string>> commands;
        for (const CLI::App* command : app->get_subcommands([](const CLI::App*) { return true; }))
            commands.emplace_back(command->get_name(), command->get_description());
        Section(out, "Subcommands:", commands, width);
        if (!app->get_footer().empty()) {
            out << '\n';
            Paragraph(out, app->get_footer(), width, 0);
        }
        return out.str();
    }

private:
    static std::string Usage(const CLI::App* app, const std::string& name)
    {
        std::string usage = "Usage: " + name;
        if (const CLI::App* parent = app->get_parent())
            usage = "Usage: " + parent->get_name() + " " + app->get_name();
        usage += " [OPTIONS]";
        for (const CLI::Option* option : app->get_options([](const CLI::Option* o) { return o->get_positional(); }))
            usage += " " + option->get_name(true);
        if (!app->get_subcommands([](const CLI::App*) { return true; }).empty())
            usage += " COMMAND";
        return usage;
    }

    static void Paragraph(std::ostream& out, const std::string& text, std::size_t width, std::size_t indent)
    {
        for (const std::string& line : WrapWords(text, width > indent + kNarrowestText ? width - indent : kNarrowestText))
            out << std::string(indent, ' ') << line << '\n';
    }

    static void Section(std::ostream& out, const char* heading,
                        const std::vector<std::pair<std::string, std::string>>& entries, std::size_t width)
    {
        if (entries.empty())
            return;
        std::size_t nameWidth = 0;
        for (const auto& entry : entries) {
            if (CharacterCount(entry.first) <= kWidestName)
                nameWidth = std::max(nameWidth, CharacterCount(entry.first));
        }
        // On a narrow terminal every description goes below its name.
        std::size_t textIndent = std::max(kIndent + nameWidth + 2, kTextColumn);
        if (width < textIndent + kNarrowestText)
            textIndent = kIndent * 3;
        out << '\n' << heading << '\n';
        for (const auto& [name, description] : entries) {
            const std::vector<std::string> lines =
                WrapWords(description, width > textIndent ? width - textIndent : kNarrowestText);
            std::string head = std::string(kIndent, ' ') + name;
            std::size_t first = 0;
            if (CharacterCount(head) + 2 <= textIndent && !lines.empty() && !description.empty()) {
                out << head << std::string(textIndent - CharacterCount(head), ' ') << lines[0] << '\n';
                first = 1;
            } else {
                out << head << '\n';
            }
            for (std::size_t i = first; i < lines.size(); ++i) {
                if (!lines[i].empty())
                    out << std::string(textIndent, ' ') << lines[i] << '\n';
            }
        }
    }

    std::function<int()> columns_;
};

} // namespace

std::shared_ptr<CLI::FormatterBase> MakeHelpFormatter(std::function<int()> columns)
{
    return std::make_shared<HelpFormatter>(std::move(columns));
}

} // namespace vetra::cli
