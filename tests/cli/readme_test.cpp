// The README's table of the models hushlink talks to, against the catalogue:
// every model with full, experimental or read-only support, in that order and
// in the catalogue's order within each, and nothing else.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "protocol/catalogue.hpp"

namespace hushlink::protocol {
namespace {

constexpr std::string_view kHeader = "| Model | Id | Kind | Support |";

std::string_view kind_text(Family family) {
    switch (family) {
        case Family::Earbuds: return "earbuds";
        case Family::Headphones: return "headphones";
        case Family::Speaker: return "speaker";
        case Family::Sleep: return "sleep earbuds";
        case Family::Work: return "work headset";
        case Family::Other: return "other";
    }
    return "other";
}

// The table as the README must have it.
std::string table_from_catalogue() {
    std::string table = std::string(kHeader) + "\n|---|---|---|---|\n";
    constexpr std::pair<Support, std::string_view> kLevels[] = {
        {Support::Full, "full"}, {Support::Experimental, "experimental"}, {Support::Partial, "read-only"}};
    for (const auto& [support, text] : kLevels) {
        for (const ModelInfo& entry : entries()) {
            if (entry.support != support) continue;
            std::string names(entry.name);
            for (std::string_view alias : entry.aliases()) names += std::string(", ") + std::string(alias);
            table += "| " + names + " | " + std::string(entry.id) + " | " + std::string(kind_text(entry.family)) +
                     " | " + std::string(text) + " |\n";
        }
    }
    return table;
}

// The table in the README: from its header line to the first line that is not a row.
std::string table_in_readme() {
    std::ifstream in(HUSHLINK_README);
    std::string line, table;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line == kHeader) inside = true;
        if (!inside) continue;
        if (!line.starts_with("|")) break;
        table += line + "\n";
    }
    return table;
}

TEST(Readme, TheModelTableIsTheCatalogues) {
    const std::string expected = table_from_catalogue();
    EXPECT_EQ(table_in_readme(), expected) << "The README's table should be:\n" << expected;
}

}  // namespace
}  // namespace hushlink::protocol
