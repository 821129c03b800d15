// The tray service against a private dbus-daemon, a fake StatusNotifierWatcher
// and a client proxy that calls the item the way a tray host does.

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/channel.hpp"
#include "support/scoped_env.hpp"
#include "tray/bus_fixture.hpp"
#include "tray/icon.hpp"
#include "tray/item.hpp"
#include "tray/tray.hpp"

namespace hushlink::tray {
namespace {

using namespace std::chrono_literals;
using testing::FakeWatcher;
using testing::Layout;
using testing::PrivateBus;
using testing::ToolTip;
using testing::TrayClient;

constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

std::vector<TrayRequest> drain(Receiver<TrayRequest>& requests) {
    std::vector<TrayRequest> out;
    while (auto r = requests.try_recv()) out.push_back(*r);
    return out;
}

TrayOptions on_bus(const std::string& address, MenuSwitch autostart = {}, MenuSwitch reconnect = {},
                   MenuSwitch notifications = {}) {
    TrayOptions options;
    options.bus_address = address;
    options.autostart = std::move(autostart);
    options.reconnect = std::move(reconnect);
    options.notifications = std::move(notifications);
    return options;
}

// The "start at login" setting as the tray's thread reads and writes it.
struct FakeAutostart {
    std::atomic<bool> on{false};
    std::atomic<bool> failing{false};
    std::atomic<int> writes{0};

    static MenuSwitch menu_switch(const std::shared_ptr<FakeAutostart>& self) {
        return MenuSwitch{[self] { return self->on.load(); },
                          [self](bool value) -> Result<void> {
                              ++self->writes;
                              if (self->failing) return std::unexpected(Error("Read-only file system (os error 30)"));
                              self->on = value;
                              return {};
                          },
                          {}};
    }
};

// The window's reconnect preference as the tray's thread sees it, and whether
// BlueZ can be heard.
struct FakeReconnect {
    std::atomic<bool> on{false};
    std::atomic<bool> no_bluez{false};
    std::atomic<int> writes{0};

    static MenuSwitch menu_switch(const std::shared_ptr<FakeReconnect>& self) {
        return MenuSwitch{[self] { return self->on.load(); },
                          [self](bool value) -> Result<void> {
                              ++self->writes;
                              self->on = value;
                              return {};
                          },
                          [self]() -> std::optional<std::string> {
                              if (self->no_bluez) return "нет доступа к BlueZ";
                              return std::nullopt;
                          }};
    }
};

class ATrayOnAPrivateBus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus_.address().empty()) << bus_.error();
        watcher_ = std::make_unique<FakeWatcher>(bus_.address());
        auto [sender, receiver] = make_channel<TrayRequest>();
        requests_ = std::move(receiver);
        notifications_->on = true;
        auto tray = start_tray(std::move(sender), std::string(kInitialStatus),
                               on_bus(bus_.address(), FakeAutostart::menu_switch(autostart_),
                                      FakeReconnect::menu_switch(reconnect_),
                                      FakeReconnect::menu_switch(notifications_)));
        ASSERT_TRUE(tray.has_value()) << tray.error().full_text();
        tray_ = std::move(*tray);
        // With a watcher running, registration is part of start-up: the
        // watcher has it already and the window learns it from the handle.
        ASSERT_EQ(watcher_->registrations().size(), 1u);
        ASSERT_TRUE(tray_->host_present());
        item_name_ = watcher_->registrations().front();
        client_ = std::make_unique<TrayClient>(bus_.address(), item_name_);
    }

    std::vector<TrayRequest> requests() { return drain(requests_); }

    // Waits until exactly these requests have come in.
    bool wait_for_requests(const std::vector<TrayRequest>& expected) {
        std::vector<TrayRequest> got;
        const bool arrived = testing::wait_until(
            [&] {
                for (TrayRequest r : requests()) got.push_back(r);
                return got.size() >= expected.size();
            },
            5s);
        EXPECT_EQ(got, expected);
        return arrived && got == expected;
    }

    ToolTip tooltip() { return client_->item_property("ToolTip").get<ToolTip>(); }

    void call_event(std::int32_t id, const std::string& event) {
        client_->menu()
            .callMethod("Event")
            .onInterface(kMenu)
            .withArguments(id, event, sdbus::Variant(std::int32_t{0}), std::uint32_t{0});
    }

    std::vector<std::int32_t> call_event_group(const std::vector<testing::MenuEvent>& events) {
        std::vector<std::int32_t> id_errors;
        client_->menu().callMethod("EventGroup").onInterface(kMenu).withArguments(events).storeResultsTo(id_errors);
        return id_errors;
    }

    // Out-arguments are read into fresh values: sdbus-c++ appends to containers.
    Layout layout(std::int32_t parent, std::int32_t depth, const std::vector<std::string>& names) {
        std::uint32_t revision = 0;
        Layout root;
        client_->menu()
            .callMethod("GetLayout")
            .onInterface(kMenu)
            .withArguments(parent, depth, names)
            .storeResultsTo(revision, root);
        return root;
    }

    bool about_to_show() {
        bool need_update = false;
        client_->menu().callMethod("AboutToShow").onInterface(kMenu).withArguments(std::int32_t{0}).storeResultsTo(
            need_update);
        return need_update;
    }

    // The autostart entry's check state as GetLayout gives it.
    std::int32_t toggle_state() {
        const Layout entry = layout(kAutostartId, 0, {"toggle-state"});
        return std::get<1>(entry).at("toggle-state").get<std::int32_t>();
    }

    // The autostart entry's check states in the ItemsPropertiesUpdated
    // signals since the last call; any other content fails the test.
    std::vector<std::int32_t> signalled_states() {
        std::vector<std::int32_t> states;
        for (const auto& updated : client_->drain_menu_updates()) {
            EXPECT_EQ(updated.size(), 1u);
            for (const testing::GroupProperties& item : updated) {
                const testing::Properties& props = std::get<1>(item);
                EXPECT_EQ(std::get<0>(item), kAutostartId);
                EXPECT_EQ(props.size(), 1u);
                states.push_back(props.at("toggle-state").get<std::int32_t>());
            }
        }
        return states;
    }

    std::vector<testing::GroupProperties> group_properties(const std::vector<std::int32_t>& ids,
                                                           const std::vector<std::string>& names) {
        std::vector<testing::GroupProperties> group;
        client_->menu().callMethod("GetGroupProperties").onInterface(kMenu).withArguments(ids, names).storeResultsTo(
            group);
        return group;
    }

    PrivateBus bus_;
    std::unique_ptr<FakeWatcher> watcher_;
    std::shared_ptr<FakeAutostart> autostart_ = std::make_shared<FakeAutostart>();
    std::shared_ptr<FakeReconnect> reconnect_ = std::make_shared<FakeReconnect>();
    // The window's notifications setting, a switch like reconnecting.
    std::shared_ptr<FakeReconnect> notifications_ = std::make_shared<FakeReconnect>();
    Receiver<TrayRequest> requests_;
    std::unique_ptr<TrayHandle> tray_;
    std::string item_name_;
    std::unique_ptr<TrayClient> client_;
};

