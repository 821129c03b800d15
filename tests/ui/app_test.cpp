// GuiApp without a window: its starting values, the tray and what it shows,
// the window's copy of the device state, the tray requests and closing. The
// connection itself is the session's (tests/session).

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "protocol/catalogue.hpp"
#include "emulator/state_builder.hpp"

namespace hushlink::test {
namespace {

using ui::ConnectionStatus;
namespace st = ui::status;

config::SavedDevice saved_device(protocol::Model model, std::string mac, std::uint8_t channel) {
    config::SavedDevice d;
    d.model = model;
    d.mac = std::move(mac);
    d.channel = channel;
    return d;
}

// --- start-up ---

TEST(GuiAppStartUp, StartingValuesComeFromOptionsThenSavedDevice) {
    struct Case {
        std::optional<std::string> option_mac;
        std::optional<std::uint8_t> option_channel;
        std::optional<protocol::Model> option_model;
        bool option_model_auto;
        config::SavedDevice saved;
        std::string mac, channel;
        std::optional<protocol::Model> model;
    };
    const auto p20i = protocol::Model::p20i();
    const auto p30i = protocol::Model::p30i();
    const config::SavedDevice saved = saved_device(p30i, "AA:BB:CC:DD:EE:FF", 12);
    const std::vector<Case> cases = {
        {{}, {}, {}, false, {}, "", "", {}},
        {{}, {}, {}, false, saved, "AA:BB:CC:DD:EE:FF", "12", p30i},
        // --channel wins even when --mac names another device; the saved channel is used otherwise.
        {"11:22:33:44:55:66", {}, {}, false, saved, "11:22:33:44:55:66", "12", p30i},
        {"11:22:33:44:55:66", 3, p20i, false, saved, "11:22:33:44:55:66", "3", p20i},
        // "--model auto" means detection for this run; the saved address and channel still count.
        {{}, {}, {}, true, saved, "AA:BB:CC:DD:EE:FF", "12", {}},
    };
    for (const auto& c : cases) {
        AppRig::Options o;
        o.cli.mac = c.option_mac;
        o.cli.channel = c.option_channel;
        o.cli.model = c.option_model;
        o.cli.model_auto = c.option_model_auto;
        o.saved = c.saved;
        AppRig rig(o);
        EXPECT_EQ(rig.app->session.mac_text, c.mac);
        EXPECT_EQ(rig.app->session.channel_text, c.channel);
        EXPECT_EQ(rig.app->session.model_choice, c.model);
        EXPECT_EQ(rig.app->session.status(), ConnectionStatus(st::Idle{}));
        EXPECT_TRUE(rig.app->session.log_lines().empty());
    }
}

TEST(GuiAppStartUp, TrayStartedOrNot) {
    AppRig::Options ok;
    ok.tray = true;
    AppRig a(ok);
    a.app->start();
    ASSERT_NE(a.app->tray, nullptr);
    EXPECT_EQ(a.app->session.log_lines().front(), "Значок в системном лотке создан");
    EXPECT_EQ(a.tray->statuses, std::vector<std::string>{"не подключено"});

    AppRig::Options failing;
    failing.tray_error = "org.freedesktop.DBus.Error.NoServer";
    AppRig b(failing);
    b.app->start();
    EXPECT_EQ(b.app->tray, nullptr);
    EXPECT_EQ(b.app->session.log_lines().front(),
              "Системный лоток недоступен: не удалось подключиться к службе StatusNotifierItem (D-Bus): "
              "org.freedesktop.DBus.Error.NoServer");
}

// --- worker events ---

TEST(GuiAppEvents, ConnectionLifecycle) {
    AppRig::Options o;
    o.tray = true;
    AppRig rig(o);
    rig.app->start();
    rig.tray->statuses.clear();

    rig.event(ev::Connecting{"AA:BB:CC:DD:EE:FF"});
    rig.frame();
    EXPECT_EQ(rig.app->session.status(), ConnectionStatus(st::Connecting{"AA:BB:CC:DD:EE:FF"}));
    EXPECT_TRUE(rig.tray->statuses.empty()) << "Connecting does not refresh the tray";
    EXPECT_TRUE(rig.saves->empty());
    EXPECT_TRUE(rig.app->take_repaint_request());

    // The first state comes before Connected.
    rig.event(ev::State{p30i_state(80, 75)});
    rig.event(ev::Connected{protocol::Model::p30i(), "AA:BB:CC:DD:EE:FF", 12});
    rig.frame();
    EXPECT_EQ(rig.app->session.status(), ConnectionStatus(st::Connected{protocol::Model::p30i(), 12}));
    EXPECT_EQ(rig.app->session.mac_text, "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(rig.app->session.channel_text, "12");
    ASSERT_EQ(rig.saves->size(), 1u);
    EXPECT_EQ(rig.saves->front(), saved_device(protocol::Model::p30i(), "AA:BB:CC:DD:EE:FF", 12));
    EXPECT_EQ(rig.app->session.saved(), rig.saves->front());
    EXPECT_TRUE(rig.logged("Подключено: soundcore P30i (A3959) (канал 12)"));
    EXPECT_EQ(rig.tray->statuses,
              (std::vector<std::string>{"подключение к AA:BB:CC:DD:EE:FF…",
                                        "P30i · канал 12\nЛевый наушник: 80% (заряжается)\nПравый наушник: 75%"}));

    // The same batteries again: no tray update; a missing level drops that battery's line.
    rig.event(ev::State{p30i_state(80, 75)});
    rig.frame();
    EXPECT_EQ(rig.tray->statuses.size(), 2u);
    rig.event(ev::State{p30i_state(80, std::nullopt)});
    rig.frame();
    EXPECT_EQ(rig.tray->statuses.back(), "P30i · канал 12\nЛевый наушник: 80% (заряжается)");
    EXPECT_EQ(rig.app->tray_text, "P30i · канал 12\nЛевый наушник: 80% (заряжается)");
    ASSERT_TRUE(rig.app->device_state);
    EXPECT_EQ(rig.app->device_state->battery2, std::nullopt);

    rig.event(ev::Log{"← 09ff"});
    rig.event(ev::Closed{});
    rig.frame();
    EXPECT_EQ(rig.app->session.status(), ConnectionStatus(st::Idle{}));
    EXPECT_FALSE(rig.app->device_state);
    EXPECT_EQ(rig.app->session.log_lines()[rig.app->session.log_lines().size() - 2], "← 09ff");
    EXPECT_EQ(rig.app->session.log_lines().back(), "Соединение закрыто");
    EXPECT_EQ(rig.tray->statuses.back(), "не подключено");

    rig.event(ev::Closed{"наушники закрыли соединение"});
    rig.frame();
    EXPECT_EQ(rig.app->session.status(), ConnectionStatus(st::Failed{"наушники закрыли соединение"}));
    EXPECT_EQ(rig.app->session.log_lines().back(), "Ошибка: наушники закрыли соединение");
    EXPECT_EQ(rig.tray->statuses.back(), "ошибка подключения");
    EXPECT_EQ(rig.saves->size(), 1u) << "only Connected writes the configuration";
}

TEST(GuiAppEvents, NoEventNoRepaintRequest) {
    AppRig rig;
    rig.frame();
    EXPECT_FALSE(rig.app->take_repaint_request());
    rig.event(ev::Log{"x"});
    rig.frame();
    EXPECT_TRUE(rig.app->take_repaint_request());
}

TEST(GuiAppState, WindowCopyFollowsTheSessionAndIsResetByAConnect) {
    AppRig rig;
    rig.app->device_state = p30i_state(1, 2);
    rig.app->session.mac_text = "AA:BB:CC:DD:EE:FF";
    rig.app->session.connect();
    EXPECT_FALSE(rig.app->device_state) << "the panels of the old device go at once";

    auto state = p30i_state(40, 50);
    state.eq_preset = 2;
    rig.event(ev::State{state});
    rig.frame();
    ASSERT_TRUE(rig.app->device_state);
    EXPECT_EQ(rig.app->device_state->battery1, 40);
    EXPECT_EQ(rig.app->eq.shown_preset, 2) << "the equalizer copy follows the state";

    // A panel's local change lives in the window's copy only.
    rig.app->device_state->gaming = !state.gaming;
    EXPECT_EQ(rig.app->session.state()->gaming, state.gaming);
    rig.event(ev::Closed{});
    rig.frame();
    EXPECT_FALSE(rig.app->device_state);
}

// --- tray requests and closing ---

TEST(GuiAppWindow, CloseWithRunningTrayHidesAndToggleBringsItBack) {
    AppRig::Options o;
    o.tray = true;
    AppRig rig(o);
    rig.app->start();
    rig.sent();

    rig.shell.close_request = true;
    rig.frame();
    EXPECT_EQ(rig.shell.calls, (std::vector<std::string>{"cancel_close", "hide"}));
    EXPECT_TRUE(rig.app->hidden);
    EXPECT_FALSE(rig.app->quitting);
    EXPECT_TRUE(rig.sent().empty());

    rig.shell.calls.clear();
    rig.tray_request(tray::TrayRequest::Toggle);
    rig.frame();
    EXPECT_EQ(rig.shell.calls, (std::vector<std::string>{"show", "restore", "focus"}));
    EXPECT_FALSE(rig.app->hidden);

    // Visible and not minimized: Toggle hides.
    rig.shell.calls.clear();
    rig.tray_request(tray::TrayRequest::Toggle);
    rig.frame();
    EXPECT_EQ(rig.shell.calls, std::vector<std::string>{"hide"});

    // Minimized (and not hidden): Toggle shows.
    rig.app->hidden = false;
    rig.shell.is_minimized = true;
    rig.shell.calls.clear();
    rig.tray_request(tray::TrayRequest::Toggle);
    rig.frame();
    EXPECT_EQ(rig.shell.calls, (std::vector<std::string>{"show", "restore", "focus"}));

    // Show on a visible window shows again; nothing else.
    rig.shell.is_minimized = false;
    rig.shell.calls.clear();
    rig.tray_request(tray::TrayRequest::Show);
    rig.frame();
    EXPECT_EQ(rig.shell.calls, (std::vector<std::string>{"show", "restore", "focus"}));
    EXPECT_TRUE(rig.sent().empty());
}

TEST(GuiAppWindow, QuitFromTrayShutsDownOnce) {
    AppRig::Options o;
    o.tray = true;
    AppRig rig(o);
    rig.app->start();
    rig.sent();
    rig.tray_request(tray::TrayRequest::Quit);
    rig.tray_request(tray::TrayRequest::Quit);
    rig.frame();
    EXPECT_TRUE(rig.app->quitting);
    EXPECT_EQ(rig.shell.calls, std::vector<std::string>{"close"});
    EXPECT_EQ(rig.sent(), std::vector<Command>{cmd::Shutdown{}});
    rig.app->on_exit();
    EXPECT_EQ(rig.sent(), std::vector<Command>{cmd::Shutdown{}});
    EXPECT_EQ(rig.tray->shutdowns, 1);
}

TEST(GuiAppWindow, WithoutRunningTrayCloseAndToggleQuit) {
    // No tray at all: closing quits, and the exit callback sends Shutdown once more.
    AppRig a;
    a.app->start();
    a.sent();
    a.shell.close_request = true;
    a.frame();
    EXPECT_TRUE(a.app->quitting);
    EXPECT_TRUE(a.shell.calls.empty()) << "the close is not cancelled";
    a.app->on_exit();
    EXPECT_EQ(a.sent(), (std::vector<Command>{cmd::Shutdown{}, cmd::Shutdown{}}));

    // A tray that has stopped running: Toggle quits.
    AppRig::Options o;
    o.tray = true;
    AppRig b(o);
    b.app->start();
    b.sent();
    b.tray->running = false;
    b.tray_request(tray::TrayRequest::Toggle);
    b.frame();
    EXPECT_TRUE(b.app->quitting);
    EXPECT_EQ(b.shell.calls, std::vector<std::string>{"close"});
    EXPECT_EQ(b.sent(), std::vector<Command>{cmd::Shutdown{}});
}

TEST(GuiAppTexts, Badge) {
    const auto p20i = protocol::Model::p20i();
    EXPECT_EQ(ui::badge_text(st::Idle{}), "не подключено");
    EXPECT_EQ(ui::badge_text(st::Connecting{"AA"}), "подключение к AA…");
    EXPECT_EQ(ui::badge_text(st::Connected{p20i, 10}), "P20i · канал 10");
    EXPECT_EQ(ui::badge_text(st::Failed{"x"}), "ошибка");
    const auto* a3116 = protocol::find_by_id("A3116");
    ASSERT_NE(a3116, nullptr);
    EXPECT_EQ(ui::badge_text(st::Connected{protocol::identity(*a3116), 1}), "Motion+ · канал 1");
}

}  // namespace
}  // namespace hushlink::test
