// The option table against everything that describes the options to a user:
// the help lists every option but --help itself, the manual page describes
// every option with its short name and value and no other, and the generated
// bash completion offers each option's values in a real bash.

#include "cli/option_table.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/completion.hpp"
#include "cli/help.hpp"
#include "protocol/catalogue.hpp"
#include "support/temp_dir.hpp"

namespace hushlink::cli {
namespace {

// Only lower-case ASCII letters and dashes continue an option word, so "--mac=AA" yields "--mac"
// and "-v," yields "-v"; a digit, capital, "=" or blank ends it.
bool is_option_char(char c) { return (c >= 'a' && c <= 'z') || c == '-'; }

// The words of a text that start like an option ("-v", "--mac") after the
// start of a line, a blank or a comma.
std::set<std::string> option_words(std::string_view text) {
    std::set<std::string> words;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A dash starts a word only at the start of the text or after a blank, comma or newline,
        // so hyphens inside words such as "noise-canceling" are never taken for options.
        const bool boundary = i == 0 || text[i - 1] == ' ' || text[i - 1] == ',' || text[i - 1] == '\n';
        if (!boundary || text[i] != '-') continue;
        std::size_t end = i;
        while (end < text.size() && is_option_char(text[end])) ++end;
        const std::string_view word = text.substr(i, end - i);
        // A word needs a letter right after its one or two dashes: "-12" stops at the digit and
        // leaves "-", and "--" or "---" have no letter, so all three are dropped.
        const std::size_t dashes = word.starts_with("--") ? 2 : 1;
        if (word.size() > dashes && word[dashes] != '-') words.emplace(word);
    }
    return words;
}

// Every long name and every non-empty short name of the table in one set, for comparison with sets
// gathered from texts.
std::set<std::string> table_names() {
    std::set<std::string> names;
    for (const OptionSpec& option : kOptionTable) {
        names.emplace(option.name);
        if (!option.short_name.empty()) names.emplace(option.short_name);
    }
    return names;
}

TEST(OptionTable, NamesAndIdsAreUnique) {
    std::set<std::string_view> names;
    std::set<OptionId> ids;
    for (const OptionSpec& option : kOptionTable) {
        EXPECT_TRUE(names.insert(option.name).second) << option.name;
        if (!option.short_name.empty()) {
            EXPECT_TRUE(names.insert(option.short_name).second) << option.short_name;
        }
        EXPECT_TRUE(ids.insert(option.id).second) << option.name;
        // An option that offers anything to completion must take a value; a plain flag may only
        // offer Nothing.
        EXPECT_EQ(option.offer == Offer::Nothing || option.takes == Takes::Value, true) << option.name;
        // Offer::Words and a non-empty word list go together, in both directions.
        EXPECT_EQ(option.offer == Offer::Words, !option.words.empty()) << option.name;
    }
    // With the ids already known to be distinct, their count must be OptionId::Raw's numeric value
    // plus one.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(OptionId::Raw) + 1);
}

// Compared as sets, so the order and repetition of options in the help do not matter, but any
// extra option-looking word in it fails the check.
TEST(OptionTable, HelpListsEveryOptionButHelpItself) {
    std::set<std::string> want = table_names();
    want.erase("--help");
    want.erase("-h");
    EXPECT_EQ(option_words(help_text()), want);
}

// One option as a heading of the manual page's ОПЦИИ section describes it.
struct ManEntry {
    // Empty when the heading shows no short name.
    std::string short_name;
    // True when the heading has any argument after the names, that is, a value placeholder.
    bool value = false;
    friend bool operator==(const ManEntry&, const ManEntry&) = default;
};

// Lets gtest print a ManEntry when an expectation on it fails.
void PrintTo(const ManEntry& e, std::ostream* os) { *os << "{" << e.short_name << (e.value ? ", value" : "") << "}"; }

// The arguments of a roff macro line, quotes removed, with "\-" as "-".
std::vector<std::string> macro_arguments(std::string_view line) {
    std::vector<std::string> args;
    std::string current;
    bool quoted = false, any = false;
    for (std::size_t i = line.find(' '); i != std::string_view::npos && i < line.size(); ++i) {
        const char c = line[i];
        // A quote marks the argument as present even if nothing is inside it, so a quoted empty
        // string still becomes an argument.
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) args.push_back(current);
            current.clear();
            any = false;
        } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
            current += '-';
            any = true;
            ++i;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) args.push_back(current);
    return args;
}

