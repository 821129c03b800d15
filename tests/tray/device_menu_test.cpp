// The device's part of the tray menu: what it holds for each connection
// status, model and state (a table), what of it a change tells the hosts,
// and how libdbusmenu's own client, as tray hosts use it, sees it follow the
// window: one update for a change, none for a poll that changed nothing, and
// a click that reaches the window as a device action.

#include "tray/device_menu.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/channel.hpp"
#include "emulator/state_builder.hpp"
#include "protocol/catalogue.hpp"
#include "support/menu_client.hpp"
#include "support/scoped_env.hpp"
#include "tray/bus_fixture.hpp"
#include "tray/item.hpp"

namespace hushlink::tray {
namespace {

using namespace std::chrono_literals;
namespace status = session::status;

// The menu as one line per entry: "-" a separator, "label" a disabled line,
// "(*) " / "( ) " a radio entry (checked or not), "> " a submenu with its
// entries indented, "[x] " an entry that is shown but not offered.
void render(const std::vector<MenuItem>& items, const std::string& indent, std::vector<std::string>& out) {
    // Writes each entry's line and then, recursively, its children two spaces further in, so a
    // submenu line is followed directly by its indented entries.
    for (const MenuItem& item : items) {
        std::string line = indent;
        switch (item.type) {
            case MenuItem::Type::Separator: line += "-"; break;
            case MenuItem::Type::Label: line += "label " + item.label; break;
            case MenuItem::Type::Action: line += item.label; break;
            case MenuItem::Type::Radio: line += (item.checked ? "(*) " : "( ) ") + item.label; break;
            case MenuItem::Type::Submenu: line += "> " + item.label; break;
        }
        // A disabled entry gets " [off]" appended, except labels, which always render as plain
        // "label …" lines whatever their enabled flag.
        if (!item.enabled && item.type != MenuItem::Type::Label) line += " [off]";
        out.push_back(line);
        render(item.children, indent + "  ", out);
    }
}

// Entry point for the tests: renders the top-level items with no indent.
std::vector<std::string> render(const DeviceMenu& menu) {
    std::vector<std::string> out;
    render(menu.items, "", out);
    return out;
}

// Connected status and saved device shared by most cases. kSaved carries the P30i model, which is
// what names the connect entry "Подключить P30i".
const status::Connected kP30iLink{protocol::Model::p30i(), 12};
const config::SavedDevice kSaved{protocol::Model::p30i(), "AA:BB:CC:DD:EE:FF", 12};

// Starts from the emulator's P30i sample state and fixes both batteries, so the battery lines read
// "80%" and "75% (заряжается)" as the expected tables spell them. The P30i sample state has noise
// control, so s.noise is dereferenced directly.
protocol::DeviceState p30i(Ambient ambient, std::uint16_t preset) {
    protocol::DeviceState s = emulator::sample_state(protocol::Model::p30i());
    s.battery1 = 80;
    s.charging1 = false;
    s.battery2 = 75;
    s.charging2 = true;
    s.noise->ambient = ambient;
    s.eq_preset = preset;
    return s;
}

// The earbud presets as the submenu lists them, `checked` marked.
std::vector<std::string> presets(int checked) {
    // Lists every catalogue preset in catalogue order with its title. Passing an id no preset has,
    // such as -1, leaves all of them unchecked, which is the case when a curve or the manual entry
    // is in force.
    std::vector<std::string> out{"> Эквалайзер"};
    for (const protocol::EqPreset& p : protocol::presets()) {
        out.push_back((p.id == checked ? "  (*) " : "  ( ) ") + protocol::preset_title(p));
    }
    return out;
}

// Concatenates the parts in the order given, so the expected menus are built from named blocks.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(DeviceMenu, HoldsWhatTheModelMayChangeAndTheConnection) {
    const std::vector<std::string> batteries{"label Левый наушник: 80%", "label Правый наушник: 75% (заряжается)", "-"};
    const std::vector<std::string> noise_transparency{"( ) Шумоподавление", "(*) Прозрачность", "( ) Обычный"};
    const std::vector<std::string> end{"Отключить", "-"};

