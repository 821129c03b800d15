// The tray service: a StatusNotifierItem with a com.canonical.dbusmenu menu,
// exported on the session bus with sdbus-c++ and served by a thread of its own.
//
// Threads: the bus loop runs on "hushlink-tray"; every method and property
// handler runs there and only reads the status, the icon and the device's
// part of the menu (under `mutex_`), runs the menu switches (the small
// autostart file; the window's preferences, which it reads from and asks for
// through channels), or puts one TrayRequest or DeviceAction into its
// channel, which wakes the window at once. The window's thread calls show(),
// which replaces the status, the icon and the device's entries under the
// same lock and then emits NewToolTip, NewIcon, ItemsPropertiesUpdated or
// LayoutUpdated in a row (sdbus-c++ serialises sends against the loop, so a
// host's call coming in between would hold the next signal up), and
// shutdown(), which stops and joins the loop before anything is torn down.
//
// The icon is shown by whichever StatusNotifierWatcher owns its well-known
// name: one already running at start-up gets the item at once; one that
// appears later (the panel started after the program, or restarted) gets it
// when its NameOwnerChanged arrives. HostAppeared and HostGone tell the window.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bus/bus.hpp"
#include "tray/icon.hpp"
#include "tray/item.hpp"
#include "tray/tray.hpp"

namespace hushlink::tray {
namespace {

using bus::kInvalidArgs;
using bus::rethrow_as_bus_error;

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

using Pixmap = sdbus::Struct<std::int32_t, std::int32_t, std::vector<std::uint8_t>>;
using ToolTip = sdbus::Struct<std::string, std::vector<Pixmap>, std::string, std::string>;
using Properties = std::map<std::string, sdbus::Variant>;
// (id, properties, children); each child is a variant holding the same structure.
using Layout = sdbus::Struct<std::int32_t, Properties, std::vector<sdbus::Variant>>;
using GroupProperties = sdbus::Struct<std::int32_t, Properties>;
using RemovedProperties = sdbus::Struct<std::int32_t, std::vector<std::string>>;
using MenuEvent = sdbus::Struct<std::int32_t, std::string, sdbus::Variant, std::uint32_t>;

// Item names are unique per process: org.kde.StatusNotifierItem-{pid}-{n}.
std::atomic<unsigned> g_items_started{0};

[[noreturn]] void unknown_item(std::int32_t id) {
    throw sdbus::Error(kInvalidArgs, fmt::format("no menu item with id {}", id));
}

// What a check entry shows besides its fixed label.
struct SwitchState {
    bool shown = false;
    bool on = false;
    std::optional<std::string> unavailable;  // the entry is disabled, for this reason
};

SwitchState read_switch(const MenuSwitch& menu_switch) {
    SwitchState state;
    state.shown = menu_switch.present();
    if (!state.shown) return state;
    state.on = menu_switch.read();
    if (menu_switch.unavailable) state.unavailable = menu_switch.unavailable();
    return state;
}

// What the menu shows besides its fixed texts.
struct MenuState {
    std::array<SwitchState, kSwitchCount> switches;  // by SwitchId
    DeviceMenu device;
    bool window_shown = false;