TEST_F(ATrayOnAPrivateBus, RegistersItsOwnNameWithTheWatcher) {
    const std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-";
    EXPECT_EQ(item_name_.rfind(prefix, 0), 0u) << item_name_;
    EXPECT_TRUE(client_->name_has_owner(item_name_));
    EXPECT_TRUE(tray_->running());
}

TEST_F(ATrayOnAPrivateBus, ItemPropertiesAreTheProgramsOwn) {
    struct TextProperty {
        const char* name;
        const char* value;
    };
    constexpr TextProperty kTexts[] = {
        {"Category", "ApplicationStatus"}, {"Id", "hushlink"},       {"Title", "hushlink"},
        {"Status", "Active"},              {"IconName", "audio-headphones"}, {"OverlayIconName", ""},
        {"AttentionIconName", ""},         {"AttentionMovieName", ""},       {"IconThemePath", ""},
    };
    for (const auto& [name, value] : kTexts) {
        SCOPED_TRACE(name);
        EXPECT_EQ(client_->item_property(name).get<std::string>(), value);
    }
    EXPECT_EQ(client_->item_property("WindowId").get<std::int32_t>(), 0);
    EXPECT_FALSE(client_->item_property("ItemIsMenu").get<bool>());
    EXPECT_EQ(client_->item_property("Menu").get<sdbus::ObjectPath>(), "/MenuBar");
    for (const char* pixmap : {"IconPixmap", "OverlayIconPixmap", "AttentionIconPixmap"}) {
        SCOPED_TRACE(pixmap);
        EXPECT_TRUE(client_->item_property(pixmap).get<std::vector<testing::Pixmap>>().empty());
    }

    const ToolTip tip = tooltip();
    EXPECT_EQ(std::get<0>(tip), "");
    EXPECT_TRUE(std::get<1>(tip).empty());
    EXPECT_EQ(std::get<2>(tip), "hushlink");
    EXPECT_EQ(std::get<3>(tip), "не подключено");
}

TEST_F(ATrayOnAPrivateBus, MenuObjectProperties) {
    EXPECT_EQ(client_->menu_property("Version").get<std::uint32_t>(), 3u);
    EXPECT_EQ(client_->menu_property("TextDirection").get<std::string>(), "ltr");
    EXPECT_EQ(client_->menu_property("Status").get<std::string>(), "normal");
    EXPECT_TRUE(client_->menu_property("IconThemePath").get<std::vector<std::string>>().empty());
}

// Each hand on the icon as a host without a menu (swaybar) calls it: the
// primary click toggles, the middle one steps the noise control, the right
// one asks for the menu, which the window's "Программа" stands in for; the
// wheel does nothing.
TEST_F(ATrayOnAPrivateBus, EveryClickOnTheIconSendsExactlyItsOneRequest) {
    struct Hand {
        const char* method;
        std::optional<TrayRequest> sent;
    };
    constexpr Hand kHands[] = {
        {"Activate", TrayRequest::Toggle},
        {"SecondaryActivate", TrayRequest::NextNoiseMode},
        {"ContextMenu", TrayRequest::Show},
        {"Activate", TrayRequest::Toggle},
    };
    for (const Hand& hand : kHands) {
        SCOPED_TRACE(hand.method);
        client_->item().callMethod(hand.method).onInterface(kItem).withArguments(std::int32_t{10}, std::int32_t{20});
        EXPECT_EQ(requests(), std::vector<TrayRequest>{*hand.sent});
    }
    client_->item().callMethod("Scroll").onInterface(kItem).withArguments(std::int32_t{120}, std::string("vertical"));
    EXPECT_TRUE(requests().empty());

    // Once the window has gone, requests are dropped and the host still gets its reply.
    requests_ = Receiver<TrayRequest>();
    EXPECT_NO_THROW(
        client_->item().callMethod("Activate").onInterface(kItem).withArguments(std::int32_t{0}, std::int32_t{0}));
    EXPECT_NO_THROW(call_event(3, "clicked"));
    EXPECT_TRUE(tray_->running());
}

struct MenuEventCase {
    std::int32_t id;
    const char* event;
    std::optional<TrayRequest> sent;
};