    protocol::DeviceState manual = p30i(Ambient::Normal, protocol::kCustomPresetId);
    protocol::DeviceState p20i = emulator::sample_state(protocol::Model::p20i());
    p20i.battery1 = 60;
    p20i.battery2 = 61;
    p20i.charging1 = p20i.charging2 = false;
    p20i.eq_preset = 4;
    // The partially supported model is looked up by id and must be Partial, because the read-only
    // case below expects only its battery lines and the end block, with no controls.
    const protocol::ModelInfo* liberty = protocol::find_by_id("A3951");
    ASSERT_NE(liberty, nullptr);
    ASSERT_EQ(liberty->support, protocol::Support::Partial);
    protocol::DeviceState read_only = emulator::sample_state(protocol::identity(*liberty));
    const protocol::ModelInfo* speaker = protocol::find_by_id("A31X1");
    ASSERT_NE(speaker, nullptr);
    protocol::DeviceState select = emulator::sample_state(protocol::identity(*speaker));
    select.eq_preset = protocol::kSpeakerCustomPreset;
    // The battery lines come from session::battery_lines rather than being spelled out, since they
    // depend on the sample state. A separator follows only if there is at least one line.
    const std::vector<std::string> read_only_batteries = [&] {
        std::vector<std::string> lines;
        for (const std::string& line : session::battery_lines(read_only)) lines.push_back("label " + line);
        if (!lines.empty()) lines.push_back("-");
        return lines;
    }();
    const std::vector<std::string> select_batteries = [&] {
        std::vector<std::string> lines;
        for (const std::string& line : session::battery_lines(select)) lines.push_back("label " + line);
        lines.push_back("-");
        return lines;
    }();

    struct Case {
        const char* what;
        session::ConnectionStatus status;
        std::optional<protocol::DeviceState> state;
        config::SavedDevice saved;
        std::vector<std::string> expected;
    };
    // Among the cases: nothing saved gives an empty menu; a saved device without a model is
    // offered by its address; while connecting, the connect entry is disabled; connected with no
    // state yet, only the disconnect block shows; on the manual curve, no preset is checked and a
    // checked but disabled "Ручной" entry follows them; the P20i has no noise lines; the speaker
    // lists its own presets with the custom one checked but disabled.
    const Case cases[] = {
        {"nothing saved, not connected", status::Idle{}, std::nullopt, {}, {}},
        {"the saved device", status::Idle{}, std::nullopt, kSaved, {"Подключить P30i", "-"}},
        {"after a failure", status::Failed{"нет ответа"}, std::nullopt, kSaved, {"Подключить P30i", "-"}},
        {"saved without a model", status::Idle{}, std::nullopt, {std::nullopt, "AA:BB:CC:DD:EE:FF", std::nullopt},
         {"Подключить AA:BB:CC:DD:EE:FF", "-"}},
        {"while connecting", status::Connecting{"AA:BB:CC:DD:EE:FF"}, std::nullopt, kSaved,
         {"Подключить P30i [off]", "-"}},
        {"connected, no state yet", kP30iLink, std::nullopt, kSaved, end},
        {"P30i", kP30iLink, p30i(Ambient::Transparency, 2), kSaved,
         join({batteries, noise_transparency, presets(2), end})},
        {"P30i on its manual curve", kP30iLink, manual, kSaved,
         join({batteries, {"( ) Шумоподавление", "( ) Прозрачность", "(*) Обычный"}, presets(-1),
               {"  (*) Ручной — свои полосы [off]"}, end})},
        {"P20i: no noise control", status::Connected{protocol::Model::p20i(), 1}, p20i, {},
         join({{"label Левый наушник: 60%", "label Правый наушник: 61%", "-"}, presets(4), end})},
        {"read-only model: nothing to change", status::Connected{protocol::identity(*liberty), 1}, read_only, {},
         join({read_only_batteries, end})},
        {"Select 4 Go: its presets", status::Connected{protocol::identity(*speaker), 1}, select, {},
         join({select_batteries,
               {"> Эквалайзер", "  ( ) Баланс", "  ( ) Пресет 1", "  ( ) Пресет 2", "  ( ) Бас", "  (*) Свой [off]"},
               end})},
    };
    // SCOPED_TRACE tags each failure with the case's name, since all cases share one EXPECT.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(render(device_menu(c.status, c.state, c.saved)), c.expected);
    }
}

