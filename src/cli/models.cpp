/*
 * Produces the --list-models text. The heading counts every catalogue entry. Then each family in a
 * fixed order gets a header and one padded row per entry, with the header written only if the
 * family has entries. A closing remark about full and partial support ends the text.
 */
#include "cli/models.hpp"

#include <fmt/format.h>

#include <array>

#include "common/text.hpp"
#include "protocol/catalogue.hpp"

namespace hushlink::cli {

namespace {

using protocol::Family;

constexpr std::array kFamilyOrder = {Family::Earbuds, Family::Headphones, Family::Speaker,
                                     Family::Sleep,   Family::Work,       Family::Other};

// The name followed by the aliases, joined with ", "; an empty name is left out.
std::string names_of(const protocol::ModelInfo& entry) {
    // Name "P30i" with alias "R50i NC" gives "P30i, R50i NC". An empty name gives the aliases
    // alone, with no leading comma.
    std::string names(entry.name);
    for (std::string_view alias : entry.aliases()) {
        if (!names.empty()) names += ", ";
        names += alias;
    }
    return names;
}

}  // namespace

std::string models_text() {
    const auto entries = protocol::entries();
    // The count is taken over all entries, before any grouping.
    std::string out = fmt::format("Модели soundcore из Android-приложения ({}):\n", entries.size());
    for (Family family : kFamilyOrder) {
        // The header waits for the first entry of the family, so a family without entries prints
        // nothing.
        bool header_written = false;
        for (const auto& entry : entries) {
            if (entry.family != family) continue;
            if (!header_written) {
                out += fmt::format("\n{}:\n", protocol::display_text(family));
                header_written = true;
            }
            // Columns are filled by characters, not bytes, so the Cyrillic texts line up.
            out += fmt::format("  {} {} {} {}\n", text::pad_right(entry.id, 6), text::pad_right(names_of(entry), 28),
                               text::pad_right(protocol::display_text(entry.support), 22), entry.note);
        }
    }
    out += "\nПолная поддержка: P20i/P25i/R50i (A3949) и P30i/R50i NC (A3959).\n";
    out += "Для остальных моделей доступно чтение состояния; настройки отключаются, чтобы не отправлять "
           "неподдерживаемые команды.\n";
    return out;
}

void print_models(std::FILE* out) {
    const std::string text = models_text();
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

}  // namespace hushlink::cli