// Only "clicked" on an entry with an action does something.
constexpr MenuEventCase kMenuEvents[] = {
    {1, "clicked", TrayRequest::Show},
    {3, "clicked", TrayRequest::Quit},
    {1, "hovered", std::nullopt},
    {3, "opened", std::nullopt},
    {kNotificationsId, "hovered", std::nullopt},
    {2, "clicked", std::nullopt},
    {0, "clicked", std::nullopt},
};

TEST_F(ATrayOnAPrivateBus, MenuEntriesThroughEvent) {
    for (const MenuEventCase& c : kMenuEvents) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.event);
        call_event(c.id, c.event);
        std::vector<TrayRequest> expected;
        if (c.sent) expected.push_back(*c.sent);
        EXPECT_EQ(requests(), expected);
    }
    try {
        call_event(99, "clicked");
        ADD_FAILURE() << "an unknown item id was accepted";
    } catch (const sdbus::Error& e) {
        EXPECT_EQ(e.getName(), kInvalidArgs);
    }
    EXPECT_TRUE(requests().empty());
}

TEST_F(ATrayOnAPrivateBus, MenuEntriesThroughEventGroup) {
    std::vector<testing::MenuEvent> events;
    std::vector<TrayRequest> expected;
    for (const MenuEventCase& c : kMenuEvents) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.event);
        const testing::MenuEvent event(c.id, std::string(c.event), sdbus::Variant(std::string()), std::uint32_t{7});
        EXPECT_TRUE(call_event_group({event}).empty());
        std::vector<TrayRequest> one;
        if (c.sent) one.push_back(*c.sent);
        EXPECT_EQ(requests(), one);
        events.push_back(event);
        if (c.sent) expected.push_back(*c.sent);
    }
    // A whole group is handled in order; unknown ids come back as errors.
    events.emplace_back(42, std::string("clicked"), sdbus::Variant(std::string()), std::uint32_t{7});
    EXPECT_EQ(call_event_group(events), std::vector<std::int32_t>{42});
    EXPECT_EQ(requests(), expected);
}

// While the window is on screen the first entry hides it: its label says so,
// the hosts are told of the new label, and a click sends Hide.
TEST_F(ATrayOnAPrivateBus, TheFirstEntryFollowsTheWindow) {
    auto label = [&] { return std::get<1>(layout(kWindowEntryId, 0, {"label"})).at("label").get<std::string>(); };
    EXPECT_EQ(label(), "Показать окно");
    client_->drain_menu_updates();

    tray_->show(TrayShow{.window_shown = true});
    EXPECT_EQ(label(), "Скрыть окно");
    call_event(kWindowEntryId, "clicked");
    EXPECT_EQ(requests(), std::vector<TrayRequest>{TrayRequest::Hide});
    tray_->show(TrayShow{.window_shown = true});  // no change, no signal
    tray_->show(TrayShow{.window_shown = false});
    EXPECT_EQ(label(), "Показать окно");
    call_event(kWindowEntryId, "clicked");
    EXPECT_EQ(requests(), std::vector<TrayRequest>{TrayRequest::Show});

    std::vector<std::string> told;
    ASSERT_TRUE(testing::wait_until(
        [&] {
            for (const auto& updated : client_->drain_menu_updates()) {
                for (const testing::GroupProperties& item : updated) {
                    EXPECT_EQ(std::get<0>(item), kWindowEntryId);
                    told.push_back(std::get<1>(item).at("label").get<std::string>());
                }
            }
            return told.size() >= 2;
        },
        5s));
    EXPECT_EQ(told, (std::vector<std::string>{"Скрыть окно", "Показать окно"}));
}

TEST_F(ATrayOnAPrivateBus, LayoutHasTheSixEntries) {
    const Layout root = layout(0, -1, {});
    EXPECT_EQ(std::get<0>(root), 0);
    EXPECT_EQ(std::get<1>(root).at("children-display").get<std::string>(), "submenu");

    const auto& children = std::get<2>(root);
    ASSERT_EQ(children.size(), 6u);
    enum class Kind { Entry, Check, Separator };
    struct Expected {
        std::int32_t id;
        Kind kind;
        const char* label;
        const char* icon_name;  // nullptr: none
        std::int32_t toggle_state;
    };
    // Autostart and reconnecting are off in the fakes, notifications on.
    constexpr Expected kEntries[] = {
        {1, Kind::Entry, "Показать окно", "window-restore", 0},
        {4, Kind::Check, "Запускать при входе в систему", nullptr, 0},
        {5, Kind::Check, "Переподключаться автоматически", nullptr, 0},
        {6, Kind::Check, "Уведомления", nullptr, 1},
        {2, Kind::Separator, nullptr, nullptr, 0},
        {3, Kind::Entry, "Выход", "application-exit", 0},
    };
    for (std::size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(i);
        const Layout entry = children[i].get<Layout>();
        const auto& props = std::get<1>(entry);
        const Expected& e = kEntries[i];
        EXPECT_EQ(std::get<0>(entry), e.id);
        EXPECT_TRUE(std::get<2>(entry).empty());
        EXPECT_TRUE(props.at("enabled").get<bool>());
        EXPECT_TRUE(props.at("visible").get<bool>());
        switch (e.kind) {
            case Kind::Separator:
                EXPECT_EQ(props.at("type").get<std::string>(), "separator");
                EXPECT_EQ(props.count("label"), 0u);
                break;
            case Kind::Check:
                EXPECT_EQ(props.at("label").get<std::string>(), e.label);
                EXPECT_EQ(props.at("toggle-type").get<std::string>(), "checkmark");
                EXPECT_EQ(props.at("toggle-state").get<std::int32_t>(), e.toggle_state);
                EXPECT_EQ(props.count("icon-name"), 0u);
                break;
            case Kind::Entry:
                EXPECT_EQ(props.at("label").get<std::string>(), e.label);
                EXPECT_EQ(props.at("icon-name").get<std::string>(), e.icon_name);
                EXPECT_EQ(props.count("type"), 0u);
                EXPECT_EQ(props.count("toggle-type"), 0u);
                break;
        }
    }

    // Depth 0 leaves the children out; a property list keeps only those named.
    EXPECT_TRUE(std::get<2>(layout(0, 0, {})).empty());
    const Layout labels = layout(0, -1, {"label"});
    ASSERT_EQ(std::get<2>(labels).size(), 6u);
    EXPECT_EQ(std::get<1>(std::get<2>(labels)[0].get<Layout>()).size(), 1u);
    EXPECT_TRUE(std::get<1>(std::get<2>(labels)[4].get<Layout>()).empty());
    // An entry's own layout has no children.
    const Layout exit_entry = layout(3, -1, {});
    EXPECT_EQ(std::get<1>(exit_entry).at("label").get<std::string>(), "Выход");
    EXPECT_TRUE(std::get<2>(exit_entry).empty());

    EXPECT_THROW(layout(99, -1, {}), sdbus::Error);
}