// The saved curves of the kind the model takes follow the presets in their
// radio group; the one in force is checked in place of the manual entry.
TEST(DeviceMenu, SavedCurvesOfTheModelsKindFollowThePresets) {
    // One curve of each kind. Only curves of the kind the model takes are listed: the P30i shows
    // Кино, the speaker shows Вечер.
    const std::vector<config::SavedCurve> curves = {
        {"Вечер", protocol::CurveKind::Speaker, {-20, 0, 15}},
        {"Кино", protocol::CurveKind::Earbud, {30, 20, 10, 0, -10, -20, -30, -40}},
    };
    const std::vector<std::string> batteries{"label Левый наушник: 80%", "label Правый наушник: 75% (заряжается)", "-"};
    const std::vector<std::string> noise{"( ) Шумоподавление", "( ) Прозрачность", "(*) Обычный"};
    const std::vector<std::string> end{"Отключить", "-"};
    protocol::DeviceState on_curve = p30i(Ambient::Normal, protocol::kCustomPresetId);
    // The first eight bands equal Кино's values and the last two are zero, so Кино counts as the
    // curve in force and is checked in place of the manual entry.
    on_curve.eq_bands = std::array<std::int16_t, 10>{30, 20, 10, 0, -10, -20, -30, -40, 0, 0};
    protocol::DeviceState other_curve = on_curve;
    (*other_curve.eq_bands)[0] = 31;
    protocol::DeviceState p20i = emulator::sample_state(protocol::Model::p20i());
    p20i.battery1 = 60;
    p20i.battery2 = 61;
    p20i.charging1 = p20i.charging2 = false;
    p20i.eq_preset = 4;
    const protocol::Model select_model = protocol::identity(*protocol::find_by_id("A31X1"));
    protocol::DeviceState select = emulator::sample_state(select_model);
    select.eq_preset = protocol::kSpeakerCustomPreset;
    select.eq_bands = std::array<std::int16_t, 10>{-20, 0, 15};
    std::vector<std::string> select_lines;
    for (const std::string& line : session::battery_lines(select)) select_lines.push_back("label " + line);
    select_lines.push_back("-");

    struct Case {
        const char* what;
        session::ConnectionStatus status;
        protocol::DeviceState state;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"P30i on a preset", kP30iLink, p30i(Ambient::Normal, 2),
         join({batteries, noise, presets(2), {"  ( ) Кино"}, end})},
        {"P30i on a saved curve", kP30iLink, on_curve, join({batteries, noise, presets(-1), {"  (*) Кино"}, end})},
        {"P30i on a curve of its own", kP30iLink, other_curve,
         join({batteries, noise, presets(-1), {"  ( ) Кино", "  (*) Ручной — свои полосы [off]"}, end})},
        {"P20i takes no curve", status::Connected{protocol::Model::p20i(), 1}, p20i,
         join({{"label Левый наушник: 60%", "label Правый наушник: 61%", "-"}, presets(4), end})},
        {"Select 4 Go on a saved curve", status::Connected{select_model, 1}, select,
         join({select_lines,
               {"> Эквалайзер", "  ( ) Баланс", "  ( ) Пресет 1", "  ( ) Пресет 2", "  ( ) Бас", "  (*) Вечер"}, end})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(render(device_menu(c.status, c.state, kSaved, curves)), c.expected);
    }
    const DeviceMenu menu = device_menu(kP30iLink, p30i(Ambient::Normal, 2), kSaved, curves);
    // Curve ids are kCurveId plus the curve's index in the saved list, other kinds included: Кино
    // is second, so it is kCurveId + 1. Its action carries only the curve's eight bands.
    const MenuItem* film = find_device_item(menu, kCurveId + 1);
    ASSERT_NE(film, nullptr);
    EXPECT_EQ(film->action,
              (DeviceAction{DeviceAction::Kind::Apply, cmd::SetCustomEq{{30, 20, 10, 0, -10, -20, -30, -40}}}));
}