    const SwitchState& of(SwitchId which) const { return switches[static_cast<std::size_t>(which)]; }
    SwitchState& of(SwitchId which) { return switches[static_cast<std::size_t>(which)]; }
};

bool is_menu_item(std::int32_t id, const MenuState& state) {
    return id == kMenuRootId || find_menu_entry(id) != nullptr || find_device_item(state.device, id) != nullptr;
}

Properties device_item_properties(const MenuItem& item) {
    Properties props;
    switch (item.type) {
        case MenuItem::Type::Label:
        case MenuItem::Type::Action:
            props["label"] = sdbus::Variant(item.label);
            break;
        case MenuItem::Type::Radio:
            props["label"] = sdbus::Variant(item.label);
            props["toggle-type"] = sdbus::Variant(std::string("radio"));
            props["toggle-state"] = sdbus::Variant(std::int32_t{item.checked ? 1 : 0});
            break;
        case MenuItem::Type::Submenu:
            props["label"] = sdbus::Variant(item.label);
            props["children-display"] = sdbus::Variant(std::string("submenu"));
            break;
        case MenuItem::Type::Separator:
            props["type"] = sdbus::Variant(std::string("separator"));
            break;
    }
    props["enabled"] = sdbus::Variant(item.enabled);
    props["visible"] = sdbus::Variant(true);
    return props;
}

Properties all_properties(std::int32_t id, const MenuState& state) {
    Properties props;
    if (id == kMenuRootId) {
        props["children-display"] = sdbus::Variant(std::string("submenu"));
        return props;
    }
    const MenuEntry* entry = find_menu_entry(id);
    if (entry == nullptr) {
        if (const MenuItem* item = find_device_item(state.device, id)) return device_item_properties(*item);
        unknown_item(id);
    }
    bool enabled = true;
    bool visible = true;
    switch (entry->kind) {
        case MenuKind::Standard:
            props["label"] = sdbus::Variant(std::string(entry->label));
            props["icon-name"] = sdbus::Variant(std::string(entry->icon_name));
            break;
        case MenuKind::Window:
            props["label"] = sdbus::Variant(std::string(state.window_shown ? kHideWindowLabel : entry->label));
            props["icon-name"] = sdbus::Variant(std::string(entry->icon_name));
            break;
        case MenuKind::Separator:
            props["type"] = sdbus::Variant(std::string("separator"));
            break;
        case MenuKind::Switch: {
            const SwitchState& check = state.of(*entry->which);
            props["label"] = sdbus::Variant(switch_label(entry->label, check.unavailable));
            props["toggle-type"] = sdbus::Variant(std::string("checkmark"));
            props["toggle-state"] = sdbus::Variant(std::int32_t{check.on ? 1 : 0});
            enabled = !check.unavailable;
            visible = check.shown;
            break;
        }
    }
    props["enabled"] = sdbus::Variant(enabled);
    props["visible"] = sdbus::Variant(visible);
    return props;
}

// The item's properties, only those named when `names` is not empty.
Properties properties_of(std::int32_t id, const std::vector<std::string>& names, const MenuState& state) {
    Properties props = all_properties(id, state);
    if (names.empty()) return props;
    Properties chosen;
    for (const std::string& name : names) {
        auto it = props.find(name);
        if (it != props.end()) chosen.emplace(name, it->second);
    }
    return chosen;
}

// depth -1 means everything below `id`, 0 the item alone.
Layout layout_of(std::int32_t id, std::int32_t depth, const std::vector<std::string>& names, const MenuState& state) {
    std::vector<sdbus::Variant> children;
    if (depth != 0) {
        const std::int32_t below = depth < 0 ? depth : depth - 1;
        std::vector<std::int32_t> ids;
        if (id == kMenuRootId) {
            for (const MenuItem& item : state.device.items) ids.push_back(item.id);
            for (const MenuEntry& entry : kMenuEntries) ids.push_back(entry.id);
        } else if (const MenuItem* item = find_device_item(state.device, id)) {
            for (const MenuItem& child : item->children) ids.push_back(child.id);
        }
        for (std::int32_t child : ids) children.emplace_back(layout_of(child, below, names, state));
    }
    return Layout(id, properties_of(id, names, state), std::move(children));
}

// A host's list of property names, as far as it can matter: each name once,
// and no more names than a menu item could have. Whatever a caller sends, a
// reply stays the size of the menu.
inline constexpr std::size_t kMaxPropertyNames = 32;

std::vector<std::string> wanted_names(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& name : names) {
        if (out.size() == kMaxPropertyNames) break;
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
    return out;
}

// Every item id: the root, the device's entries at every depth, the program's entries.
void collect_ids(const std::vector<MenuItem>& items, std::vector<std::int32_t>& out) {
    for (const MenuItem& item : items) {
        out.push_back(item.id);
        collect_ids(item.children, out);
    }
}

class TrayService final : public TrayHandle {
public:
    TrayService(Sender<TrayRequest> requests, std::string status, std::string title, TrayOptions& options)
        : requests_(std::move(requests)),
          device_actions_(std::move(options.device_actions)),
          status_(std::move(status)),
          title_(std::move(title)),
          switches_{std::move(options.autostart), std::move(options.reconnect), std::move(options.notifications)} {
        // Read once here, before the loop runs; from then on by the loop.
        for (std::size_t i = 0; i < kSwitchCount; ++i) menu_state_.switches[i] = read_switch(switches_[i]);
    }
    TrayService(const TrayService&) = delete;
    TrayService& operator=(const TrayService&) = delete;
    ~TrayService() override { shutdown(); }

