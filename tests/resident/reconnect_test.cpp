// The window connecting by itself: the tray's "Переподключаться
// автоматически" entry writes the preference and turns the reconnector on;
// BlueZ's reports reach it every frame; without BlueZ the entry is disabled
// with the reason. First with a fake watcher, then end to end: the real
// watcher against python3-dbusmock's bluez5 template on a private bus used as
// the system bus, the real worker and an emulated device.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "desktop/system_bus.hpp"
#include "protocol/battery.hpp"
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
    void bluez_says(desktop::SystemEvent event) {
        bluez->events->send(std::move(event));
        frame();
    }
    tray::MenuSwitch& entry() { return tray->reconnect; }
};

// Following the saved device is the default: no preferences file, and BlueZ
// reporting the earbuds connected dials them.
TEST(ReconnectWindow, FollowingIsTheDefault) {
    ReconnectRig rig;
    ASSERT_TRUE(rig.entry().present());
    EXPECT_TRUE(rig.entry().read());
    rig.bluez_says(desktop::bluez_ev::Device{kSaved, true});
    EXPECT_EQ(rig.sent(), (std::vector<Command>{cmd::Connect{kSaved, protocol::Model::p30i(), 12}}));
    EXPECT_TRUE(rig.preference_saves->empty());
}

// A stored "reconnect=false" is kept and honoured; the tray's entry writes
// the preference and only then connects.
TEST(ReconnectWindow, TheTrayEntryWritesThePreferenceAndOnlyThenConnects) {
    config::Preferences off;
    off.set_bool("reconnect", false);
    ReconnectRig rig(off);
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

// Another program holds the control channel: the tooltip says so, the
// desktop is told once per connection of the earbuds, and the retries go on.
TEST(ReconnectWindow, AChannelHeldByAnotherProgramIsToldOncePerConnectionOfTheBuds) {
    auto notices = std::make_shared<NotifierRecord>();
    ResidentRig::Options options = ReconnectRig::options();
    options.start_notifier = FakeNotifier::starter(notices);
    ResidentRig rig(options);
    rig.resident->start();
    const ev::Closed refused{"не удалось открыть RFCOMM-канал к AC:12:2F:00:00:01 (Connection refused (os error 111)); "
                             "проверьте, что наушники включены и сопряжены",
                             true};
    auto buds_come_out = [&] {
        rig.bluez->events->send(desktop::bluez_ev::Device{kSaved, true});
        rig.frame();
        EXPECT_EQ(connects(rig.sent()), 1u);
        for (int attempt = 0; attempt < 3; ++attempt) {
            rig.event(refused);
            rig.frame();
            rig.advance(std::chrono::seconds(1 << attempt));
            rig.frame();
            EXPECT_EQ(connects(rig.sent()), 1u) << "retry " << attempt;
        }
    };
    buds_come_out();
    EXPECT_EQ(rig.tray->statuses.back(), "канал управления занят другой программой (например, приложением на телефоне)");
    ASSERT_EQ(notices->shown.size(), 1u);
    EXPECT_EQ(notices->shown[0].summary, "P30i: канал управления занят");
    EXPECT_EQ(notices->shown[0].body,
              "Его держит другая программа — например, приложение на телефоне. hushlink подключится сам, как только "
              "канал освободится.");
    EXPECT_EQ(times_logged(rig.resident->session.log_lines(),
                           "Канал управления занят другой программой — подключусь, когда он освободится"),
              1);

    rig.bluez->events->send(desktop::bluez_ev::Device{kSaved, false});
    rig.event(refused);
    rig.frame();
    buds_come_out();
    EXPECT_EQ(notices->shown.size(), 2u);
}

// Before the machine sleeps the link is let go, and logind's delay given
// back once the worker has closed it; no "connection lost". At the wake-up
// the earbuds are taken again when BlueZ still reports them.
TEST(ReconnectWindow, SleepLetsTheLinkGoAndWakingTakesItAgain) {
    auto notices = std::make_shared<NotifierRecord>();
    ResidentRig::Options options = ReconnectRig::options();
    options.start_notifier = FakeNotifier::starter(notices);
    ResidentRig rig(options);
    rig.resident->start();
    rig.bluez->events->send(desktop::bluez_ev::Device{kSaved, true});
    rig.frame();
    rig.sent();
    rig.event(ev::Connected{protocol::Model::p30i(), kSaved, 12});
    rig.frame();

    rig.bluez->events->send(desktop::system_ev::Sleep{true});
    rig.frame();
    EXPECT_EQ(rig.sent(), std::vector<Command>{cmd::Disconnect{}});
    EXPECT_TRUE(std::holds_alternative<session::status::Idle>(rig.resident->session.status()));
    EXPECT_EQ(rig.bluez->sleeps_allowed, 0) << "before the worker closed the link";
    rig.event(ev::Closed{});
    rig.frame();
    EXPECT_EQ(rig.bluez->sleeps_allowed, 1);
    EXPECT_TRUE(notices->shown.empty());

    // Asleep, nothing is dialled; awake, at once.
    rig.advance(5s);
    rig.frame();
    EXPECT_EQ(connects(rig.sent()), 0u);
    rig.bluez->events->send(desktop::system_ev::Sleep{false});
    rig.frame();
    EXPECT_EQ(connects(rig.sent()), 1u);

    // A worker that does not answer keeps the machine awake no longer than the grace.
    rig.event(ev::Connected{protocol::Model::p30i(), kSaved, 12});
    rig.frame();
    rig.bluez->events->send(desktop::system_ev::Sleep{true});
    rig.frame();
    EXPECT_EQ(rig.bluez->sleeps_allowed, 1);
    EXPECT_EQ(rig.resident->next_due(), *rig.clock + resident::kSleepGrace);
    rig.advance(resident::kSleepGrace);
    rig.frame();
    EXPECT_EQ(rig.bluez->sleeps_allowed, 2);
    rig.event(ev::Closed{});
    // Not connected at all: at once.
    rig.bluez->events->send(desktop::bluez_ev::Device{kSaved, false});
    rig.bluez->events->send(desktop::system_ev::Sleep{false});
    rig.frame();
    EXPECT_EQ(connects(rig.sent()), 0u);
    rig.bluez->events->send(desktop::system_ev::Sleep{true});
    rig.frame();
    EXPECT_EQ(rig.bluez->sleeps_allowed, 3);
}

// What the desktop's battery indicators get: the lowest earbud, as the tray
// icon shows it, while connected; nothing after.
TEST(ReconnectWindow, TheLowestBatteryGoesToTheSystemBus) {
    ReconnectRig rig;
    rig.event(ev::Connected{protocol::Model::p30i(), kSaved, 12});
    protocol::DeviceState state;
    state.model = protocol::Model::p30i();
    state.battery1 = 70;
    state.battery2 = 40;
    rig.event(ev::State{state});
    rig.frame();
    state.battery2 = 30;
    rig.event(ev::State{state});
    rig.frame();
    rig.resident->session.disconnect();
    rig.frame();
    EXPECT_EQ(rig.bluez->batteries,
              (std::vector<std::optional<desktop::BatteryLevel>>{
                  std::nullopt, desktop::BatteryLevel{kSaved, 40}, desktop::BatteryLevel{kSaved, 30}, std::nullopt}));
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

// A program started hidden in the tray (without its window) whose system bus
// is a private bus with the bluez5 and logind mocks, the adapter taking
// battery providers, and whose device is an emulated P30i on channel 12.
class ATrayProgramOverBluezMock : public ::testing::Test {
protected:
    void SetUp() override {
        if (!dbusmock_python()) GTEST_SKIP() << "python3-dbusmock is not installed";
        ASSERT_FALSE(bus_.address().empty()) << bus_.error();
        ASSERT_TRUE(mock_.start()) << mock_.error();
        ASSERT_TRUE(logind_.start()) << logind_.error();
        mock_.offer_battery_providers();
        mock_.add_device(kSaved, "soundcore P30i");
        resident::Platform platform;
        platform.scan = [scans = scans_](Sender<scan::ScanEvent>, std::stop_token) { ++*scans; };
        platform.start_system_bus = [address = bus_.address()](Sender<desktop::SystemEvent> events) {
            desktop::SystemBusOptions options;
            options.bus_address = address;
            options.battery_root = std::string(desktop::kBatteryRoot);
            return desktop::connect_system_bus(std::move(events), std::move(options));
        };
        platform.start_tray = [record = tray_](Sender<tray::TrayRequest> requests, std::string,
                                               tray::TrayOptions options) -> Result<std::unique_ptr<tray::TrayHandle>> {
            record->requests = std::move(requests);
            record->reconnect = std::move(options.reconnect);
            return std::make_unique<FakeTray>(record);
        };
        platform.save_preferences = [](const config::Preferences&) -> Result<void> { return {}; };
        cli::CliOptions hidden;
        hidden.hidden = true;
        app_ = std::make_unique<resident::Resident>(hidden, kSavedDevice, transport::start_worker(dialer_),
                                                    std::move(platform));
        app_->start();
    }

    void TearDown() override {
        if (app_) app_->on_exit();
    }

    // Runs the loop's turns (as the main loop does on a wake, but without
    // sleeping) until `done`.
    bool turns_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
        return wait_until(
            [&] {
                app_->process_messages(shell_);
                return done();
            },
            timeout);
    }
    bool connected() const { return app_->session.connected(); }
    bool bluez_has_it() const { return app_->reconnector.saved_device_present(); }
    // What the program gives bluetoothd, read as bluetoothd reads it while the loop turns.
    std::map<std::string, ProvidedBattery> provided() {
        auto reading = std::async(std::launch::async, [address = bus_.address()] {
            return provided_batteries(address, std::string(desktop::kBatteryRoot));
        });
        turns_until([&] { return reading.wait_for(0s) == std::future_status::ready; }, 10s);
        return reading.get().value_or(std::map<std::string, ProvidedBattery>{});
    }

    PrivateBus bus_;
    BluezMock mock_{bus_.address()};
    LogindMock logind_{bus_.address()};
    std::shared_ptr<std::atomic<int>> scans_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<emulator::EmulatedDevice> device_ =
        std::make_shared<emulator::EmulatedDevice>(protocol::Model::p30i());
    std::shared_ptr<emulator::EmulatorDialer> dialer_ = std::make_shared<emulator::EmulatorDialer>(device_, 12);
    std::shared_ptr<TrayRecord> tray_ = std::make_shared<TrayRecord>();
    FakeShell shell_;
    std::unique_ptr<resident::Resident> app_;
};

// Started at login with no preferences file: no discovery, and the earbuds
// coming out of their case are connected without a click; their battery
// goes to BlueZ for the desktop.
TEST_F(ATrayProgramOverBluezMock, FollowsTheBudsWithoutAClickOrAScanAndGivesBlueZTheBattery) {
    ASSERT_TRUE(turns_until([&] { return app_->reconnector.enabled() && !app_->session.scanning(); }));
    app_->process_messages(shell_);
    EXPECT_EQ(*scans_, 0);
    EXPECT_TRUE(dialer_->dials().empty());

    mock_.set_connected(kSaved, true);
    ASSERT_TRUE(turns_until([&] { return connected() && app_->session.state(); }));
    EXPECT_EQ(dialer_->dialled_channels(), std::vector<std::uint8_t>{12});
    EXPECT_EQ(*scans_, 0);

    const std::uint8_t lowest = *protocol::lowest_level(*app_->session.state());
    const auto batteries = provided();
    ASSERT_EQ(batteries.size(), 1u);
    EXPECT_EQ(batteries.begin()->second, (ProvidedBattery{BluezMock::device_path(kSaved), lowest, "hushlink"}));
    EXPECT_EQ(mock_.provider_calls("RegisterBatteryProvider"), std::vector<std::string>{std::string(desktop::kBatteryRoot)});

    // The window's first showing fills the device list.
    app_->show_window(shell_);
    EXPECT_TRUE(turns_until([&] { return *scans_ == 1; }));

    app_->session.disconnect();
    EXPECT_TRUE(provided().empty());
}

// The phone app holds the channel: refused tries back off; the buds going
// into the case and out again are dialled at once; the channel freed is taken.
TEST_F(ATrayProgramOverBluezMock, ARefusedChannelIsRetriedAndEveryConnectOfTheBudsDialsAtOnce) {
    dialer_->set(12, emulator::EmulatorDialer::Refuse{ECONNREFUSED});
    mock_.set_connected(kSaved, true);
    ASSERT_TRUE(turns_until([&] { return dialer_->dials().size() >= 3; }, 8s));
    const auto* failed = std::get_if<session::status::Failed>(&app_->session.status());
    ASSERT_TRUE(failed != nullptr || std::holds_alternative<session::status::Connecting>(app_->session.status()));

    mock_.set_connected(kSaved, false);
    ASSERT_TRUE(turns_until([&] { return !bluez_has_it(); }));
    const std::size_t before = dialer_->dials().size();
    mock_.set_connected(kSaved, true);
    ASSERT_TRUE(turns_until([&] { return dialer_->dials().size() == before + 1; }, 1s));

    dialer_->set(12, emulator::EmulatorDialer::Answer{device_});
    ASSERT_TRUE(turns_until([&] { return connected(); }, 5s));
}

// logind's PrepareForSleep: the link is let go and the delay given back;
// after the wake-up the earbuds are taken again as BlueZ reports them, with
// no "connection lost" in between.
TEST_F(ATrayProgramOverBluezMock, LetsTheLinkGoBeforeTheMachineSleeps) {
    const std::vector<std::string> held{"sleep hushlink delay"};
    ASSERT_TRUE(turns_until([&] { return logind_.inhibitors() == held; }));
    mock_.set_connected(kSaved, true);
    ASSERT_TRUE(turns_until([&] { return connected(); }));

    logind_.prepare_for_sleep(true);
    ASSERT_TRUE(turns_until([&] { return logind_.inhibitors().empty(); }, 1s));
    EXPECT_TRUE(std::holds_alternative<session::status::Idle>(app_->session.status()));
    EXPECT_FALSE(app_->session.closing());
    const auto lines = app_->session.log_lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Ошибка"); }), 0);

    // Asleep, the buds drop and come back: nothing is dialled until the wake-up.
    mock_.set_connected(kSaved, false);
    mock_.set_connected(kSaved, true);
    ASSERT_TRUE(turns_until([&] { return bluez_has_it(); }));
    const std::size_t dials = dialer_->dials().size();
    logind_.prepare_for_sleep(false);
    ASSERT_TRUE(turns_until([&] { return connected(); }));
    EXPECT_EQ(dialer_->dials().size(), dials + 1);
    EXPECT_TRUE(turns_until([&] { return logind_.inhibitors() == held; }));
}

// The user's own "Отключить" holds while BlueZ keeps the buds, and ends when
// they leave the case again.
TEST_F(ATrayProgramOverBluezMock, RetriesAfterALossAndRespectsTheUser) {
    mock_.set_connected(kSaved, true);
    ASSERT_TRUE(turns_until([&] { return connected(); }));

    // The link breaks while BlueZ still has the device: a retry after a second.
    device_->close();
    ASSERT_TRUE(turns_until([&] { return !connected(); }));
    ASSERT_TRUE(turns_until([&] { return connected(); }));
    EXPECT_EQ(times_logged(app_->session.log_lines(), "Повторное подключение через 1 с"), 1);

    app_->session.disconnect();
    const std::size_t dials = dialer_->dials().size();
    mock_.set_connected(kSaved, true);  // BlueZ says it again: nothing new
    app_->process_messages(shell_);
    std::this_thread::sleep_for(1500ms);
    app_->process_messages(shell_);
    EXPECT_EQ(dialer_->dials().size(), dials);

    mock_.set_connected(kSaved, false);
    ASSERT_TRUE(turns_until([&] { return !bluez_has_it(); }));
    mock_.set_connected(kSaved, true);
    ASSERT_TRUE(turns_until([&] { return connected(); }));
    EXPECT_EQ(dialer_->dials().size(), dials + 1);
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
        platform.start_system_bus = [&c](Sender<desktop::SystemEvent> events) {
            desktop::SystemBusOptions options;
            options.bus_address = c.system_bus;
            return desktop::connect_system_bus(std::move(events), std::move(options));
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
