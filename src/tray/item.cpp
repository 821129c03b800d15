/*
 * Looks up menu entries by id, in the fixed table or depth-first through the device's menu tree,
 * and diffs two device menus into per-entry property changes. It also builds switch labels and
 * escapes tooltip text. compare walks both trees in step and appends changes to one shared vector.
 * A difference in shape aborts the walk, and changed_items then returns no list, so the caller
 * sends a whole new layout.
 */
#include "tray/item.hpp"

namespace hushlink::tray {

const MenuEntry* find_menu_entry(std::int32_t id) {
    for (const MenuEntry& entry : kMenuEntries) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

namespace {

// Searches preorder, each parent before its children, so with duplicate ids the first one met
// wins.
const MenuItem* find_in(const std::vector<MenuItem>& items, std::int32_t id) {
    for (const MenuItem& item : items) {
        if (item.id == id) return &item;
        if (const MenuItem* found = find_in(item.children, id)) return found;
    }
    return nullptr;
}

// False when the entries differ in number, id or type at any depth.
bool compare(const std::vector<MenuItem>& before, const std::vector<MenuItem>& after, std::vector<ChangedItem>& out) {
    if (before.size() != after.size()) return false;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const MenuItem& a = before[i];
        const MenuItem& b = after[i];
        if (a.id != b.id || a.type != b.type) return false;
        ChangedItem changed{b.id, {}};
        if (a.label != b.label) changed.properties.emplace_back("label");
        if (a.enabled != b.enabled) changed.properties.emplace_back("enabled");
        if (a.checked != b.checked) changed.properties.emplace_back("toggle-state");
        // Only entries with at least one changed property are kept, in preorder.
        if (!changed.properties.empty()) out.push_back(std::move(changed));
        if (!compare(a.children, b.children, out)) return false;
    }
    return true;
}

}  // namespace

const MenuItem* find_device_item(const DeviceMenu& menu, std::int32_t id) { return find_in(menu.items, id); }

std::optional<std::vector<ChangedItem>> changed_items(const DeviceMenu& before, const DeviceMenu& after) {
    std::vector<ChangedItem> out;
    // Changes collected before an abort are dropped along with the partial list.
    if (!compare(before.items, after.items, out)) return std::nullopt;
    return out;
}

std::string switch_label(std::string_view label, const std::optional<std::string>& unavailable) {
    std::string out(label);
    // For example, "Уведомления" with reason "нет" becomes "Уведомления (нет)"; with no reason the
    // label is returned unchanged.
    if (unavailable) out += " (" + *unavailable + ")";
    return out;
}

std::string escape_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each character is handled once, so text that already holds "&amp;" becomes "&amp;amp;";
    // quotes pass through as they are.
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
