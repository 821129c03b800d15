#include "tray/item.hpp"

namespace hushlink::tray {

const MenuEntry* find_menu_entry(std::int32_t id) {
    for (const MenuEntry& entry : kMenuEntries) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

std::string switch_label(std::string_view label, const std::optional<std::string>& unavailable) {
    std::string out(label);
    if (unavailable) out += " (" + *unavailable + ")";
    return out;
}

std::string escape_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c; break;
        }
    }
    return out;
}

}  // namespace hushlink::tray
