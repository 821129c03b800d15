#pragma once
// What the tray item shows, independent of the bus: its fixed texts, the menu
// table and the tooltip description.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Standard: a click sends the entry's request. Switch: a check entry whose
// state is one of the menu switches (TrayOptions); a click flips it. Window:
// the entry's label and request follow the window (shown: kHideWindowLabel
// and TrayRequest::Hide).
enum class MenuKind : std::uint8_t { Standard, Separator, Switch, Window };

// The check entries, each shown from its MenuSwitch.
enum class SwitchId : std::uint8_t { Autostart, Reconnect, Notifications };
inline constexpr std::size_t kSwitchCount = 3;

struct MenuEntry {
    std::int32_t id;  // dbusmenu item id; 0 is the root
    MenuKind kind;
    std::string_view label;
    std::string_view icon_name;
    std::optional<TrayRequest> action;  // Standard: sent when the entry is clicked
    std::optional<SwitchId> which;      // Switch: whose state it shows
};

// The menu's root item id; the entries below are its children, in this
// order, after the device's part (DeviceMenu), whose ids are kDeviceIdBase
// and above.
inline constexpr std::int32_t kMenuRootId = 0;
inline constexpr std::int32_t kWindowEntryId = 1;
inline constexpr std::int32_t kAutostartId = 4;
inline constexpr std::int32_t kReconnectId = 5;
inline constexpr std::int32_t kNotificationsId = 6;
inline constexpr std::int32_t kDeviceIdBase = 100;

inline constexpr std::array<MenuEntry, 6> kMenuEntries{{
    {kWindowEntryId, MenuKind::Window, "Показать окно", "window-restore", TrayRequest::Show, std::nullopt},
    {kAutostartId, MenuKind::Switch, "Запускать при входе в систему", "", std::nullopt, SwitchId::Autostart},
    {kReconnectId, MenuKind::Switch, "Переподключаться автоматически", "", std::nullopt, SwitchId::Reconnect},
    {kNotificationsId, MenuKind::Switch, "Уведомления", "", std::nullopt, SwitchId::Notifications},
    {2, MenuKind::Separator, "", "", std::nullopt, std::nullopt},
    {3, MenuKind::Standard, "Выход", "application-exit", TrayRequest::Quit, std::nullopt},
}};

// The first entry's label while the window is on screen.
inline constexpr std::string_view kHideWindowLabel = "Скрыть окно";

// A check entry's fixed label; the window's own switches are named the same.
constexpr std::string_view switch_title(SwitchId which) {
    for (const MenuEntry& entry : kMenuEntries) {
        if (entry.kind == MenuKind::Switch && entry.which == which) return entry.label;
    }
    return {};
}

// A check entry's label, with the reason after it when its setting cannot be
// used now: "Переподключаться автоматически (нет доступа к BlueZ)".
std::string switch_label(std::string_view label, const std::optional<std::string>& unavailable);

// The entry with this id, or nullptr (also for the root).
const MenuEntry* find_menu_entry(std::int32_t id);

// The device entry with this id, at any depth, or nullptr.
const MenuItem* find_device_item(const DeviceMenu& menu, std::int32_t id);

// What the hosts must be told when `before` becomes `after`: the entries
// whose label, enabled state or check changed, each with the names of those
// properties ("label", "enabled", "toggle-state"), when both have the same
// entries in the same places; none when the entries themselves differ (the
// layout changed).
struct ChangedItem {
    std::int32_t id;
    std::vector<std::string> properties;
    friend bool operator==(const ChangedItem&, const ChangedItem&) = default;
};
std::optional<std::vector<ChangedItem>> changed_items(const DeviceMenu& before, const DeviceMenu& after);

// Tray hosts read the tooltip description as markup: "&", "<" and ">" become
// entities so that a status text is always shown as written.
std::string escape_markup(std::string_view text);

}  // namespace hushlink::tray