    // Connects, exports the item and the menu, and registers with the watcher
    // when one is running. Throws sdbus::Error; the caller turns it into the
    // start-up error.
    void connect(const std::optional<std::string>& bus_address) {
        connection_ = bus::connect_session_bus(bus_address);
        bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++g_items_started);
        connection_->requestName(bus_name_);
        name_owned_ = true;

        export_item();
        export_menu();

        watcher_ = sdbus::createProxy(*connection_, kWatcherName, kWatcherPath);
        // Followed from before the first registration, so a watcher that
        // starts in between is not missed.
        watcher_owner_ = bus::watch_name_owner(*connection_, kWatcherName, [this](const std::string& owner) {
            if (owner.empty()) {
                host_gone();
            } else {
                register_async();
            }
        });
        try {
            watcher_->callMethod("RegisterStatusNotifierItem")
                .onInterface(kWatcherInterface)
                .withTimeout(bus::kCallTimeout)
                .withArguments(bus_name_);
            host_present_.store(true);
        } catch (const sdbus::Error&) {
            // No watcher yet (or one that does not answer): the item waits for the next one.
        }
    }

    // Starts the loop thread; throws std::system_error when no thread can be made.
    void start_loop() {
        loop_.start(*connection_, "hushlink-tray", [this] {
            host_gone();
            request(TrayRequest::Lost);
        });
    }

    void show(const TrayShow& next) override {
        bool tooltip = false;
        bool icon = false;
        std::optional<std::vector<ChangedItem>> changed;
        bool menu = false;
        bool window_entry = false;
        MenuState view;
        {
            std::lock_guard lock(mutex_);
            if (next.window_shown && window_shown_ != *next.window_shown) {
                window_shown_ = *next.window_shown;
                view.window_shown = window_shown_;
                ++layout_revision_;
                window_entry = true;
            }
            if (next.status && status_ != *next.status) {
                status_ = *next.status;
                tooltip = true;
            }
            if (next.icon) {
                std::optional<BatteryLook> look;
                if (next.icon->lowest_level) look = battery_look(*next.icon->lowest_level, next.icon->charging);
                if (look_ != look) {
                    look_ = look;
                    pixmaps_.clear();
                    if (look) {
                        for (int size : kIconSizes) {
                            IconImage image = draw_battery_icon(*look, size);
                            pixmaps_.emplace_back(image.width, image.height, std::move(image.argb));
                        }
                    }
                    icon = true;
                }
            }
            if (next.menu && device_menu_ != *next.menu) {
                changed = changed_items(device_menu_, *next.menu);
                device_menu_ = *next.menu;
                view.device = device_menu_;
                ++layout_revision_;
                menu = true;
            }
        }
        if (stopped_ || !loop_.running()) return;
        try {
            if (tooltip) item_->emitSignal("NewToolTip").onInterface(kItemInterface);
            if (icon) item_->emitSignal("NewIcon").onInterface(kItemInterface);
            if (menu) emit_menu_change(changed, view);
            if (window_entry) {
                menu_->emitSignal("ItemsPropertiesUpdated")
                    .onInterface(kMenuInterface)
                    .withArguments(std::vector<GroupProperties>{{kWindowEntryId,
                                                                 properties_of(kWindowEntryId, {"label"}, view)}},
                                   std::vector<RemovedProperties>{});
            }
        } catch (...) {
            // The bus is gone; the loop has ended or is about to.
        }
    }

    bool running() const override { return loop_.running(); }
    bool host_present() const override { return host_present_.load(); }

    // One signal for a changed device menu: the changed properties, or a new
    // layout when the entries are not the same ones (`changed` empty).
    void emit_menu_change(const std::optional<std::vector<ChangedItem>>& changed, const MenuState& view) {
        if (!changed) {
            menu_->emitSignal("LayoutUpdated")
                .onInterface(kMenuInterface)
                .withArguments(layout_revision_.load(), kMenuRootId);
            return;
        }
        std::vector<GroupProperties> updated;
        for (const ChangedItem& item : *changed) {
            updated.emplace_back(item.id, properties_of(item.id, item.properties, view));
        }
        // Only an action changed (the same texts and checks): nothing to tell.
        if (updated.empty()) return;
        menu_->emitSignal("ItemsPropertiesUpdated")
            .onInterface(kMenuInterface)
            .withArguments(updated, std::vector<RemovedProperties>{});
    }