TEST(DeviceMenu, EntriesSendTheirSettingAndKeepTheirIds) {
    // Noise-cancelling and preset 0 are in force, so each wanted entry is an unchecked one whose
    // action switches the device to it.
    const DeviceMenu menu = device_menu(kP30iLink, p30i(Ambient::NoiseCanceling, 0), kSaved);
    struct Want {
        std::int32_t id;
        DeviceAction action;
    };
    const Want wants[] = {
        {kNoiseModeId + 1, {DeviceAction::Kind::Apply, cmd::SetAmbient{Ambient::Transparency}}},
        {kPresetId + 2, {DeviceAction::Kind::Apply, cmd::SetPreset{2}}},
        {kDisconnectId, {DeviceAction::Kind::Disconnect, std::nullopt}},
    };
    for (const Want& w : wants) {
        const MenuItem* item = find_device_item(menu, w.id);
        ASSERT_NE(item, nullptr) << w.id;
        EXPECT_EQ(item->action, w.action) << w.id;
    }
    // The battery line is informational and carries no action. In the idle menu, the connect entry
    // carries a Connect action with no command.
    EXPECT_EQ(find_device_item(menu, kBatteryLineId)->action, std::nullopt);
    const DeviceMenu idle = device_menu(status::Idle{}, std::nullopt, kSaved);
    EXPECT_EQ(find_device_item(idle, kConnectId)->action, (DeviceAction{DeviceAction::Kind::Connect, std::nullopt}));
}