TEST_F(ATrayOnAPrivateBus, GroupPropertiesPropertyAndAboutToShow) {
    const auto group = group_properties({3, 99, 1}, {"label"});
    ASSERT_EQ(group.size(), 2u);
    EXPECT_EQ(std::get<0>(group[0]), 3);
    EXPECT_EQ(std::get<1>(group[0]).at("label").get<std::string>(), "Выход");
    EXPECT_EQ(std::get<0>(group[1]), 1);
    EXPECT_EQ(std::get<1>(group[1]).at("label").get<std::string>(), "Показать окно");

    EXPECT_EQ(group_properties({}, {}).size(), 7u);  // no ids: every item

    sdbus::Variant value;
    client_->menu()
        .callMethod("GetProperty")
        .onInterface(kMenu)
        .withArguments(std::int32_t{3}, std::string("icon-name"))
        .storeResultsTo(value);
    EXPECT_EQ(value.get<std::string>(), "application-exit");
    EXPECT_THROW(client_->menu()
                     .callMethod("GetProperty")
                     .onInterface(kMenu)
                     .withArguments(std::int32_t{1}, std::string("shortcut"))
                     .storeResultsTo(value),
                 sdbus::Error);

    // Nothing changed since start-up: no update is needed.
    EXPECT_FALSE(about_to_show());
    std::vector<std::int32_t> updates, id_errors;
    client_->menu()
        .callMethod("AboutToShowGroup")
        .onInterface(kMenu)
        .withArguments(std::vector<std::int32_t>{0, 1, 99})
        .storeResultsTo(updates, id_errors);
    EXPECT_TRUE(updates.empty());
    EXPECT_EQ(id_errors, std::vector<std::int32_t>{99});
    EXPECT_TRUE(requests().empty());
}

