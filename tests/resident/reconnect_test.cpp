// The window connecting by itself: the tray's "Переподключаться
// автоматически" entry writes the preference and turns the reconnector on;
// BlueZ's reports reach it every frame; without BlueZ the entry is disabled
// with the reason. First with a fake watcher, then end to end: the real
// watcher against python3-dbusmock's bluez5 template on a private bus used as
// the system bus, the real worker and an emulated device.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "desktop/bluez.hpp"
#include "emulator/emulated_device.hpp"
#include "fakes.hpp"
#include "support/bluez_mock.hpp"
#include "support/private_bus.hpp"
#include "support/scoped_env.hpp"
#include "support/wait.hpp"
#include "transport/worker.hpp"

namespace hushlink::test {
namespace {

using namespace std::chrono_literals;
using tray::TrayRequest;

constexpr const char* kSaved = "AC:12:2F:00:00:01";
const config::SavedDevice kSavedDevice{protocol::Model::p30i(), kSaved, 12};

int times_logged(const std::deque<std::string>& lines, std::string_view line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

std::size_t connects(const std::vector<Command>& sent) {
    return static_cast<std::size_t>(
        std::count_if(sent.begin(), sent.end(), [](const Command& c) { return std::holds_alternative<cmd::Connect>(c); }));
}

// --- the window's side, with a fake watcher ---

struct ReconnectRig : ResidentRig {
    static Options options() {
        Options o;
        o.tray = true;
        o.bluez = true;
        o.saved = kSavedDevice;
        return o;
    }
    explicit ReconnectRig(config::Preferences prefs = {}) : ResidentRig(options()) {
        resident->use_preferences(std::move(prefs));
        resident->start();
    }
    void bluez_says(desktop::BluezEvent event) {
        bluez->events->send(std::move(event));
        frame();
    }
    tray::MenuSwitch& entry() { return tray->reconnect; }
};

TEST(ReconnectWindow, TheTrayEntryWritesThePreferenceAndOnlyThenConnects) {
    ReconnectRig rig;
    ASSERT_TRUE(rig.entry().present());
    EXPECT_FALSE(rig.entry().read());
    EXPECT_EQ(rig.entry().unavailable(), std::nullopt);

    // Off: BlueZ reporting the saved device changes nothing.
    rig.bluez_says(desktop::bluez_ev::Ready{});
    rig.bluez_says(desktop::bluez_ev::Device{kSaved, true});
    EXPECT_EQ(connects(rig.sent()), 0u);
    EXPECT_TRUE(std::holds_alternative<session::status::Idle>(rig.resident->session.status()));

    // A click shows the new state at once; the window writes the file, then connects.
    ASSERT_TRUE(rig.entry().write(true).has_value());
    EXPECT_TRUE(rig.entry().read());
    rig.frame();
    ASSERT_FALSE(rig.preference_saves->empty());
    EXPECT_EQ(rig.preference_saves->back().get("reconnect"), "true");
    EXPECT_EQ(rig.sent(), (std::vector<Command>{cmd::Connect{kSaved, protocol::Model::p30i(), 12}}));
    const auto lines = rig.resident->session.log_lines();
    const auto on = std::find(lines.begin(), lines.end(), "Автоматическое переподключение включено");
    ASSERT_NE(on, lines.end());
    EXPECT_EQ(std::next(on), std::find(lines.begin(), lines.end(), "Устройство снова доступно — подключаюсь автоматически"));

    ASSERT_TRUE(rig.entry().write(false).has_value());
    rig.frame();
    EXPECT_EQ(rig.preference_saves->back().get("reconnect"), "false");
    EXPECT_TRUE(rig.logged("Автоматическое переподключение выключено"));
    EXPECT_FALSE(rig.entry().read());

    rig.resident->on_exit();
    EXPECT_EQ(rig.bluez->shutdowns, 1);
}

TEST(ReconnectWindow, ThePreferenceFileTurnsItOnAtStart) {
    config::Preferences prefs;
    prefs.set_bool("reconnect", true);
    ReconnectRig rig(prefs);
    EXPECT_TRUE(rig.entry().read());
    rig.bluez_says(desktop::bluez_ev::Device{"11:22:33:44:55:66", true});  // not the saved one
    EXPECT_EQ(connects(rig.sent()), 0u);
    rig.bluez_says(desktop::bluez_ev::Device{kSaved, true});
    EXPECT_EQ(connects(rig.sent()), 1u);
}

TEST(ReconnectWindow, WithoutBluezTheEntryIsDisabledWithTheReason) {
    struct Case {
        desktop::BluezAbsence why;
        const char* shown;
    };
    for (const Case& c : {Case{desktop::BluezAbsence::NoSystemBus, "нет системной шины D-Bus"},
                          Case{desktop::BluezAbsence::NoBluez, "нет доступа к BlueZ"}}) {
        SCOPED_TRACE(c.shown);
        config::Preferences prefs;
        prefs.set_bool("reconnect", true);
        ReconnectRig rig(prefs);
        rig.bluez_says(desktop::bluez_ev::Device{kSaved, true});
        rig.event(ev::Connected{protocol::Model::p30i(), kSaved, 12});
        rig.frame();
        rig.sent();

        // Said twice, logged once; BlueZ's last word about the device no longer counts.
        for (int i = 0; i < 2; ++i) {
            rig.bluez_says(desktop::bluez_ev::Unavailable{c.why, Error("причина").caused_by(Error("подробности"))});
        }
        EXPECT_EQ(rig.entry().unavailable(), std::optional<std::string>(c.shown));
        EXPECT_TRUE(rig.entry().read());
        EXPECT_EQ(times_logged(rig.resident->session.log_lines(),
                               "Автоматическое переподключение недоступно: причина: подробности"),
                  1);
        rig.event(ev::Closed{"соединение разорвано"});
        rig.advance(5s);
        rig.frame();
        EXPECT_EQ(connects(rig.sent()), 0u);

        rig.bluez_says(desktop::bluez_ev::Ready{});
        EXPECT_EQ(rig.entry().unavailable(), std::nullopt);
        EXPECT_TRUE(rig.logged("Служба BlueZ снова доступна"));
        rig.bluez_says(desktop::bluez_ev::Device{kSaved, true});
        EXPECT_EQ(connects(rig.sent()), 1u);
    }
}

// --- end to end ---

// A window (without its frame drawing) whose BlueZ is the bluez5 mock on a
// private bus and whose device is an emulated P30i answering on channel 12.
class AWindowOverBluezMock : public ::testing::Test {
protected:
    void SetUp() override {
        if (!dbusmock_python()) GTEST_SKIP() << "python3-dbusmock is not installed";
        ASSERT_FALSE(bus_.address().empty()) << bus_.error();
        ASSERT_TRUE(mock_.start()) << mock_.error();
        mock_.add_device(kSaved, "soundcore P30i");
        open_window(bus_.address());
    }

    void open_window(std::optional<std::string> system_bus) {
        resident::Platform platform;
        platform.scan = [](Sender<scan::ScanEvent>, std::stop_token) {};
        platform.watch_bluez = [system_bus](Sender<desktop::BluezEvent> events) {
            return desktop::watch_bluez(std::move(events), desktop::BluezOptions{system_bus});
        };
        platform.start_tray = [record = tray_](Sender<tray::TrayRequest> requests, std::string,
                                               tray::TrayOptions options) -> Result<std::unique_ptr<tray::TrayHandle>> {
            record->requests = std::move(requests);
            record->reconnect = std::move(options.reconnect);
            return std::make_unique<FakeTray>(record);
        };
        platform.save_preferences = [](const config::Preferences&) -> Result<void> { return {}; };
        app_ = std::make_unique<resident::Resident>(cli::CliOptions{}, kSavedDevice, transport::start_worker(dialer_),
                                            std::move(platform));
        app_->start();
    }

    void TearDown() override {
        if (app_) app_->on_exit();
    }

    // Runs frames, as the window's 200 ms timer would but faster, until `done`.
    bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
        return wait_until(
            [&] {
                app_->process_messages(shell_);
                return done();
            },
            timeout);
    }
    bool connected() const { return app_->session.connected(); }
    bool bluez_has_it() const { return app_->reconnector.saved_device_present(); }

    PrivateBus bus_;
    BluezMock mock_{bus_.address()};
    std::shared_ptr<emulator::EmulatedDevice> device_ =
        std::make_shared<emulator::EmulatedDevice>(protocol::Model::p30i());
    std::shared_ptr<emulator::EmulatorDialer> dialer_ = std::make_shared<emulator::EmulatorDialer>(device_, 12);
    std::shared_ptr<TrayRecord> tray_ = std::make_shared<TrayRecord>();
    FakeShell shell_;
    std::unique_ptr<resident::Resident> app_;
};

TEST_F(AWindowOverBluezMock, ConnectsWhenBluezSaysSoRetriesAfterALossAndRespectsTheUser) {
    // Off: the buds come out of the case and nothing is dialled.
    mock_.set_connected(kSaved, true);
    ASSERT_TRUE(frames_until([&] { return bluez_has_it(); }));
    EXPECT_TRUE(std::holds_alternative<session::status::Idle>(app_->session.status()));
    EXPECT_TRUE(dialer_->dials().empty());

    // On: one attempt, on the saved channel.
    ASSERT_TRUE(tray_->reconnect.write(true).has_value());
    ASSERT_TRUE(frames_until([&] { return connected(); }));
    EXPECT_EQ(dialer_->dialled_channels(), std::vector<std::uint8_t>{12});

    // The link breaks while BlueZ still has the device: a retry after a second.
    device_->close();
    ASSERT_TRUE(frames_until([&] { return !connected(); }));
    ASSERT_TRUE(frames_until([&] { return connected(); }));
    EXPECT_EQ(times_logged(app_->session.log_lines(), "Повторное подключение через 1 с"), 1);
    EXPECT_EQ(dialer_->dialled_channels(), (std::vector<std::uint8_t>{12, 12}));

    // Disconnected by hand: the buds going back into the case and out again
    // bring no attempt.
    app_->session.disconnect();
    mock_.set_connected(kSaved, false);
    ASSERT_TRUE(frames_until([&] { return !bluez_has_it(); }));
    mock_.set_connected(kSaved, true);
    ASSERT_TRUE(frames_until([&] { return bluez_has_it(); }));
    EXPECT_TRUE(std::holds_alternative<session::status::Idle>(app_->session.status()));
    EXPECT_EQ(dialer_->dials().size(), 2u);
}

// Without org.bluez on the system bus, or without a system bus at all, the
// entry is disabled and says why.
TEST(ReconnectWithoutBluez, TheEntryIsDisabledWithTheReason) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << bus.error();
    ScopedEnv no_system_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/hushlink-test/system_bus_socket");
    struct Case {
        std::optional<std::string> system_bus;  // none: the system bus as the environment names it
        const char* shown;
    };
    for (const Case& c : {Case{bus.address(), "нет доступа к BlueZ"}, Case{std::nullopt, "нет системной шины D-Bus"}}) {
        SCOPED_TRACE(c.shown);
        auto tray = std::make_shared<TrayRecord>();
        resident::Platform platform;
        platform.scan = [](Sender<scan::ScanEvent>, std::stop_token) {};
        platform.watch_bluez = [&c](Sender<desktop::BluezEvent> events) {
            return desktop::watch_bluez(std::move(events), desktop::BluezOptions{c.system_bus});
        };
        platform.start_tray = [tray](Sender<tray::TrayRequest> requests, std::string,
                                     tray::TrayOptions options) -> Result<std::unique_ptr<tray::TrayHandle>> {
            tray->requests = std::move(requests);
            tray->reconnect = std::move(options.reconnect);
            return std::make_unique<FakeTray>(tray);
        };
        auto [cmd_tx, cmd_rx] = make_channel<Command>();
        auto [ev_tx, ev_rx] = make_channel<WorkerEvent>();
        resident::Resident app(cli::CliOptions{}, kSavedDevice, transport::WorkerHandle{std::move(cmd_tx), std::move(ev_rx), {}, {}},
                       std::move(platform));
        app.start();
        FakeShell shell;
        EXPECT_TRUE(wait_until(
            [&] {
                app.process_messages(shell);
                return tray->reconnect.unavailable() == std::optional<std::string>(c.shown);
            },
            5s));
        tray->reconnect.write(true);
        app.process_messages(shell);
        EXPECT_TRUE(cmd_rx.try_recv().error() == RecvError::Empty);
        app.on_exit();
    }
}

}  // namespace
}  // namespace hushlink::test