// What of a change the hosts are told: properties of the same entries, or
// the whole layout again.
TEST(DeviceMenu, AChangeIsPropertiesOfTheSameEntriesOrANewLayout) {
    // Builds a connected P30i menu where only noise mode, preset and left battery vary, so each
    // case changes one thing.
    const auto menu = [](Ambient ambient, std::uint16_t preset, std::uint8_t left) {
        protocol::DeviceState s = p30i(ambient, preset);
        s.battery1 = left;
        return device_menu(kP30iLink, s, kSaved);
    };
    using Changed = std::vector<ChangedItem>;
    struct Case {
        const char* what;
        DeviceMenu before, after;
        std::optional<Changed> expected;
    };
    // changed_items gives, for each changed entry, its id and the property names that differ.
    // Identical menus give an empty list, while a different set of entries gives nullopt, meaning
    // the whole layout must be sent. A radio switch touches two entries: Normal to Transparency
    // turns kNoiseModeId + 2 off and kNoiseModeId + 1 on.
    const Case cases[] = {
        {"a poll that changed nothing", menu(Ambient::Normal, 2, 80), menu(Ambient::Normal, 2, 80), Changed{}},
        {"a battery", menu(Ambient::Normal, 2, 80), menu(Ambient::Normal, 2, 79),
         Changed{{kBatteryLineId, {"label"}}}},
        {"the noise mode", menu(Ambient::Normal, 2, 80), menu(Ambient::Transparency, 2, 80),
         Changed{{kNoiseModeId + 1, {"toggle-state"}}, {kNoiseModeId + 2, {"toggle-state"}}}},
        {"the preset", menu(Ambient::Normal, 2, 80), menu(Ambient::Normal, 3, 80),
         Changed{{kPresetId + 2, {"toggle-state"}}, {kPresetId + 3, {"toggle-state"}}}},
        {"onto the manual curve: an entry more", menu(Ambient::Normal, 2, 80),
         menu(Ambient::Normal, protocol::kCustomPresetId, 80), std::nullopt},
        {"disconnected", menu(Ambient::Normal, 2, 80), device_menu(status::Idle{}, std::nullopt, kSaved),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(changed_items(c.before, c.after), c.expected);
    }
}

// --- the menu on the bus, read by libdbusmenu's client ---

class ARealMenuClient : public ::testing::Test {
protected:
    void SetUp() override {
        // The real client is a Python libdbusmenu script, so the test is skipped where those
        // packages are missing instead of failing.
        if (!test::MenuClient::available()) GTEST_SKIP() << "python3-gi with gir1.2-dbusmenu-glib-0.4 is not installed";
        ASSERT_FALSE(bus_.address().empty()) << bus_.error();
        // The watcher takes its name before the tray starts, so the tray's registration reaches
        // it.
        watcher_ = std::make_unique<testing::FakeWatcher>(bus_.address());
        auto [sender, receiver] = make_channel<TrayRequest>();
        requests_ = std::move(receiver);
        auto [actions_tx, actions_rx] = make_channel<DeviceAction>();
        actions_ = std::move(actions_rx);
        TrayOptions options;
        options.bus_address = bus_.address();
        options.device_actions = std::move(actions_tx);
        auto tray = start_tray(std::move(sender), std::string(kInitialStatus), std::move(options));
        ASSERT_TRUE(tray.has_value()) << tray.error().full_text();
        tray_ = std::move(*tray);
        tray_->update_menu(device_menu(kP30iLink, p30i(Ambient::Normal, 2), kSaved));
        // Checked at once without wait_for_registrations, so the single registration must already
        // be recorded when start_tray and update_menu return. Its service name is where the client
        // looks for the menu.
        ASSERT_EQ(watcher_->registrations().size(), 1u);
        client_ = std::make_unique<test::MenuClient>(watcher_->registrations().front(), "/MenuBar");
        // Every later test compares against this first layout or expects the next output to be a
        // change from it.
        const auto layout = client_->next_layout(10s);
        ASSERT_TRUE(layout.has_value()) << "the client read no layout";
        first_layout_ = *layout;
    }

    // The next `count` lines the client printed, sorted.
    std::vector<std::string> next_lines(std::size_t count) {
        std::vector<std::string> lines;
        while (lines.size() < count) {
            auto line = client_->next_line(10s);
            if (!line) break;
            lines.push_back(*line);
        }
        // Sorted because the client may print the lines of one update in either order. A timeout
        // ends the loop early, and the short vector then fails the comparison.
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // Members are initialised in declaration order, so bus_ has its address before session_bus_
    // puts it into the environment the client reads.
    test::PrivateBus bus_;
    // The client finds the bus where a tray host finds it.
    test::ScopedEnv session_bus_{"DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str()};
    std::unique_ptr<testing::FakeWatcher> watcher_;
    Receiver<TrayRequest> requests_;
    Receiver<DeviceAction> actions_;
    std::unique_ptr<TrayHandle> tray_;
    std::unique_ptr<test::MenuClient> client_;
    std::string first_layout_;
};

TEST_F(ARealMenuClient, ReadsTheDevicesEntriesAboveTheProgramsOwn) {
    for (const char* shown : {"\"Левый наушник: 80%\"", "\"Правый наушник: 75% (заряжается)\"",
                              "\"Прозрачность\"", "\"toggle-type\": \"radio\"", "\"Эквалайзер\"",
                              "\"children-display\": \"submenu\"", "\"Больше баса — Bass Booster\"", "\"Отключить\"",
                              "\"Показать окно\"", "\"Выход\""}) {
        // The layout is matched as text, quotes included, so a label is found only as a whole
        // value.
        EXPECT_NE(first_layout_.find(shown), std::string::npos) << shown;
    }
    // The battery line comes first, "Выход" last.
    EXPECT_LT(first_layout_.find("Левый наушник"), first_layout_.find("Прозрачность"));
    // The device's entries all come before the program's own "Показать окно" and "Выход".
    EXPECT_LT(first_layout_.find("Отключить"), first_layout_.find("Показать окно"));
}

// One change, one update; the same menu again (a poll that changed
// nothing), none; an entry more or less, a new layout.
TEST_F(ARealMenuClient, FollowsEachChangeOnceAndIgnoresPollsThatChangeNothing) {
    // A poll that changed nothing, then a change: the client hears the
    // change's two checks and nothing before them.
    tray_->update_menu(device_menu(kP30iLink, p30i(Ambient::Normal, 2), kSaved));
    // The first update repeats SetUp's menu and must emit nothing. This one flips Прозрачность
    // (111, kNoiseModeId + 1) on and Обычный (112) off, and those two lines must be the only ones.
    tray_->update_menu(device_menu(kP30iLink, p30i(Ambient::Transparency, 2), kSaved));
    EXPECT_EQ(next_lines(2), (std::vector<std::string>{"property 111 toggle-state 1", "property 112 toggle-state 0"}));

    // A battery level: the one line's label; the same state again, nothing
    // (the next line the client prints is the next level's).
    for (const std::uint8_t level : {70, 69}) {
        protocol::DeviceState lower = p30i(Ambient::Transparency, 2);
        lower.battery1 = level;
        // Each level is sent twice. If the duplicate emitted a second label for 70, the 69 round
        // would read that line and fail; 100 is kBatteryLineId.
        tray_->update_menu(device_menu(kP30iLink, lower, kSaved));
        tray_->update_menu(device_menu(kP30iLink, lower, kSaved));
        EXPECT_EQ(client_->next_line(5s), fmt::format("property 100 label \"Левый наушник: {}%\"", level));
    }

    // Disconnected: other entries, so the client fetches the layout again.
    tray_->update_menu(device_menu(status::Idle{}, std::nullopt, kSaved));
    // The idle menu has other entries, so changed_items yields nullopt and the tray announces a
    // new layout, which the client fetches.
    const auto layout = client_->next_layout(5s);
    ASSERT_TRUE(layout.has_value());
    EXPECT_NE(layout->find("\"Подключить P30i\""), std::string::npos);
    EXPECT_EQ(layout->find("Отключить"), std::string::npos);
}

// A saved curve is one more radio entry of the submenu for the host; a
// click sends the curve.
TEST_F(ARealMenuClient, ASavedCurveIsListedAndAClickSendsIt) {
    const std::vector<config::SavedCurve> curves = {{"Кино", protocol::CurveKind::Earbud, {30, 20, 10, 0, 0, 0, 0, 0}}};
    tray_->update_menu(device_menu(kP30iLink, p30i(Ambient::Normal, 2), kSaved, curves));
    const auto layout = client_->next_layout(5s);
    ASSERT_TRUE(layout.has_value());
    EXPECT_NE(layout->find("\"Кино\""), std::string::npos) << *layout;
    // The curve joins the equaliser radio group after the preset titled "Больше высоких".
    EXPECT_LT(layout->find("Больше высоких"), layout->find("\"Кино\""));
    client_->click(kCurveId);
    // 1300 is kCurveId, the only curve's id in this list.
    ASSERT_EQ(client_->next_line(5s), "clicked 1300");
    std::optional<DeviceAction> got;
    // The click reaches the tray on another thread, so the channel is polled until the action
    // arrives or five seconds pass.
    ASSERT_TRUE(testing::wait_until([&] {
        if (auto action = actions_.try_recv()) got = *action;
        return got.has_value();
    }, 5s));
    EXPECT_EQ(got, (DeviceAction{DeviceAction::Kind::Apply, cmd::SetCustomEq{{30, 20, 10, 0, 0, 0, 0, 0}}}));
}

// A click in the client's menu reaches the window as the entry's action; the
// channel's descriptor is readable at once, so the window wakes without a timer.
TEST_F(ARealMenuClient, AClickSendsTheEntrysActionAndWakesTheWindow) {
    const int wake = actions_.wake_fd();
    // The descriptor exists before any action is sent, so the window can watch it from the start.
    ASSERT_GE(wake, 0);
    client_->click(kNoiseModeId + 1);
    ASSERT_EQ(client_->next_line(5s), "clicked 111");
    std::optional<DeviceAction> got;
    ASSERT_TRUE(testing::wait_until([&] {
        if (auto action = actions_.try_recv()) got = *action;
        return got.has_value();
    }, 5s));
    EXPECT_EQ(got, (DeviceAction{DeviceAction::Kind::Apply, cmd::SetAmbient{Ambient::Transparency}}));
    // A disabled entry (a battery line) sends nothing.
    client_->click(kBatteryLineId);
    client_->click(kDisconnectId);
    // The client echoes both clicks, but only the disconnect yields an action. The next action
    // received must be Disconnect, and nothing may follow it.
    ASSERT_EQ(next_lines(2), (std::vector<std::string>{"clicked 100", "clicked 130"}));
    got.reset();
    ASSERT_TRUE(testing::wait_until([&] {
        if (auto action = actions_.try_recv()) got = *action;
        return got.has_value();
    }, 5s));
    EXPECT_EQ(got, (DeviceAction{DeviceAction::Kind::Disconnect, std::nullopt}));
    EXPECT_FALSE(actions_.try_recv().has_value());
    // Device clicks go only to the action channel; none of them produces a TrayRequest.
    EXPECT_TRUE(requests_.try_recv().has_value() == false);
}

}  // namespace
}  // namespace hushlink::tray