    void shutdown() override {
        if (stopped_) return;
        stopped_ = true;
        loop_.stop();
        // The loop has ended, so this thread may use the connection. Releasing
        // the name makes the hosts drop the icon at once.
        if (name_owned_) bus::release_name(*connection_, bus_name_);
        host_present_.store(false);
        watcher_owner_.reset();
        watcher_.reset();
        menu_.reset();
        item_.reset();
        connection_.reset();
    }

private:
    void request(TrayRequest value) { requests_.send(value); }

    std::string status() const {
        std::lock_guard lock(mutex_);
        return status_;
    }

    // On the loop thread, from here on.

    void register_async() {
        watcher_->callMethodAsync("RegisterStatusNotifierItem")
            .onInterface(kWatcherInterface)
            .withTimeout(bus::kCallTimeout)
            .withArguments(bus_name_)
            .uponReplyInvoke([this](const sdbus::Error* error) {
                if (error == nullptr && !host_present_.exchange(true)) request(TrayRequest::HostAppeared);
            });
    }

    void host_gone() {
        if (host_present_.exchange(false)) request(TrayRequest::HostGone);
    }

    const MenuSwitch& switch_of(SwitchId which) const { return switches_[static_cast<std::size_t>(which)]; }

    // The device's entries and the window's state as the window last handed them over.
    void take_device_menu() {
        std::lock_guard lock(mutex_);
        menu_state_.device = device_menu_;
        menu_state_.window_shown = window_shown_;
    }

    // Reads the switch entries' settings and takes the device's entries;
    // what of the switches differs from what the hosts were last shown,
    // they are told (update_menu() told them of the device's entries).
    void refresh_menu() {
        take_device_menu();
        std::vector<GroupProperties> updated;
        for (const MenuEntry& entry : kMenuEntries) {
            if (entry.kind != MenuKind::Switch) continue;
            const MenuSwitch& menu_switch = switch_of(*entry.which);
            if (!menu_switch.present()) continue;
            SwitchState now = read_switch(menu_switch);
            SwitchState& shown = menu_state_.of(*entry.which);
            std::vector<std::string> names;
            if (now.on != shown.on) names.emplace_back("toggle-state");
            if (now.unavailable != shown.unavailable) {
                names.emplace_back("enabled");
                names.emplace_back("label");
            }
            if (names.empty()) continue;
            shown = std::move(now);
            updated.emplace_back(entry.id, properties_of(entry.id, names, menu_state_));
        }
        if (updated.empty()) return;
        ++layout_revision_;
        try {
            menu_->emitSignal("ItemsPropertiesUpdated")
                .onInterface(kMenuInterface)
                .withArguments(updated, std::vector<RemovedProperties>{});
        } catch (...) {
        }
    }

    // A host is about to show the menu: true when it has to ask for it again.
    bool about_to_show() {
        const std::uint32_t before = layout_revision_;
        refresh_menu();
        return layout_revision_ != before;
    }

    // Sends the entry's request or its device action, or flips its switch,
    // for a "clicked" event; other events are ignored.
    void menu_event(std::int32_t id, const std::string& event) {
        if (event != "clicked") return;
        const MenuEntry* entry = find_menu_entry(id);
        if (entry == nullptr) {
            device_event(id);
            return;
        }
        switch (entry->kind) {
            case MenuKind::Standard:
                if (entry->action) request(*entry->action);
                break;
            case MenuKind::Window: {
                // What the entry read when it was clicked: the window's state as last handed over.
                bool shown = false;
                {
                    std::lock_guard lock(mutex_);
                    shown = window_shown_;
                }
                request(shown ? TrayRequest::Hide : TrayRequest::Show);
                break;
            }
            case MenuKind::Separator:
                break;
            case MenuKind::Switch: {
                const MenuSwitch& menu_switch = switch_of(*entry->which);
                if (!menu_switch.present()) break;
                // A disabled entry does nothing, whatever a host sends.
                if (menu_switch.unavailable && menu_switch.unavailable()) {
                    refresh_menu();
                    break;
                }
                const bool written = menu_switch.write(!menu_switch.read()).has_value();
                if (!written && entry->which == SwitchId::Autostart) request(TrayRequest::AutostartFailed);
                refresh_menu();
                break;
            }
        }
    }

