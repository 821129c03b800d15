/*
 * Generates the bash completion script as one string from kOptionTable. Every option name and
 * short name goes into the fallback word list. Options that take a value are grouped by the exact
 * words offered after them, and each group becomes one case arm. Arms with words reply through
 * compgen, and the arm with no words returns without offering anything. Long lists are wrapped at
 * column 100.
 */
#include "cli/completion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/option_table.hpp"
#include "protocol/catalogue.hpp"

namespace hushlink::cli {

namespace {

// PresetIds joins the preset ids with single spaces, e.g. ids 0, 1, 2 give "0 1 2". Nothing gives
// an empty string.
std::string offered_words(const OptionSpec& option) {
    switch (option.offer) {
        case Offer::Nothing:
            return {};
        case Offer::Words:
            return std::string(option.words);
        case Offer::PresetIds: {
            std::string words;
            for (const auto& preset : protocol::presets()) {
                words += fmt::format("{}{}", words.empty() ? "" : " ", preset.id);
            }
            return words;
        }
    }
    // Reached only for a value outside the enum.
    return {};
}

// Words joined by `separator`, a new line (indented by `indent`) started
// before a word that would pass the 100th column.
std::string wrap(const std::vector<std::string_view>& words, std::string_view separator, std::size_t first_column,
                 std::string_view indent) {
    // The first word is never broken off. For example, at column 95 with separator "|" and word
    // "--manual", 95+1+8 = 104 > 100. A line feed and the indent go in instead of the separator,
    // and the column restarts at the indent's length.
    std::string out;
    std::size_t column = first_column;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) {
            if (column + separator.size() + words[i].size() > 100) {
                out += fmt::format("\n{}", indent);
                column = indent.size();
            } else {
                out += separator;
                column += separator.size();
            }
        }
        out += words[i];
        column += words[i].size();
    }
    return out;
}

}  // namespace

std::string bash_completion() {
    // The options that take a value, grouped by what is offered after them,
    // in the order of each group's first option.
    std::vector<std::pair<std::string, std::vector<std::string_view>>> groups;
    std::vector<std::string_view> names;
    // Every option, whether it takes a value or not, joins the fallback list.
    for (const OptionSpec& option : kOptionTable) {
        names.push_back(option.name);
        if (!option.short_name.empty()) names.push_back(option.short_name);
        if (option.takes != Takes::Value) continue;
        std::string words = offered_words(option);
        // The group key is the offered text. Options with equal word lists, such as all the "on
        // off" switches, share one arm. All options offering nothing share the empty-string arm.
        auto group = std::ranges::find(groups, words, &std::pair<std::string, std::vector<std::string_view>>::first);
        // Appending keeps groups in the order their first option appears in the table.
        if (group == groups.end()) group = groups.insert(groups.end(), {std::move(words), {}});
        group->second.push_back(option.name);
        if (!option.short_name.empty()) group->second.push_back(option.short_name);
    }

    std::string out =
        "# bash completion for hushlink and hushlink-demo, made from their option table\n"
        "_hushlink() {\n"
        "    local cur prev\n"
        "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
        "    prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        "\n"
        "    case \"$prev\" in\n";
    for (const auto& [words, options] : groups) {
        // Eight spaces start the arm's line, hence first column 8.
        out += fmt::format("        {})\n", wrap(options, "|", 8, "        "));
        // The empty-words arm returns with COMPREPLY unset, so nothing is offered after options
        // such as --mac or --eq.
        if (words.empty()) {
            out += "            return ;;\n";
        } else {
            out += fmt::format("            COMPREPLY=($(compgen -W '{}' -- \"$cur\")); return ;;\n", words);
        }
    }
    out += "    esac\n\n";
    out += fmt::format("    COMPREPLY=($(compgen -W '{}' -- \"$cur\"))\n", wrap(names, " ", 26, "        "));
    out += "}\ncomplete -F _hushlink hushlink hushlink-demo\n";
    return out;
}

}  // namespace hushlink::cli
