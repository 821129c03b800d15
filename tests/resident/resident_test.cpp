// The resident program without a window: its starting values, the tray and
// what it shows, the tray requests and closing. The connection itself is the
// session's (tests/session).

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "emulator/state_builder.hpp"
#include "protocol/catalogue.hpp"
#include "tray/device_menu.hpp"

namespace hushlink::test {
namespace {

using session::ConnectionStatus;
namespace st = session::status;

// --- start-up ---

TEST(ResidentStartUp, StartingValuesComeFromOptionsThenSavedDevice) {
    // Each case gives the command-line options and a saved device, then the address text, channel
    // text and model choice the session must start with; the first case passes no options and a
    // default-constructed saved device and expects empty texts and no model.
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
    // Worked case: the third row gives --mac 11:22:33:44:55:66 without --channel, so the channel
    // text "12" and the model p30i still come from the saved device.
    const std::vector<Case> cases = {
        {{}, {}, {}, false, {}, "", "", {}},
        {{}, {}, {}, false, saved, "AA:BB:CC:DD:EE:FF", "12", p30i},
        // --channel wins even when --mac names another device; the saved channel is used otherwise.
        {"11:22:33:44:55:66", {}, {}, false, saved, "11:22:33:44:55:66", "12", p30i},
        {"11:22:33:44:55:66", 3, p20i, false, saved, "11:22:33:44:55:66", "3", p20i},
        // "--model auto" means detection for this run; the saved address and channel still count.
        {{}, {}, {}, true, saved, "AA:BB:CC:DD:EE:FF", "12", {}},
    };
    // Each case builds a fresh rig and never calls start(), so the values checked here are set at
    // construction; that is also why the status is Idle and the log is empty.
    for (const auto& c : cases) {
        ResidentRig::Options o;
        o.cli.mac = c.option_mac;
        o.cli.channel = c.option_channel;
        o.cli.model = c.option_model;
        o.cli.model_auto = c.option_model_auto;
        o.saved = c.saved;
        ResidentRig rig(o);
        EXPECT_EQ(rig.resident->session.mac_text, c.mac);
        EXPECT_EQ(rig.resident->session.channel_text, c.channel);
        EXPECT_EQ(rig.resident->session.model_choice, c.model);
        EXPECT_EQ(rig.resident->session.status(), ConnectionStatus(st::Idle{}));
        EXPECT_TRUE(rig.resident->session.log_lines().empty());
    }
}

// One rig whose tray starts and one whose tray start fails with a given error text; start() is
// what creates the tray, so both checks follow it.
TEST(ResidentStartUp, TrayStartedOrNot) {
    ResidentRig::Options ok;
    ok.tray = true;
    ResidentRig a(ok);
    a.resident->start();
    ASSERT_NE(a.resident->tray, nullptr);
    EXPECT_EQ(a.resident->session.log_lines().front(), "Значок в системном лотке создан");
    // Right after start the tray has been told exactly one status, the idle one.
    EXPECT_EQ(a.tray->statuses, std::vector<std::string>{"не подключено"});

    ResidentRig::Options failing;
    // Setting only tray_error makes the tray start fail; the error text must appear verbatim at
    // the end of the logged reason.
    failing.tray_error = "org.freedesktop.DBus.Error.NoServer";
    ResidentRig b(failing);
    b.resident->start();
    EXPECT_EQ(b.resident->tray, nullptr);
    EXPECT_EQ(b.resident->session.log_lines().front(),
              "Системный лоток недоступен: не удалось подключиться к службе StatusNotifierItem (D-Bus): "
              "org.freedesktop.DBus.Error.NoServer");
}

// --- worker events ---

// The window is drawn again for what it shows: not for nothing, nor for the
// idle poll's report equal to the last one, nor for log lines while the
// exchange panel is closed.
TEST(ResidentEvents, RepaintRequestsOnlyForWhatTheWindowShows) {
    // A frame with no events must not ask for a repaint.
    ResidentRig rig;
    rig.frame();
    EXPECT_FALSE(rig.resident->take_repaint_request());

    // take_repaint_request clears the request, so each later step sees only what its own events
    // asked for.
    rig.event(ev::Connected{protocol::Model::p30i(), "AA:BB:CC:DD:EE:FF", 12});
    rig.frame();
    EXPECT_TRUE(rig.resident->take_repaint_request());

    auto state = p30i_state(80, 75);
    // panel says whether the exchange panel is open during the step, events are fed before one
    // frame, and repaint is the expected answer of take_repaint_request.
    struct Step {
        const char* what;
        bool panel;
        std::vector<WorkerEvent> events;
        bool repaint;
    };
    // The steps run in order and depend on one another: "the same report again" expects no repaint
    // only because the first step already stored that state.
    const Step steps[] = {
        {"the first report", false, {ev::Log{"← 09 ff"}, ev::State{state}}, true},
        {"the same report again", false, {ev::Log{"→ 08 ee"}, ev::Log{"← 09 ff"}, ev::State{state}}, false},
        {"a log line, the panel closed", false, {ev::Log{"x"}}, false},
        {"a log line, the panel open", true, {ev::Log{"x"}}, true},
        {"the same report, the panel open", true, {ev::Log{"← 09 ff"}, ev::State{state}}, true},
        {"another level", false, {ev::State{p30i_state(70, 75)}}, true},
        {"the link closed", false, {ev::Closed{}}, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The panel state is set before the step's events, so it decides whether those log lines
        // count.
        rig.resident->exchange_panel(step.panel, 420, *rig.clock);
        for (const WorkerEvent& event : step.events) rig.event(event);
        rig.frame();
        EXPECT_EQ(rig.resident->take_repaint_request(), step.repaint);
    }
}

TEST(ResidentWindow, CloseWithRunningTrayHidesAndToggleBringsItBack) {
    ResidentRig::Options o;
    o.tray = true;
    ResidentRig rig(o);
    rig.resident->start();
    // Draining the commands sent during start leaves only what this test causes for the later
    // checks.
    rig.sent();

    // A close request with a running tray is cancelled and the window is hidden, without quitting
    // or telling the worker anything.
    rig.shell.close_request = true;
    rig.frame();
    EXPECT_EQ(rig.shell.calls, (std::vector<std::string>{"cancel_close", "hide"}));
    EXPECT_TRUE(rig.resident->hidden);
    EXPECT_FALSE(rig.resident->quitting);
    EXPECT_TRUE(rig.sent().empty());

    rig.shell.calls.clear();
    // A hidden window is brought back with show, restore and focus, in that order.
    rig.tray_request(tray::TrayRequest::Toggle);
    rig.frame();
    EXPECT_EQ(rig.shell.calls, (std::vector<std::string>{"show", "restore", "focus"}));
    EXPECT_FALSE(rig.resident->hidden);

    // Visible and not minimized: Toggle hides.
    rig.shell.calls.clear();
    rig.tray_request(tray::TrayRequest::Toggle);
    rig.frame();
    EXPECT_EQ(rig.shell.calls, std::vector<std::string>{"hide"});

    // Minimized (and not hidden): Toggle shows.
    rig.resident->hidden = false;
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

TEST(ResidentWindow, QuitFromTrayShutsDownOnce) {
    ResidentRig::Options o;
    o.tray = true;
    ResidentRig rig(o);
    rig.resident->start();
    rig.sent();
    // Two Quit requests in one frame must still give one close and one Shutdown.
    rig.tray_request(tray::TrayRequest::Quit);
    rig.tray_request(tray::TrayRequest::Quit);
    rig.frame();
    EXPECT_TRUE(rig.resident->quitting);
    EXPECT_EQ(rig.shell.calls, std::vector<std::string>{"close"});
    EXPECT_EQ(rig.sent(), std::vector<Command>{cmd::Shutdown{}});
    // After a quit from the tray, on_exit adds no second Shutdown, and the tray is shut down once.
    rig.resident->on_exit();
    EXPECT_EQ(rig.sent(), std::vector<Command>{cmd::Shutdown{}});
    EXPECT_EQ(rig.tray->shutdowns, 1);
}

TEST(ResidentWindow, WithoutRunningTrayCloseAndToggleQuit) {
    // No tray at all: closing quits, and the exit callback sends Shutdown once more.
    ResidentRig a;
    a.resident->start();
    a.sent();
    a.shell.close_request = true;
    a.frame();
    EXPECT_TRUE(a.resident->quitting);
    EXPECT_TRUE(a.shell.calls.empty()) << "the close is not cancelled";
    // Without a tray, on_exit sends a second Shutdown after the one sent by the close.
    a.resident->on_exit();
    EXPECT_EQ(a.sent(), (std::vector<Command>{cmd::Shutdown{}, cmd::Shutdown{}}));

    // A tray that has stopped running: Toggle quits.
    ResidentRig::Options o;
    o.tray = true;
    ResidentRig b(o);
    b.resident->start();
    b.sent();
    // A tray marked not running makes Toggle quit with a close, as a close without a tray does.
    b.tray->running = false;
    b.tray_request(tray::TrayRequest::Toggle);
    b.frame();
    EXPECT_TRUE(b.resident->quitting);
    EXPECT_EQ(b.shell.calls, std::vector<std::string>{"close"});
    EXPECT_EQ(b.sent(), std::vector<Command>{cmd::Shutdown{}});
}

// --- the saved curves ---

// The program keeps the curves: every change goes to the file, the tray and
// every observer (the window); a failed write is told once, the curves stay,
// and the next change writes them.
TEST(ResidentCurves, KeptInTheFileShownEverywhereAndAFailedWriteToldOnceThenRetried) {
    ResidentRig rig(ResidentRig::with_tray());
    rig.resident->use_curves(config::CurveBook::parse("Кино=earbuds 3,2,1,0,-1,-2,-3,-4\n"));
    std::vector<std::vector<config::SavedCurve>> seen;
    // The observer receives the list at once and then after each change: one initial list plus
    // save, rename and delete gives the 4 checked below.
    rig.resident->observe_curves([&](const std::vector<config::SavedCurve>& c) { seen.push_back(c); });
    rig.resident->start();
    rig.event(ev::Connected{protocol::Model::p30i(), "AA:BB:CC:DD:EE:FF", 12});
    protocol::DeviceState state = emulator::sample_state(protocol::Model::p30i());
    // The device is on its own curve, so its bands can be saved; the file below shows each band of
    // 10 as 1.0, and eight values are written.
    state.eq_preset = protocol::kCustomPresetId;
    state.eq_bands = std::array<std::int16_t, 10>{10, 10, 10, 10, 0, 0, 0, 0, 0, 0};
    rig.event(ev::State{state});
    rig.frame();

    // What the tray's equalizer lists, "*" marking the entry checked.
    const auto tray_curves = [&] {
        std::vector<std::string> out;
        for (const tray::MenuItem& item : rig.tray->menus.back().items) {
            for (const tray::MenuItem& entry : item.children) {
                if (entry.id >= tray::kCurveId) out.push_back((entry.checked ? "*" : "") + entry.label);
            }
        }
        return out;
    };
    EXPECT_EQ(tray_curves(), std::vector<std::string>{"Кино"});

    // With writes failing, both the save and the rename fail to reach the file, yet the failure is
    // logged once and both changes are kept in memory.
    rig.curves_file->fail = true;
    // The padded name is trimmed: the log and the tray show "Свой".
    rig.resident->save_device_curve(" Свой ");
    rig.resident->rename_curve("Свой", "Мой");
    EXPECT_TRUE(rig.logged("Кривая «Свой» сохранена"));
    EXPECT_TRUE(rig.logged("Кривая «Свой» переименована в «Мой»"));
    const auto failures = std::ranges::count(rig.resident->session.log_lines(),
                                             std::string("Кривые эквалайзера не сохранены в файл: нет места на диске"));
    EXPECT_EQ(failures, 1);
    // The renamed curve is checked because it holds the device's current bands.
    EXPECT_EQ(tray_curves(), (std::vector<std::string>{"Кино", "*Мой"}));

    rig.curves_file->fail = false;
    rig.resident->delete_curve("Кино");
    // The next change after the failures writes the whole book, with the rename and the deletion
    // in it.
    EXPECT_EQ(rig.curves_file->text, "# hushlink: curves\nМой=earbuds 1.0,1.0,1.0,1.0,0.0,0.0,0.0,0.0\n");
    EXPECT_EQ(seen.size(), 4u) << "the list at once, then after each change";
    EXPECT_EQ(seen.back(), rig.resident->curves());

    // What cannot be done is said and changes nothing.
    state.eq_preset = 2;
    rig.event(ev::State{state});
    rig.frame();
    rig.resident->save_device_curve("Бас");
    rig.resident->delete_curve("Кино");
    EXPECT_TRUE(rig.logged(
        "Кривая «Бас» не сохранена: P30i сейчас на пресете, а не на своей кривой: сначала задайте полосы (--eq или "
        "--speaker-eq)"));
    EXPECT_TRUE(rig.logged("Кривая «Кино» не удалена: неизвестная кривая «Кино»; список кривых: --list-curves"));
    // Neither refused action writes the file or notifies the observer; the one counted write is
    // the delete's.
    EXPECT_EQ(rig.curves_file->writes, 1);
    EXPECT_EQ(seen.size(), 4u);
}

TEST(ResidentCurves, AFileThatCouldNotBeReadIsTold) {
    ResidentRig rig;
    // Loading a directory gives a book marked unreadable.
    config::CurveBook unread = config::CurveBook::load("/");
    ASSERT_TRUE(unread.unreadable());
    rig.resident->use_curves(unread);
    EXPECT_TRUE(rig.logged("Файл кривых эквалайзера не прочитан, он не будет перезаписан: / — не обычный файл"));
    // The curve is still kept in memory for the run, although the file will not be overwritten.
    rig.resident->keep_curve(config::SavedCurve{"Вечер", protocol::CurveKind::Speaker, {0, 0, 0}});
    EXPECT_EQ(rig.resident->curves().size(), 1u) << "kept for this run";
}

}  // namespace
}  // namespace hushlink::test