    // A device entry that is enabled and has an action sends it to the
    // window; the menu it was clicked in is the one the window last handed over.
    void device_event(std::int32_t id) {
        std::optional<DeviceAction> action;
        {
            std::lock_guard lock(mutex_);
            const MenuItem* item = find_device_item(device_menu_, id);
            if (item != nullptr && item->enabled) action = item->action;
        }
        if (action) device_actions_.send(std::move(*action));
    }

    // Whether the id names an item, without reading the switches (AboutToShow
    // reads them itself, to tell whether anything changed).
    bool known_item(std::int32_t id) {
        take_device_menu();
        return is_menu_item(id, menu_state_);
    }

    // The menu as the hosts see it now, for a handler that reads it.
    const MenuState& current_menu() {
        refresh_menu();
        return menu_state_;
    }

void export_item() {
        item_ = sdbus::createObject(*connection_, kItemPath);
        sdbus::IObject& o = *item_;
        const char* in = kItemInterface;

        auto text = [](std::string_view value) { return [s = std::string(value)] { return s; }; };
        o.registerProperty("Category").onInterface(in).withGetter(text("ApplicationStatus"));
        o.registerProperty("Id").onInterface(in).withGetter(text(kItemId));
        o.registerProperty("Title").onInterface(in).withGetter(text(title_));
        o.registerProperty("Status").onInterface(in).withGetter(text("Active"));
        o.registerProperty("WindowId").onInterface(in).withGetter([] { return std::int32_t{0}; });
        o.registerProperty("IconThemePath").onInterface(in).withGetter(text(""));
        // While a battery is drawn the name is empty: hosts prefer a name to a pixmap.
        o.registerProperty("IconName").onInterface(in).withGetter([this] {
            std::lock_guard lock(mutex_);
            return look_ ? std::string() : std::string(kIconName);
        });
        o.registerProperty("IconPixmap").onInterface(in).withGetter([this] {
            try {
                std::lock_guard lock(mutex_);
                return pixmaps_;
            } catch (...) {
                rethrow_as_bus_error();
            }
        });
        o.registerProperty("OverlayIconName").onInterface(in).withGetter(text(""));
        o.registerProperty("OverlayIconPixmap").onInterface(in).withGetter([] { return std::vector<Pixmap>{}; });
        o.registerProperty("AttentionIconName").onInterface(in).withGetter(text(""));
        o.registerProperty("AttentionIconPixmap").onInterface(in).withGetter([] { return std::vector<Pixmap>{}; });
        o.registerProperty("AttentionMovieName").onInterface(in).withGetter(text(""));
        o.registerProperty("ItemIsMenu").onInterface(in).withGetter([] { return false; });
        o.registerProperty("Menu").onInterface(in).withGetter([] { return sdbus::ObjectPath(kMenuPath); });
        o.registerProperty("ToolTip").onInterface(in).withGetter([this] {
            try {
                return ToolTip(std::string(), std::vector<Pixmap>{}, title_,
                               escape_markup(status()));
            } catch (...) {
                rethrow_as_bus_error();
            }
        });

        o.registerMethod("Activate").onInterface(in).withInputParamNames("x", "y").implementedAs(
            [this](std::int32_t, std::int32_t) {
                try {
                    request(TrayRequest::Toggle);
                } catch (...) {
                    rethrow_as_bus_error();
                }
            });
        // A middle click: the next noise-control mode, as the earbuds' own
        // button goes; the program knows whether the device has one.
        o.registerMethod("SecondaryActivate").onInterface(in).withInputParamNames("x", "y").implementedAs(
            [this](std::int32_t, std::int32_t) {
                try {
                    request(TrayRequest::NextNoiseMode);
                } catch (...) {
                    rethrow_as_bus_error();
                }
            });
        // A host that draws no dbusmenu (swaybar, GNOME without the
        // extension) asks the item to show its menu itself: the window shows,
        // with the same switches in its "Программа" section.
        o.registerMethod("ContextMenu").onInterface(in).withInputParamNames("x", "y").implementedAs(
            [this](std::int32_t, std::int32_t) {
                try {
                    request(TrayRequest::Show);
                } catch (...) {
                    rethrow_as_bus_error();
                }
            });
        o.registerMethod("Scroll").onInterface(in).withInputParamNames("delta", "orientation").implementedAs(
            [](std::int32_t, const std::string&) {});

        o.registerSignal("NewTitle").onInterface(in);
        o.registerSignal("NewIcon").onInterface(in);
        o.registerSignal("NewAttentionIcon").onInterface(in);
        o.registerSignal("NewOverlayIcon").onInterface(in);
        o.registerSignal("NewToolTip").onInterface(in);
        o.registerSignal("NewStatus").onInterface(in).withParameters<std::string>("status");
        o.finishRegistration();
    }