TEST(OptionTable, ManualPageDescribesEveryOptionAndNoOther) {
    std::ifstream page(HUSHLINK_MAN_PAGE);
    ASSERT_TRUE(page) << HUSHLINK_MAN_PAGE;
    std::map<std::string, ManEntry> described;
    bool in_options = false, heading = false;
    for (std::string line; std::getline(page, line);) {
        // Each .SH line switches the section, so only lines of the ОПЦИИ section are looked at and
        // the section ends at the next .SH.
        if (line.starts_with(".SH ")) in_options = line == ".SH ОПЦИИ";
        if (!in_options) continue;
        if (heading) {
            heading = false;
            // --name [", " -short] [value]
            const std::vector<std::string> args = macro_arguments(line);
            ASSERT_FALSE(args.empty()) << line;
            ManEntry entry;
            std::size_t next = 1;
            // A short name is recognised only as the third argument after an exact ", " second
            // argument; otherwise whatever follows the long name counts as its value.
            if (args.size() >= 3 && args[1] == ", ") {
                entry.short_name = args[2];
                next = 3;
            }
            entry.value = next < args.size();
            // A long name seen under two headings is reported, and the first description is kept.
            EXPECT_TRUE(described.emplace(args[0], entry).second) << "described twice: " << args[0];
        }
        // Set after the check above, so only the line right after a ".TP" is read as a heading.
        heading = line == ".TP";
    }
    std::map<std::string, ManEntry> want;
    for (const OptionSpec& option : kOptionTable) {
        want[std::string(option.name)] = ManEntry{std::string(option.short_name), option.takes == Takes::Value};
    }
    for (const auto& [name, entry] : want) {
        const auto it = described.find(name);
        if (it == described.end()) {
            ADD_FAILURE() << name << " is not described";
        } else {
            EXPECT_EQ(it->second, entry) << name;
        }
    }
    // Together with the loop above, the page and the table must match in both directions.
    for (const auto& [name, entry] : described) EXPECT_TRUE(want.contains(name)) << name << " is no option";
}

// What the completion offers for `words` (the command line, the last word
// the one being completed), one line per case.
std::vector<std::string> complete(const std::vector<std::vector<std::string>>& cases) {
    // Writes the generated completion to a file and a driver script that sources it. For each case
    // the driver sets COMP_WORDS and COMP_CWORD to the last word's index (3 for "hushlink --cli
    // --eq ''"), empties COMPREPLY, calls _hushlink and echoes the replies on one line.
    test::TempDir dir;
    std::ofstream(dir / "hushlink") << bash_completion();
    std::ostringstream driver;
    driver << "source \"$1\"\n";
    for (const auto& words : cases) {
        driver << "COMP_WORDS=(";
        for (const std::string& word : words) driver << "'" << word << "' ";
        driver << "); COMP_CWORD=" << words.size() - 1 << "; COMPREPLY=(); _hushlink; echo \"${COMPREPLY[*]}\"\n";
    }
    std::ofstream(dir / "driver") << driver.str();
    // Standard error is merged in, so a bash error shows up as an extra line and breaks the
    // comparison.
    const std::string command = fmt::format("bash '{}' '{}' 2>&1", (dir / "driver").string(), (dir / "hushlink").string());
    // pclose closes the pipe when the function returns; if popen fails, the pointer is null and no
    // lines are returned.
    std::unique_ptr<FILE, int (*)(FILE*)> bash(::popen(command.c_str(), "r"), ::pclose);
    std::vector<std::string> lines;
    char buffer[4096];
    std::string pending;
    // fgets hands over at most 4095 characters at a time, so pieces are gathered in pending until
    // a newline ends the line; a last line without a newline is not returned.
    while (bash && std::fgets(buffer, sizeof buffer, bash.get()) != nullptr) {
        pending += buffer;
        if (pending.ends_with('\n')) {
            pending.pop_back();
            lines.push_back(pending);
            pending.clear();
        }
    }
    return lines;
}

std::string joined(const std::vector<std::string_view>& words) {
    std::string out;
    // Words are joined by single blanks with none before the first, matching bash's
    // "${COMPREPLY[*]}".
    for (std::string_view w : words) out += fmt::format("{}{}", out.empty() ? "" : " ", w);
    return out;
}

TEST(BashCompletion, OffersEveryOptionAndEachOptionsValues) {
    std::vector<std::string_view> all;
    for (const OptionSpec& option : kOptionTable) {
        all.push_back(option.name);
        if (!option.short_name.empty()) all.push_back(option.short_name);
    }
    std::vector<std::string_view> preset_ids;
    std::vector<std::string> ids;
    // The id strings are all made before any view of them is taken, because adding to ids could
    // move the strings the views would point at.
    for (const auto& preset : protocol::presets()) ids.push_back(std::to_string(preset.id));
    for (const std::string& id : ids) preset_ids.push_back(id);

    // An empty word after the program name offers every name in table order, and a "--an" prefix,
    // even under another program name, narrows the list to the two matching options.
    std::vector<std::vector<std::string>> cases = {{"hushlink", ""}, {"hushlink-demo", "--an"}};
    std::vector<std::string> want = {joined(all), "--anc --anc-mode"};
    for (const OptionSpec& option : kOptionTable) {
        cases.push_back({"hushlink", "--cli", std::string(option.name), ""});
        switch (option.offer) {
            case Offer::Nothing:
                // After an option without a value come the options again.
                want.push_back(option.takes == Takes::Value ? "" : joined(all));
                break;
            case Offer::Words:
                want.emplace_back(option.words);
                break;
            case Offer::PresetIds:
                want.push_back(joined(preset_ids));
                break;
        }
    }
    // One output line per case, in the order the cases were added, so the comparison also checks
    // that no case is lost or merged.
    EXPECT_EQ(complete(cases), want);
}

}  // namespace
}  // namespace hushlink::cli