// A caller that asks for the same items and names over and over gets each
// item of the menu once, with each name once: the reply stays the size of
// the menu, however long the lists are.
TEST_F(ATrayOnAPrivateBus, GroupPropertiesAnswerEachItemOnce) {
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 100'000; ++i) ids.push_back(i % 2 == 0 ? 3 : 1000 + i);
    ids.push_back(1);
    ids.push_back(3);
    std::vector<std::string> names(100'000, "label");
    for (int i = 0; i < 100; ++i) names.push_back(fmt::format("x-{}", i));
    names.push_back("enabled");
    const auto group = group_properties(ids, names);
    ASSERT_EQ(group.size(), 2u);
    EXPECT_EQ(std::get<0>(group[0]), 3);
    EXPECT_EQ(std::get<0>(group[1]), 1);
    // Names past a menu item's worth of distinct ones are not read: only "label" is.
    EXPECT_EQ(std::get<1>(group[0]).size(), 1u);
    EXPECT_EQ(std::get<1>(group[0]).at("label").get<std::string>(), "Выход");
    // Asked for once each, every name counts.
    EXPECT_EQ(std::get<1>(group_properties({3}, {"label", "enabled", "visible"})[0]).size(), 3u);
    EXPECT_TRUE(tray_->running());
}

// The check entry shows the setting as the file says it when a host asks; a
// click writes the flipped state and tells the hosts.
TEST_F(ATrayOnAPrivateBus, AutostartEntryFollowsTheSettingAndFlipsIt) {
    EXPECT_EQ(toggle_state(), 0);

    // Changed behind the tray's back (the file written by hand): the next
    // AboutToShow finds it, asks for an update and signals the new state.
    autostart_->on = true;
    EXPECT_TRUE(about_to_show());
    EXPECT_EQ(signalled_states(), std::vector<std::int32_t>{1});
    EXPECT_FALSE(about_to_show());
    EXPECT_EQ(toggle_state(), 1);

    // A click turns it off, and on again.
    for (const bool expected : {false, true}) {
        SCOPED_TRACE(expected);
        call_event(kAutostartId, "clicked");
        EXPECT_EQ(autostart_->on.load(), expected);
        EXPECT_EQ(toggle_state(), expected ? 1 : 0);
        EXPECT_EQ(signalled_states(), std::vector<std::int32_t>{expected ? 1 : 0});
    }
    EXPECT_EQ(autostart_->writes.load(), 2);
    // Hovering writes nothing; the entry sends the window nothing.
    call_event(kAutostartId, "hovered");
    EXPECT_EQ(autostart_->writes.load(), 2);
    EXPECT_TRUE(requests().empty());

    // A write that fails leaves the state and tells the window.
    autostart_->failing = true;
    call_event(kAutostartId, "clicked");
    EXPECT_TRUE(autostart_->on.load());
    EXPECT_EQ(toggle_state(), 1);
    EXPECT_TRUE(signalled_states().empty());
    EXPECT_EQ(requests(), std::vector<TrayRequest>{TrayRequest::AutostartFailed});
}

// The reconnect entry is disabled, with the reason after its label, while
// BlueZ cannot be heard; a click on it then changes nothing. Usable again, a
// click flips the preference.
TEST_F(ATrayOnAPrivateBus, ReconnectEntryIsDisabledWithItsReasonWhileBluezIsAway) {
    auto entry = [&] { return std::get<1>(layout(kReconnectId, 0, {"label", "enabled", "toggle-state"})); };
    EXPECT_EQ(entry().at("label").get<std::string>(), "Переподключаться автоматически");
    EXPECT_TRUE(entry().at("enabled").get<bool>());

    reconnect_->no_bluez = true;
    EXPECT_TRUE(about_to_show());
    const auto updates = client_->drain_menu_updates();
    ASSERT_EQ(updates.size(), 1u);
    ASSERT_EQ(updates[0].size(), 1u);
    EXPECT_EQ(std::get<0>(updates[0][0]), kReconnectId);
    const testing::Properties& changed = std::get<1>(updates[0][0]);
    EXPECT_EQ(changed.size(), 2u);
    EXPECT_FALSE(changed.at("enabled").get<bool>());
    EXPECT_EQ(changed.at("label").get<std::string>(), "Переподключаться автоматически (нет доступа к BlueZ)");

    call_event(kReconnectId, "clicked");
    EXPECT_EQ(reconnect_->writes.load(), 0);
    EXPECT_EQ(entry().at("toggle-state").get<std::int32_t>(), 0);

    reconnect_->no_bluez = false;
    EXPECT_TRUE(about_to_show());
    EXPECT_TRUE(entry().at("enabled").get<bool>());
    EXPECT_EQ(entry().at("label").get<std::string>(), "Переподключаться автоматически");
    call_event(kReconnectId, "clicked");
    EXPECT_EQ(reconnect_->writes.load(), 1);
    EXPECT_TRUE(reconnect_->on.load());
    EXPECT_EQ(entry().at("toggle-state").get<std::int32_t>(), 1);
    // The autostart entry was not touched, and the tray itself asks the window nothing.
    EXPECT_EQ(autostart_->writes.load(), 0);
    EXPECT_TRUE(requests().empty());
}

// The notifications entry is a switch like the others: it shows the
// window's setting, and a click writes the flipped state through it.
TEST_F(ATrayOnAPrivateBus, NotificationsEntryIsASwitchLikeTheOthers) {
    auto state = [&] {
        const Layout entry = layout(kNotificationsId, 0, {"toggle-state"});
        return std::get<1>(entry).at("toggle-state").get<std::int32_t>();
    };
    EXPECT_EQ(state(), 1);
    call_event(kNotificationsId, "clicked");
    EXPECT_EQ(notifications_->writes.load(), 1);
    EXPECT_FALSE(notifications_->on.load());
    EXPECT_EQ(state(), 0);
    // The window turned it on again behind the menu's back: shown when a host asks.
    notifications_->on = true;
    EXPECT_TRUE(about_to_show());
    EXPECT_EQ(state(), 1);
    const auto updates = client_->drain_menu_updates();
    ASSERT_EQ(updates.size(), 2u);  // the click's, and the window's
    for (std::size_t i = 0; i < updates.size(); ++i) {
        ASSERT_EQ(updates[i].size(), 1u);
        EXPECT_EQ(std::get<0>(updates[i][0]), kNotificationsId);
        EXPECT_EQ(std::get<1>(updates[i][0]).at("toggle-state").get<std::int32_t>(), i == 0 ? 0 : 1);
    }
    EXPECT_EQ(toggle_state(), 0) << "the autostart entry is another matter";
    EXPECT_TRUE(requests().empty());
}

// The device's entries: the hosts hear one signal per change of them (the
// changed properties, or a new layout when entries come or go) and none for
// the same entries again; GetLayout and a click see the latest ones.
TEST_F(ATrayOnAPrivateBus, DeviceEntriesSignalEachChangeOnceAndClicksSendTheirAction) {
    auto [sender, receiver] = make_channel<DeviceAction>();
    (void)sender;  // this fixture's tray has no device channel: clicks go nowhere
    auto entry = [](std::int32_t id, std::string label, bool checked) {
        return MenuItem{id, MenuItem::Type::Radio, std::move(label), true, checked,
                        DeviceAction{DeviceAction::Kind::Apply, cmd::SetAmbient{Ambient::Normal}}, {}};
    };
    const DeviceMenu one{{entry(110, "Шумоподавление", true), entry(112, "Обычный", false)}};
    DeviceMenu other = one;
    other.items[0].checked = false;
    other.items[1].checked = true;
    DeviceMenu more = other;
    more.items.push_back(MenuItem{130, MenuItem::Type::Action, "Отключить", true, false,
                                  DeviceAction{DeviceAction::Kind::Disconnect, std::nullopt}, {}});
    struct Step {
        const DeviceMenu* menu;
        int layouts;
        std::vector<std::int32_t> updated;  // ids in the one ItemsPropertiesUpdated, if any
    };
    const Step steps[] = {
        {&one, 1, {}},          // entries where there were none
        {&one, 0, {}},          // the same again
        {&other, 0, {110, 112}},
        {&other, 0, {}},
        {&more, 1, {}},
    };
    for (const Step& step : steps) {
        tray_->update_menu(*step.menu);
        // The reply to this call comes after any signal sent before it.
        const Layout root = layout(0, -1, {"label"});
        ASSERT_EQ(std::get<2>(root).size(), step.menu->items.size() + kMenuEntries.size());
        EXPECT_EQ(client_->drain_layout_signals(), step.layouts);
        const auto updates = client_->drain_menu_updates();
        if (step.updated.empty()) {
            EXPECT_TRUE(updates.empty());
        } else {
            ASSERT_EQ(updates.size(), 1u);
            std::vector<std::int32_t> ids;
            for (const auto& item : updates[0]) {
                ids.push_back(std::get<0>(item));
                EXPECT_EQ(std::get<1>(item).size(), 1u) << "only toggle-state changed";
            }
            EXPECT_EQ(ids, step.updated);
        }
    }
    // The device's entries come first; an entry of theirs has its own properties.
    const Layout first = std::get<2>(layout(0, -1, {})).front().get<Layout>();
    EXPECT_EQ(std::get<0>(first), 110);
    EXPECT_EQ(std::get<1>(first).at("toggle-type").get<std::string>(), "radio");
    EXPECT_EQ(std::get<1>(first).at("toggle-state").get<std::int32_t>(), 0);
    EXPECT_NO_THROW(call_event(130, "clicked"));
    EXPECT_TRUE(requests().empty());
    EXPECT_THROW(call_event(131, "clicked"), sdbus::Error);
}

// While a device reports a level the icon is a drawn battery (no theme name,
// so hosts take the pixmaps); hosts hear NewIcon only when the picture changes.
TEST_F(ATrayOnAPrivateBus, TheIconShowsTheBatteryAndSignalsOnlyNewPictures) {
    using Pixmaps = std::vector<testing::Pixmap>;
    EXPECT_EQ(client_->item_property("IconName").get<std::string>(), "audio-headphones");
    EXPECT_TRUE(client_->item_property("IconPixmap").get<Pixmaps>().empty());

    struct Step {
        TrayIcon icon;
        int signals;  // NewIcon expected
    };
    const Step steps[] = {
        {TrayIcon{80, false}, 1},
        {TrayIcon{79, false}, 0},  // the same tenth
        {TrayIcon{70, false}, 1},
        {TrayIcon{70, true}, 1},
        {TrayIcon{70, true}, 0},
        {TrayIcon{9, false}, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(static_cast<int>(*step.icon.lowest_level));
        tray_->update_icon(step.icon);
        EXPECT_EQ(client_->item_property("IconName").get<std::string>(), "");
        const Pixmaps pixmaps = client_->item_property("IconPixmap").get<Pixmaps>();
        ASSERT_EQ(pixmaps.size(), kIconSizes.size());
        for (std::size_t i = 0; i < kIconSizes.size(); ++i) {
            const IconImage expected =
                draw_battery_icon(battery_look(*step.icon.lowest_level, step.icon.charging), kIconSizes[i]);
            EXPECT_EQ(std::get<0>(pixmaps[i]), expected.width);
            EXPECT_EQ(std::get<1>(pixmaps[i]), expected.height);
            EXPECT_EQ(std::get<2>(pixmaps[i]), expected.argb);
        }
        EXPECT_EQ(client_->drain_icon_signals(), step.signals);
    }

    tray_->update_icon(TrayIcon{});
    EXPECT_EQ(client_->item_property("IconName").get<std::string>(), "audio-headphones");
    EXPECT_TRUE(client_->item_property("IconPixmap").get<Pixmaps>().empty());
    EXPECT_EQ(client_->drain_icon_signals(), 1);
}

// A battery report changes the tooltip, the icon and the menu's battery line
// at once: one show() tells each once, and the same show() again nothing.
TEST_F(ATrayOnAPrivateBus, OneShowTellsEachChangedPartOnce) {
    auto battery_line = [](std::string label) {
        return DeviceMenu{{MenuItem{100, MenuItem::Type::Action, std::move(label), false, false, std::nullopt, {}}}};
    };
    tray_->show(TrayShow{.status = "P30i · канал 12", .icon = TrayIcon{80, false}, .menu = battery_line("80%")});
    (void)layout(0, -1, {"label"});  // the reply comes after the signals sent before it
    EXPECT_EQ(client_->drain_tooltip_signals(), 1);
    EXPECT_EQ(client_->drain_icon_signals(), 1);
    EXPECT_EQ(client_->drain_layout_signals(), 1);

    const TrayShow lower{.status = "P30i · канал 12 · 70%", .icon = TrayIcon{70, false}, .menu = battery_line("70%")};
    tray_->show(lower);
    (void)layout(0, -1, {"label"});
    EXPECT_EQ(client_->drain_tooltip_signals(), 1);
    EXPECT_EQ(client_->drain_icon_signals(), 1);
    EXPECT_EQ(client_->drain_menu_updates().size(), 1u);
    EXPECT_EQ(std::get<3>(tooltip()), "P30i · канал 12 · 70%");

    tray_->show(lower);
    tray_->show(TrayShow{});  // nothing handed over: everything stays
    (void)layout(0, -1, {"label"});
    EXPECT_EQ(client_->drain_tooltip_signals(), 0);
    EXPECT_EQ(client_->drain_icon_signals(), 0);
    EXPECT_EQ(client_->drain_layout_signals(), 0);
    EXPECT_TRUE(client_->drain_menu_updates().empty());
    EXPECT_EQ(std::get<3>(tooltip()), "P30i · канал 12 · 70%");
}

TEST_F(ATrayOnAPrivateBus, StatusUpdatesReachTheTooltipAndSignalOnlyChanges) {
    EXPECT_EQ(client_->drain_tooltip_signals(), 0);

    tray_->update_status("P30i · канал 12 · 80% / 75%");
    // The reply to this call comes after any signal sent before it.
    EXPECT_EQ(std::get<3>(tooltip()), "P30i · канал 12 · 80% / 75%");
    EXPECT_EQ(client_->drain_tooltip_signals(), 1);

    tray_->update_status("P30i · канал 12 · 80% / 75%");
    EXPECT_EQ(std::get<3>(tooltip()), "P30i · канал 12 · 80% / 75%");
    EXPECT_EQ(client_->drain_tooltip_signals(), 0);

    // Hosts read the description as markup.
    tray_->update_status("A & B <C>");
    EXPECT_EQ(std::get<3>(tooltip()), "A &amp; B &lt;C&gt;");
    EXPECT_EQ(client_->drain_tooltip_signals(), 1);
}

TEST_F(ATrayOnAPrivateBus, RegistersAgainWhenTheWatcherComesBack) {
    watcher_.reset();  // the panel goes away...
    ASSERT_TRUE(wait_for_requests({TrayRequest::HostGone}));
    EXPECT_FALSE(tray_->host_present());
    EXPECT_TRUE(tray_->running());

    watcher_ = std::make_unique<FakeWatcher>(bus_.address());  // ...and starts again
    ASSERT_TRUE(watcher_->wait_for_registrations(1, 5s));
    EXPECT_EQ(watcher_->registrations(), std::vector<std::string>{item_name_});
    ASSERT_TRUE(wait_for_requests({TrayRequest::HostAppeared}));
    EXPECT_TRUE(tray_->host_present());
    EXPECT_TRUE(tray_->running());
}

TEST_F(ATrayOnAPrivateBus, ShutdownReleasesTheNameAndIsIdempotent) {
    tray_->shutdown();
    EXPECT_FALSE(tray_->running());
    EXPECT_FALSE(client_->name_has_owner(item_name_));
    tray_->shutdown();
    tray_->update_status("ошибка подключения");  // after shutdown: kept, not sent
    EXPECT_FALSE(tray_->running());
}

TEST_F(ATrayOnAPrivateBus, StopsRunningWhenTheBusGoesAway) {
    client_.reset();
    bus_.kill();
    EXPECT_TRUE(testing::wait_until([&] { return !tray_->running(); }, 5s));
    // Nothing shows the icon any more, and the window hears it, and that
    // this tray is lost.
    EXPECT_FALSE(tray_->host_present());
    EXPECT_TRUE(wait_for_requests({TrayRequest::HostGone, TrayRequest::Lost}));
    tray_->update_status("ошибка подключения");
    tray_->shutdown();
}

// A fresh bus and watcher per test, without a running tray.
class ABusWithoutTray : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(bus_.address().empty()) << bus_.error(); }

    Result<std::unique_ptr<TrayHandle>> start(std::optional<std::string> title = std::nullopt) {
        auto [sender, receiver] = make_channel<TrayRequest>();
        receiver_ = std::move(receiver);
        TrayOptions options = on_bus(bus_.address());
        options.title = std::move(title);
        return start_tray(std::move(sender), std::string(kInitialStatus), std::move(options));
    }

    PrivateBus bus_;
    Receiver<TrayRequest> receiver_;
};