    void export_menu() {
        menu_ = sdbus::createObject(*connection_, kMenuPath);
        sdbus::IObject& o = *menu_;
        const char* in = kMenuInterface;

        o.registerProperty("Version").onInterface(in).withGetter([] { return std::uint32_t{3}; });
        o.registerProperty("TextDirection").onInterface(in).withGetter([] { return std::string("ltr"); });
        o.registerProperty("Status").onInterface(in).withGetter([] { return std::string("normal"); });
        o.registerProperty("IconThemePath").onInterface(in).withGetter([] { return std::vector<std::string>{}; });

        o.registerMethod("GetLayout")
            .onInterface(in)
            .withInputParamNames("parentId", "recursionDepth", "propertyNames")
            .withOutputParamNames("revision", "layout")
            .implementedAs([this](std::int32_t parent, std::int32_t depth, const std::vector<std::string>& names) {
                try {
                    const MenuState& menu = current_menu();
                    if (!is_menu_item(parent, menu)) unknown_item(parent);
                    return std::tuple<std::uint32_t, Layout>(layout_revision_.load(),
                                                             layout_of(parent, depth, wanted_names(names), menu));
                } catch (...) {
                    rethrow_as_bus_error();
                }
            });
        o.registerMethod("GetGroupProperties")
            .onInterface(in)
            .withInputParamNames("ids", "propertyNames")
            .withOutputParamNames("properties")
            .implementedAs([this](const std::vector<std::int32_t>& ids, const std::vector<std::string>& names) {
                try {
                    const MenuState& menu = current_menu();
                    std::vector<std::int32_t> all{kMenuRootId};
                    collect_ids(menu.device.items, all);
                    for (const MenuEntry& entry : kMenuEntries) all.push_back(entry.id);
                    // Each item of the menu once, however often it is asked
                    // for; ids of no item are passed over.
                    std::vector<std::int32_t> wanted;
                    if (ids.empty()) {
                        wanted = all;
                    } else {
                        std::set<std::int32_t> asked;
                        for (std::int32_t id : ids) {
                            if (asked.size() == all.size()) break;
                            if (std::find(all.begin(), all.end(), id) != all.end() && asked.insert(id).second) {
                                wanted.push_back(id);
                            }
                        }
                    }
                    const std::vector<std::string> chosen = wanted_names(names);
                    std::vector<GroupProperties> out;
                    for (std::int32_t id : wanted) out.emplace_back(id, properties_of(id, chosen, menu));
                    return out;
                } catch (...) {
                    rethrow_as_bus_error();
                }
            });
        o.registerMethod("GetProperty")
            .onInterface(in)
            .withInputParamNames("id", "name")
            .withOutputParamNames("value")
            .implementedAs([this](std::int32_t id, const std::string& name) {
                try {
                    Properties props = all_properties(id, current_menu());
                    auto it = props.find(name);
                    if (it == props.end()) {
                        throw sdbus::Error(kInvalidArgs, fmt::format("menu item {} has no property {}", id, name));
                    }
                    return it->second;
                } catch (...) {
                    rethrow_as_bus_error();
                }
            });
        o.registerMethod("Event")
            .onInterface(in)
            .withInputParamNames("id", "eventId", "data", "timestamp")
            .implementedAs([this](std::int32_t id, const std::string& event, const sdbus::Variant&, std::uint32_t) {
                try {
                    if (!known_item(id)) unknown_item(id);
                    menu_event(id, event);
                } catch (...) {
                    rethrow_as_bus_error();
                }
            });
        o.registerMethod("EventGroup")
            .onInterface(in)
            .withInputParamNames("events")
            .withOutputParamNames("idErrors")
            .implementedAs([this](const std::vector<MenuEvent>& events) {
                try {
                    std::vector<std::int32_t> id_errors;
                    for (const MenuEvent& e : events) {
                        const std::int32_t id = std::get<0>(e);
                        if (!known_item(id)) {
                            id_errors.push_back(id);
                            continue;
                        }
                        menu_event(id, std::get<1>(e));
                    }
                    return id_errors;
                } catch (...) {
                    rethrow_as_bus_error();
                }
            });
        o.registerMethod("AboutToShow")
            .onInterface(in)
            .withInputParamNames("id")
            .withOutputParamNames("needUpdate")
            .implementedAs([this](std::int32_t id) {
                try {
                    if (!known_item(id)) unknown_item(id);
                    return about_to_show();
                } catch (...) {
                    rethrow_as_bus_error();
                }
            });
        o.registerMethod("AboutToShowGroup")
            .onInterface(in)
            .withInputParamNames("ids")
            .withOutputParamNames("updatesNeeded", "idErrors")
            .implementedAs([this](const std::vector<std::int32_t>& ids) {
                try {
                    std::vector<std::int32_t> updates, id_errors;
                    for (std::int32_t id : ids) {
                        if (!known_item(id)) id_errors.push_back(id);
                    }
                    if (about_to_show()) updates.push_back(kMenuRootId);
                    return std::tuple<std::vector<std::int32_t>, std::vector<std::int32_t>>(std::move(updates),
                                                                                            std::move(id_errors));
                } catch (...) {
                    rethrow_as_bus_error();
                }
            });

        o.registerSignal("ItemsPropertiesUpdated")
            .onInterface(in)
            .withParameters<std::vector<GroupProperties>, std::vector<RemovedProperties>>("updatedProps",
                                                                                          "removedProps");
        o.registerSignal("LayoutUpdated").onInterface(in).withParameters<std::uint32_t, std::int32_t>("revision",
                                                                                                      "parent");
        o.registerSignal("ItemActivationRequested")
            .onInterface(in)
            .withParameters<std::int32_t, std::uint32_t>("id", "timestamp");
        o.finishRegistration();
    }

