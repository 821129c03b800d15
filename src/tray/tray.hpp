#pragma once
// The system-tray icon (StatusNotifierItem with a dbusmenu menu on the session bus).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/channel.hpp"
#include "common/error.hpp"
#include "protocol/command.hpp"

namespace hushlink::tray {

// What the tray tells the window, one byte each.
enum class TrayRequest : std::uint8_t {
    Toggle = 0,           // the icon was activated (primary click)
    Show = 1,             // "Показать окно"; a host without a menu asked for one (ContextMenu)
    Quit = 2,             // "Выход"
    HostAppeared = 3,     // a tray host (StatusNotifierWatcher) took the icon
    HostGone = 4,         // the tray host went away: nothing shows the icon now
    AutostartFailed = 5,  // "Запускать при входе в систему" could not be changed
    ReconnectOn = 6,      // "Переподключаться автоматически" was checked
    ReconnectOff = 7,     // "Переподключаться автоматически" was unchecked
    NotificationsOn = 8,  // "Уведомления" was checked
    NotificationsOff = 9, // "Уведомления" was unchecked
    Lost = 10,            // the tray's own bus connection ended: no icon until a new tray is made
    Hide = 11,            // "Скрыть окно" (the first entry while the window is shown)
    NextNoiseMode = 12,   // a middle click on the icon (SecondaryActivate)
    AutostartChanged = 13,  // "Запускать при входе в систему" was written from the menu
};

// What a click on one of the device's entries asks of the window.
struct DeviceAction {
    enum class Kind : std::uint8_t {
        Apply,       // send `setting` to the device
        Disconnect,  // "Отключить": the user's disconnect
        Connect,     // "Подключить {name}": connect to the saved device
    };
    Kind kind = Kind::Apply;
    std::optional<Command> setting;  // Apply
    friend bool operator==(const DeviceAction&, const DeviceAction&) = default;
};

// One entry of the device's part of the menu.
struct MenuItem {
    enum class Type : std::uint8_t {
        Label,      // a line of text
        Action,     // a click sends `action`
        Radio,      // one of a group, `checked` when it is in force; a click sends `action`
        Submenu,    // opens `children`
        Separator,
    };
    std::int32_t id = 0;  // dbusmenu item id, the same for the same entry whatever the state
    Type type = Type::Label;
    std::string label;
    bool enabled = true;
    bool checked = false;
    std::optional<DeviceAction> action;
    std::vector<MenuItem> children;
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// The device's part of the menu, above the program's own entries: what the
// window computes from its session (tray::device_menu) and hands to the
// tray, which tells the hosts only when it differs from the last one.
struct DeviceMenu {
    std::vector<MenuItem> items;
    friend bool operator==(const DeviceMenu&, const DeviceMenu&) = default;
};

// What the icon shows: while a device reports a battery level, a battery
// filled to the lowest level it reports (with a mark while any battery
// charges); otherwise the program's own icon.
struct TrayIcon {
    std::optional<std::uint8_t> lowest_level;  // none: the program's icon
    bool charging = false;
    friend bool operator==(const TrayIcon&, const TrayIcon&) = default;
};

// A setting shown as a check entry of the menu; every check entry is one.
// Both functions run on the tray's thread and must not wait for the window:
// `read` once at start-up and then whenever a host asks for the menu or is
// about to show it, `write` with the flipped state when the entry is clicked.
// `unavailable`, when given, is read with `read`: a text means the setting
// cannot be used now, and the entry is shown disabled with the text after its
// label, in parentheses (a dbusmenu entry has no tooltip of its own). A
// setting the window keeps is such a switch too (ui::window_menu_switch):
// `read` shows what the window last sent, `write` asks the window.
struct MenuSwitch {
    std::function<bool()> read;
    std::function<Result<void>(bool on)> write;
    std::function<std::optional<std::string>()> unavailable;

    bool present() const { return read && write; }
};

struct TrayOptions {
    std::optional<std::string> bus_address;  // a private bus (tests); none: the session bus
    MenuSwitch autostart;                     // empty: the entry is not shown
    MenuSwitch reconnect;                     // empty: the entry is not shown
    MenuSwitch notifications;                 // empty: the entry is not shown
    // Where a click on a device entry goes; without it they send nothing.
    Sender<DeviceAction> device_actions;
    std::optional<std::string> title;         // the item's Title and tooltip title; none: "hushlink"
};

// What the tray shows of the device, handed over in one piece; a part left
// empty stays as it is.
struct TrayShow {
    std::optional<std::string> status = {};  // the tooltip's status text
    std::optional<TrayIcon> icon = {};
    std::optional<DeviceMenu> menu = {};     // the device's part of the menu
    // The window is on screen: the first entry reads "Скрыть окно" and hides
    // it; otherwise "Показать окно", which shows it (as at start).
    std::optional<bool> window_shown = {};
};

// The running tray service, as the window sees it.
class TrayHandle {
public:
    virtual ~TrayHandle() = default;
    // Takes what changed and only then tells the hosts, all signals in a row,
    // so that a host asking back for the new tooltip does not hold up the next
    // signal:
    // - the status text: NewToolTip when it differs;
    // - the icon: NewIcon only when the picture changes (another tenth of the
    //   battery, charging or not, battery or not);
    // - the menu: equal to the last one, nothing; otherwise once,
    //   ItemsPropertiesUpdated with the changed properties when the entries
    //   are the same ones, else LayoutUpdated;
    // - the window shown or not: ItemsPropertiesUpdated with the first
    //   entry's new label when it changes.
    virtual void show(const TrayShow& show) = 0;
    void update_status(const std::string& status) { show(TrayShow{.status = status}); }
    void update_icon(const TrayIcon& icon) { show(TrayShow{.icon = icon}); }
    void update_menu(const DeviceMenu& menu) { show(TrayShow{.menu = menu}); }
    // False once the service's bus loop has ended (its connection dropped,
    // which it sends as Lost, after HostGone when a host had the icon) or
    // after shutdown().
    virtual bool running() const = 0;
    // True while a tray host has the icon registered. Changes later are also
    // sent as HostAppeared and HostGone.
    virtual bool host_present() const = 0;
    // Removes the icon and stops the service; idempotent.
    virtual void shutdown() = 0;
};

// Starts the tray service on the session bus (or on `options.bus_address`):
// owns org.kde.StatusNotifierItem-{pid}-{n}, exports the item and its menu,
// registers with the StatusNotifierWatcher when one is running, then serves
// the bus on a thread of its own. Without a watcher the service starts all the
// same and waits: a watcher that appears later (a panel started after the
// program, or restarted) gets the item registered, and the window hears
// HostAppeared; a watcher that goes away sends HostGone.
// Without a session bus, or when owning the name or exporting fails (each bus
// call gives up after 2 s), the error carries the message "не удалось
// подключиться к службе StatusNotifierItem (D-Bus)" with the bus library's own
// error as the cause.
// The handle is used from one thread (the window's).
Result<std::unique_ptr<TrayHandle>> start_tray(Sender<TrayRequest> requests, std::string status,
                                                TrayOptions options = {});

}  // namespace hushlink::tray