TEST_F(ABusWithoutTray, ShutdownLeavesNoDescriptorOrThread) {
    FakeWatcher watcher(bus_.address());
    const std::size_t fds = testing::open_fd_count();
    const std::size_t threads = testing::thread_count();
    {
        auto tray = start();
        ASSERT_TRUE(tray.has_value()) << tray.error().full_text();
        EXPECT_EQ(testing::thread_count(), threads + 1);
        (*tray)->shutdown();
        EXPECT_EQ(testing::open_fd_count(), fds);
        EXPECT_EQ(testing::thread_count(), threads);
    }
    {
        // The destructor alone does the same.
        auto tray = start();
        ASSERT_TRUE(tray.has_value()) << tray.error().full_text();
    }
    EXPECT_EQ(testing::open_fd_count(), fds);
    EXPECT_EQ(testing::thread_count(), threads);
}

// The panel starts after the program: the item waits for the watcher and is
// registered as soon as it appears; the window hears HostAppeared, and
// HostGone when the watcher goes away again.
TEST_F(ABusWithoutTray, WithoutAWatcherTheItemWaitsForOne) {
    auto tray = start();
    ASSERT_TRUE(tray.has_value()) << tray.error().full_text();
    EXPECT_TRUE((*tray)->running());
    EXPECT_FALSE((*tray)->host_present());
    EXPECT_TRUE(drain(receiver_).empty());

    auto watcher = std::make_unique<FakeWatcher>(bus_.address());
    ASSERT_TRUE(watcher->wait_for_registrations(1, 5s));
    const std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-";
    EXPECT_EQ(watcher->registrations().front().rfind(prefix, 0), 0u);
    EXPECT_TRUE(testing::wait_until([&] { return (*tray)->host_present(); }, 5s));
    // The flag is set on the tray's thread just before the request is sent.
    std::vector<TrayRequest> appeared;
    EXPECT_TRUE(testing::wait_until([&] {
        for (TrayRequest r : drain(receiver_)) appeared.push_back(r);
        return !appeared.empty();
    }, 5s));
    EXPECT_EQ(appeared, std::vector<TrayRequest>{TrayRequest::HostAppeared});

    watcher.reset();
    EXPECT_TRUE(testing::wait_until([&] { return !(*tray)->host_present(); }, 5s));
    std::vector<TrayRequest> gone;
    EXPECT_TRUE(testing::wait_until([&] {
        for (TrayRequest r : drain(receiver_)) gone.push_back(r);
        return !gone.empty();
    }, 5s));
    EXPECT_EQ(gone, std::vector<TrayRequest>{TrayRequest::HostGone});
    EXPECT_TRUE((*tray)->running());
}