    Sender<TrayRequest> requests_;
    Sender<DeviceAction> device_actions_;
    mutable std::mutex mutex_;
    std::string status_;  // guarded by mutex_
    std::optional<BatteryLook> look_;  // guarded by mutex_; none: the program's icon
    std::vector<Pixmap> pixmaps_;      // guarded by mutex_; look_ in kIconSizes
    DeviceMenu device_menu_;           // guarded by mutex_; as the window last handed it over
    bool window_shown_ = false;        // guarded by mutex_; as the window last handed it over

    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> item_;
    std::unique_ptr<sdbus::IObject> menu_;
    std::unique_ptr<sdbus::IProxy> watcher_;  // used by the loop thread once it runs
    sdbus::Slot watcher_owner_;
    std::string bus_name_;
    bool name_owned_ = false;
    std::atomic<bool> host_present_{false};

    const std::string title_;  // the item's Title and its tooltip's title

    // The menu's changing part; touched by the loop thread only.
    std::array<MenuSwitch, kSwitchCount> switches_;  // by SwitchId
    MenuState menu_state_;
    // Grows with every change of the menu (the loop's switches, the window's device entries).
    std::atomic<std::uint32_t> layout_revision_{1};

    bus::LoopThread loop_;
    bool stopped_ = false;  // touched by the owner's thread only
};

}  // namespace

Result<std::unique_ptr<TrayHandle>> start_tray(Sender<TrayRequest> requests, std::string status,
                                                TrayOptions options) {
    const std::string title = options.title.value_or(std::string(kItemTitle));
    auto service = std::make_unique<TrayService>(std::move(requests), std::move(status), title, options);
    try {
        service->connect(options.bus_address);
        service->start_loop();
    } catch (const std::exception& e) {
        return std::unexpected(Error(std::string(kStartFailed)).caused_by(bus::error_of(e)));
    }
    return service;
}

}  // namespace hushlink::tray
