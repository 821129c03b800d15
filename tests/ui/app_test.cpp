// GuiApp without a window: the connection as the window shows it and the
// window's copy of the device state. The start-up, the tray and closing are
// the resident program's (tests/resident); the connection itself is the
// session's (tests/session).

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "protocol/catalogue.hpp"
#include "emulator/state_builder.hpp"

namespace hushlink::test {
namespace {

using ui::ConnectionStatus;
namespace st = ui::status;

TEST(GuiAppEvents, ConnectionLifecycle) {
    AppRig::Options o;
    o.tray = true;
    AppRig rig(o);
    rig.resident->start();
    rig.tray->statuses.clear();

    rig.event(ev::Connecting{"AA:BB:CC:DD:EE:FF"});
    // Events only take effect when a frame runs, so every check after an event follows a call to
    // frame().
    rig.frame();
    EXPECT_EQ(rig.resident->session.status(), ConnectionStatus(st::Connecting{"AA:BB:CC:DD:EE:FF"}));
    // The tray is cleared after start(), so an empty list here shows that the Connecting event
    // alone left the tray untouched.
    EXPECT_TRUE(rig.tray->statuses.empty()) << "Connecting does not refresh the tray";
    EXPECT_TRUE(rig.saves->empty());
    // The status change also leaves a repaint request for the window, which take_repaint_request()
    // reports.
    EXPECT_TRUE(rig.app->take_repaint_request());

    // The first state comes before Connected.
    rig.event(ev::State{p30i_state(80, 75)});
    rig.event(ev::Connected{protocol::Model::p30i(), "AA:BB:CC:DD:EE:FF", 12});
    rig.frame();
    EXPECT_EQ(rig.resident->session.status(), ConnectionStatus(st::Connected{protocol::Model::p30i(), 12}));
    EXPECT_EQ(rig.resident->session.mac_text, "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(rig.resident->session.channel_text, "12");
    ASSERT_EQ(rig.saves->size(), 1u);
    // The saved record is built from the model, address and channel that the Connected event
    // carries, and the session keeps the same record.
    EXPECT_EQ(rig.saves->front(), saved_device(protocol::Model::p30i(), "AA:BB:CC:DD:EE:FF", 12));
    EXPECT_EQ(rig.resident->session.saved(), rig.saves->front());
    EXPECT_TRUE(rig.logged("Подключено: soundcore P30i (A3959) (канал 12)"));
    // Both tray refreshes come in one frame. The first still shows the connecting badge and the
    // second shows the connected badge plus one line per battery, with the left one marked as
    // charging.
    EXPECT_EQ(rig.tray->statuses,
              (std::vector<std::string>{"подключение к AA:BB:CC:DD:EE:FF…",
                                        "P30i · подключено\nЛевый наушник: 80% (заряжается)\nПравый наушник: 75%"}));

    // The same batteries again: no tray update; a missing level drops that battery's line.
    rig.event(ev::State{p30i_state(80, 75)});
    rig.frame();
    // Still two entries, because a state whose battery texts are unchanged pushes nothing to the
    // tray.
    EXPECT_EQ(rig.tray->statuses.size(), 2u);
    rig.event(ev::State{p30i_state(80, std::nullopt)});
    rig.frame();
    EXPECT_EQ(rig.tray->statuses.back(), "P30i · подключено\nЛевый наушник: 80% (заряжается)");
    EXPECT_EQ(rig.resident->tray_text, "P30i · подключено\nЛевый наушник: 80% (заряжается)");
    ASSERT_TRUE(rig.app->device_state);
    EXPECT_EQ(rig.app->device_state->battery2, std::nullopt);

    rig.event(ev::Log{"← 09ff"});
    rig.event(ev::Closed{});
    rig.frame();
    EXPECT_EQ(rig.resident->session.status(), ConnectionStatus(st::Idle{}));
    EXPECT_FALSE(rig.app->device_state);
    // The protocol log line is kept in order, just before the closing message that the Closed
    // event adds.
    EXPECT_EQ(rig.resident->session.log_lines()[rig.resident->session.log_lines().size() - 2], "← 09ff");
    EXPECT_EQ(rig.resident->session.log_lines().back(), "Соединение закрыто");
    EXPECT_EQ(rig.tray->statuses.back(), "не подключено");

    // A Closed event with a reason becomes Failed instead of Idle, and the tray then shows a
    // failure text of its own rather than the plain badge.
    rig.event(ev::Closed{"наушники закрыли соединение"});
    rig.frame();
    EXPECT_EQ(rig.resident->session.status(), ConnectionStatus(st::Failed{"наушники закрыли соединение"}));
    EXPECT_EQ(rig.resident->session.log_lines().back(), "Ошибка: наушники закрыли соединение");
    EXPECT_EQ(rig.tray->statuses.back(), "ошибка подключения");
    EXPECT_EQ(rig.saves->size(), 1u) << "only Connected writes the configuration";
}

TEST(GuiAppState, WindowCopyFollowsTheSessionAndIsResetByAConnect) {
    AppRig rig;
    rig.app->device_state = p30i_state(1, 2);
    rig.resident->session.mac_text = "AA:BB:CC:DD:EE:FF";
    // connect() clears the window's copy at once, without waiting for a frame.
    rig.resident->session.connect();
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
    // Changing the window's copy leaves the session's state as it was.
    EXPECT_EQ(rig.resident->session.state()->gaming, state.gaming);
    rig.event(ev::Closed{});
    rig.frame();
    EXPECT_FALSE(rig.app->device_state);
}

// --- tray requests and closing ---

TEST(GuiAppTexts, Badge) {
    const auto p20i = protocol::Model::p20i();
    EXPECT_EQ(ui::badge_text(st::Idle{}), "не подключено");
    EXPECT_EQ(ui::badge_text(st::Connecting{"AA"}), "подключение к AA…");
    EXPECT_EQ(ui::badge_text(st::Connected{p20i, 10}), "P20i · подключено");
    EXPECT_EQ(ui::badge_text(st::Failed{"x"}), "ошибка");
    // A Failed status with its third field set gets its own badge, whatever the reason text says.
    EXPECT_EQ(ui::badge_text(st::Failed{"x", false, true}), "соединение потеряно");
    // A model found in the catalogue by id goes through identity() and gets the same kind of
    // connected badge.
    const auto* a3116 = protocol::find_by_id("A3116");
    ASSERT_NE(a3116, nullptr);
    EXPECT_EQ(ui::badge_text(st::Connected{protocol::identity(*a3116), 1}), "Motion+ · подключено");
}

}  // namespace
}  // namespace hushlink::test
