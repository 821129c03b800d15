#pragma once
// What the tray item shows, independent of the bus: its fixed texts, the menu
// table and the tooltip description.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tray/tray.hpp"

namespace hushlink::tray {

inline constexpr std::string_view kItemId = "hushlink";
inline constexpr std::string_view kItemTitle = "hushlink";
inline constexpr std::string_view kIconName = "audio-headphones";
// The status the window starts with.
inline constexpr std::string_view kInitialStatus = "не подключено";
// The message of every start-up failure; the bus library's text is its cause.
inline constexpr std::string_view kStartFailed =
    "не удалось подключиться к службе StatusNotifierItem (D-Bus)";

// Standard: a click sends the entry's request. Autostart, Reconnect: check
// entries whose state is the "start at login" or the "reconnect by itself"
// setting; a click flips it. Check: a check entry whose state the window sets
// (TrayCheck); a click sends the entry's request.
enum class MenuKind : std::uint8_t { Standard, Separator, Autostart, Reconnect, Check };

struct MenuEntry {
    std::int32_t id;  // dbusmenu item id; 0 is the root
    MenuKind kind;
    std::string_view label;
    std::string_view icon_name;
    std::optional<TrayRequest> action;  // sent when the entry is clicked
    std::optional<TrayCheck> check;     // Check: whose state it shows
};

// The menu's root item id; the entries below are its children, in this order.
inline constexpr std::int32_t kMenuRootId = 0;
inline constexpr std::int32_t kAutostartId = 4;
inline constexpr std::int32_t kReconnectId = 5;
inline constexpr std::int32_t kNotificationsId = 6;

inline constexpr std::array<MenuEntry, 6> kMenuEntries{{
    {1, MenuKind::Standard, "Показать окно", "window-restore", TrayRequest::Show, std::nullopt},
    {kAutostartId, MenuKind::Autostart, "Запускать при входе в систему", "", std::nullopt, std::nullopt},
    {kReconnectId, MenuKind::Reconnect, "Переподключаться автоматически", "", std::nullopt, std::nullopt},
    {kNotificationsId, MenuKind::Check, "Уведомления", "", TrayRequest::ToggleNotifications, TrayCheck::Notifications},
    {2, MenuKind::Separator, "", "", std::nullopt, std::nullopt},
    {3, MenuKind::Standard, "Выход", "application-exit", TrayRequest::Quit, std::nullopt},
}};

// A check entry's label, with the reason after it when its setting cannot be
// used now: "Переподключаться автоматически (нет доступа к BlueZ)".
std::string switch_label(std::string_view label, const std::optional<std::string>& unavailable);

// The entry that shows this check.
constexpr const MenuEntry* find_check_entry(TrayCheck check) {
    for (const MenuEntry& entry : kMenuEntries) {
        if (entry.check == check) return &entry;
    }
    return nullptr;
}
constexpr bool has_check_entry(TrayCheck check) {
    for (const MenuEntry& entry : kMenuEntries) {
        if (entry.check == check) return true;
    }
    return false;
}
static_assert(has_check_entry(TrayCheck::Notifications));

// The entry with this id, or nullptr (also for the root).
const MenuEntry* find_menu_entry(std::int32_t id);

// Tray hosts read the tooltip description as markup: "&", "<" and ">" become
// entities so that a status text is always shown as written.
std::string escape_markup(std::string_view text);

}  // namespace hushlink::tray