// The one test that waits out the registration time-out (2 s, not the bus's
// 25 s): a watcher that never answers leaves the item exported and waiting.
TEST_F(ABusWithoutTray, AWatcherThatNeverAnswersLeavesTheItemWaitingAfterTheCallTimeout) {
    FakeWatcher silent(bus_.address(), FakeWatcher::Mode::Silent);
    const auto begin = std::chrono::steady_clock::now();
    auto tray = start();
    const auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(tray.has_value()) << tray.error().full_text();
    EXPECT_FALSE((*tray)->host_present());
    EXPECT_TRUE((*tray)->running());
    EXPECT_LT(took, 5s);
    RecordProperty("start_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

// The demo's item names itself so: its Title and its tooltip's title.
TEST_F(ABusWithoutTray, ATitleOfItsOwnNamesTheItemAndItsTooltip) {
    FakeWatcher watcher(bus_.address());
    auto tray = start("hushlink (демо)");
    ASSERT_TRUE(tray.has_value()) << tray.error().full_text();
    TrayClient client(bus_.address(), watcher.registrations().at(0));
    EXPECT_EQ(client.item_property("Title").get<std::string>(), "hushlink (демо)");
    const ToolTip tip = client.item_property("ToolTip").get<ToolTip>();
    EXPECT_EQ(std::get<2>(tip), "hushlink (демо)");
    EXPECT_EQ(std::get<3>(tip), "не подключено");
}

// Without a menu switch the check entries are there but hidden.
TEST_F(ABusWithoutTray, WithoutMenuSwitchesTheCheckEntriesAreHidden) {
    FakeWatcher watcher(bus_.address());
    auto tray = start();
    ASSERT_TRUE(tray.has_value()) << tray.error().full_text();
    TrayClient client(bus_.address(), watcher.registrations().at(0));
    for (const std::int32_t id : {kAutostartId, kReconnectId, kNotificationsId}) {
        SCOPED_TRACE(id);
        std::uint32_t revision = 0;
        Layout entry;
        client.menu()
            .callMethod("GetLayout")
            .onInterface(kMenu)
            .withArguments(id, std::int32_t{0}, std::vector<std::string>{"visible"})
            .storeResultsTo(revision, entry);
        EXPECT_FALSE(std::get<1>(entry).at("visible").get<bool>());
        client.menu()
            .callMethod("Event")
            .onInterface(kMenu)
            .withArguments(id, std::string("clicked"), sdbus::Variant(std::int32_t{0}), std::uint32_t{0});
    }
    EXPECT_TRUE(drain(receiver_).empty());
}

using test::ScopedEnv;

struct NoBusCase {
    const char* label;
    const char* bus_address;  // DBUS_SESSION_BUS_ADDRESS, nullptr: unset
    bool runtime_dir;         // XDG_RUNTIME_DIR set to an empty directory, else unset
    const char* cause;        // in Russian, before the bus library's text
};

constexpr NoBusCase kNoBusCases[] = {
    {"nothing set", nullptr, false, "адрес шины не задан: нет ни DBUS_SESSION_BUS_ADDRESS, ни XDG_RUNTIME_DIR"},
    {"address to a missing socket", "unix:path=/nonexistent/hushlink-test/bus", false,
     "сокет шины не найден — шина не запущена"},
    {"runtime dir without a bus", nullptr, true, "сокет шины не найден — шина не запущена"},
    {"autolaunch address", "autolaunch:", false, "шина не принимает подключений — она не запущена"},
};

TEST(ATrayWithoutSessionBus, FailsWithinMillisecondsWithTheStartUpMessage) {
    const std::string empty_dir = std::filesystem::temp_directory_path() / ("hushlink-tray-nobus-" + std::to_string(::getpid()));
    std::filesystem::create_directories(empty_dir);
    for (const NoBusCase& c : kNoBusCases) {
        SCOPED_TRACE(c.label);
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.bus_address);
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime_dir ? empty_dir.c_str() : nullptr);
        ScopedEnv display("DISPLAY", ":99");  // an X11 autolaunch would try this
        auto [sender, receiver] = make_channel<TrayRequest>();
        const auto begin = std::chrono::steady_clock::now();
        auto tray = start_tray(std::move(sender), std::string(kInitialStatus));
        const auto took = std::chrono::steady_clock::now() - begin;
        ASSERT_FALSE(tray.has_value());
        EXPECT_EQ(tray.error().message(), "не удалось подключиться к службе StatusNotifierItem (D-Bus)");
        ASSERT_NE(tray.error().cause(), nullptr);
        EXPECT_EQ(tray.error().cause()->message(), c.cause);
        ASSERT_NE(tray.error().cause()->cause(), nullptr);
        EXPECT_EQ(tray.error().full_text(), "не удалось подключиться к службе StatusNotifierItem (D-Bus): " +
                                                std::string(c.cause) + ": " +
                                                tray.error().cause()->cause()->message());
        EXPECT_TRUE(tray.error().cause()->cause()->message().starts_with("[")) << "the library's own text";
        EXPECT_LT(took, 100ms);
        std::cout << "  " << c.label << ": "
                  << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " µs, "
                  << tray.error().full_text() << "\n";
    }
    std::filesystem::remove_all(empty_dir);
}

TEST(MarkupEscape, EscapesOnlyTheMarkupCharacters) {
    struct Case {
        const char* in;
        const char* out;
    };
    constexpr Case kCases[] = {
        {"не подключено", "не подключено"},
        {"P30i · канал 12 · 80% / 75%", "P30i · канал 12 · 80% / 75%"},
        {"a&b", "a&amp;b"},
        {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
        {"&amp;", "&amp;amp;"},
        {"\"quoted\" 'single'", "\"quoted\" 'single'"},
        {"", ""},
    };
    for (const Case& c : kCases) EXPECT_EQ(escape_markup(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace hushlink::tray
