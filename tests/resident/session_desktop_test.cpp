// The resident program in a real desktop session, without a window: a tray host that comes
// late or goes away, the icon's activation against the window's focus, a
// start hidden in the tray, and what later starts of the program ask for.

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <functional>

#include "fakes.hpp"

namespace hushlink::test {
namespace {

using namespace std::chrono_literals;
using tray::TrayRequest;
using resident::Activation;

const std::vector<std::string> kShown{"show", "restore", "focus"};

int times_logged(const ResidentRig& rig, std::string_view line) {
    const auto& lines = rig.resident->session.log_lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

ResidentRig::Options with_tray(bool host_at_start) {
    ResidentRig::Options o;
    o.tray = true;
    o.tray_host = host_at_start;
    return o;
}

// --- activating the icon ---

TEST(TrayActivation, FollowsVisibilityAndFocus) {
    struct Case {
        bool hidden, minimized, focused;
        Activation expected;
    };
    constexpr Case kCases[] = {
        {true, false, false, Activation::Show},  {true, false, true, Activation::Show},
        {true, true, false, Activation::Show},   {false, true, false, Activation::Show},
        {false, true, true, Activation::Show},   {false, false, false, Activation::Raise},
        {false, false, true, Activation::Hide},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "hidden " << c.hidden << ", minimized " << c.minimized << ", focused "
                                          << c.focused);
        EXPECT_EQ(resident::respond_to_activation(c.hidden, c.minimized, c.focused), c.expected);
    }
}

// A covered window comes forward; only the window in use goes into the tray.
TEST(TrayActivation, ACoveredWindowIsRaisedAndTheFocusedOneHidden) {
    ResidentRig rig(with_tray(true));
    rig.resident->start();
    rig.shell.is_focused = false;  // another window is in front

    rig.tray_request(TrayRequest::Toggle);
    rig.frame();
    EXPECT_EQ(rig.shell.calls, std::vector<std::string>{"focus"});
    EXPECT_FALSE(rig.resident->hidden);

    rig.shell.calls.clear();
    rig.tray_request(TrayRequest::Toggle);
    rig.frame();
    EXPECT_EQ(rig.shell.calls, std::vector<std::string>{"hide"});
    EXPECT_TRUE(rig.resident->hidden);

    rig.shell.calls.clear();
    rig.tray_request(TrayRequest::Toggle);
    rig.frame();
    EXPECT_EQ(rig.shell.calls, kShown);
    EXPECT_FALSE(rig.resident->quitting);
}

// --- a tray host that comes late or goes away ---

TEST(TrayHost, ALateHostMakesCloseHideAndIsLoggedOnce) {
    ResidentRig rig(with_tray(false));
    rig.resident->start();
    EXPECT_EQ(rig.resident->session.log_lines().front(),
              "Системный лоток пока не найден: значок появится, когда запустится панель с ним");
    EXPECT_FALSE(rig.resident->tray_running());

    rig.tray_request(TrayRequest::HostAppeared);
    rig.tray_request(TrayRequest::HostAppeared);
    rig.frame();
    EXPECT_TRUE(rig.resident->tray_running());
    EXPECT_EQ(times_logged(rig, "Значок в системном лотке появился"), 1);

    rig.shell.close_request = true;
    rig.frame();
    EXPECT_EQ(rig.shell.calls, (std::vector<std::string>{"cancel_close", "hide"}));
    EXPECT_TRUE(rig.resident->hidden);
    EXPECT_FALSE(rig.resident->quitting);
}

TEST(TrayHost, WithoutAHostYetClosingQuits) {
    ResidentRig rig(with_tray(false));
    rig.resident->start();
    rig.sent();
    rig.shell.close_request = true;
    rig.frame();
    EXPECT_TRUE(rig.resident->quitting);
    EXPECT_TRUE(rig.shell.calls.empty()) << "the close is not cancelled";
    EXPECT_EQ(rig.sent(), std::vector<Command>{cmd::Shutdown{}});
}

// The panel goes away while the window is in the tray: the window comes
// back after a grace time, and closing it quits until a host returns.
TEST(TrayHost, AHostThatGoesShowsTheHiddenWindowUntilItReturns) {
    ResidentRig rig(with_tray(true));
    rig.resident->start();
    EXPECT_EQ(rig.resident->session.log_lines().front(), "Значок в системном лотке создан");
    rig.shell.close_request = true;
    rig.frame();
    ASSERT_TRUE(rig.resident->hidden);

    rig.shell.calls.clear();
    rig.tray_request(TrayRequest::HostGone);
    rig.tray_request(TrayRequest::HostGone);
    rig.frame();
    EXPECT_TRUE(rig.shell.calls.empty());
    EXPECT_EQ(rig.resident->next_due(), *rig.clock + resident::kHostGoneGrace);
    rig.advance(resident::kHostGoneGrace - 1ms);
    rig.frame();
    EXPECT_TRUE(rig.shell.calls.empty());
    rig.advance(1ms);
    rig.frame();
    EXPECT_EQ(rig.shell.calls, kShown);
    EXPECT_FALSE(rig.resident->hidden);
    EXPECT_FALSE(rig.resident->tray_running());
    EXPECT_EQ(times_logged(rig, "Системный лоток пропал: пока он не вернётся, закрытие окна завершит программу"), 1);

    // Hiding now would leave nothing to click: closing quits.
    rig.shell.calls.clear();
    rig.shell.close_request = true;
    rig.frame();
    EXPECT_TRUE(rig.resident->quitting);
    EXPECT_TRUE(rig.shell.calls.empty()) << "the close is not cancelled";

    ResidentRig back(with_tray(true));
    back.resident->start();
    back.tray_request(TrayRequest::HostGone);
    back.tray_request(TrayRequest::HostAppeared);
    back.frame();
    back.shell.calls.clear();
    back.shell.close_request = true;
    back.frame();
    EXPECT_EQ(back.shell.calls, (std::vector<std::string>{"cancel_close", "hide"}));
    EXPECT_EQ(times_logged(back, "Значок в системном лотке появился"), 1);
}

// A panel that restarts within the grace time finds the window still in the tray.
TEST(TrayHost, AHostBackWithinTheGraceKeepsTheWindowHidden) {
    ResidentRig rig(with_tray(true));
    rig.resident->start();
    rig.shell.close_request = true;
    rig.frame();
    ASSERT_TRUE(rig.resident->hidden);
    rig.shell.calls.clear();
    rig.tray_request(TrayRequest::HostGone);
    rig.frame();
    rig.advance(resident::kHostGoneGrace / 2);
    rig.tray_request(TrayRequest::HostAppeared);
    rig.frame();
    rig.advance(resident::kHostGoneGrace);
    rig.frame();
    EXPECT_TRUE(rig.shell.calls.empty());
    EXPECT_TRUE(rig.resident->hidden);
}

// The tray's own bus connection dropped while the session goes on: a new
// tray is made at once, with what the old one showed, and a host that takes
// it in time keeps the window hidden. A tray lost again soon after waits.
TEST(TrayHost, ATrayThatLostItsConnectionIsMadeAgain) {
    ResidentRig rig(with_tray(true));
    rig.resident->start();
    rig.event(ev::Connected{protocol::Model::p30i(), "AA:BB:CC:DD:EE:FF", 10});
    rig.shell.close_request = true;
    rig.frame();
    ASSERT_TRUE(rig.resident->hidden);
    rig.shell.calls.clear();

    rig.tray->running = false;
    rig.tray_request(TrayRequest::HostGone);
    rig.tray_request(TrayRequest::Lost);
    rig.frame();
    EXPECT_EQ(rig.tray->starts, 2);
    EXPECT_EQ(rig.tray->statuses.back(), "P30i · подключено") << "the new tray shows the session as it is";
    EXPECT_TRUE(rig.resident->tray_running());
    EXPECT_EQ(times_logged(rig, "Значок в системном лотке потерял связь с шиной D-Bus — он будет создан заново"), 1);
    rig.advance(resident::kHostGoneGrace);
    rig.frame();
    EXPECT_TRUE(rig.shell.calls.empty()) << "the window stays in the tray";

    // Lost again at once: made again only after a wait.
    rig.tray->running = false;
    rig.tray_request(TrayRequest::Lost);
    rig.frame();
    EXPECT_EQ(rig.tray->starts, 2);
    ASSERT_TRUE(rig.resident->next_due());
    rig.advance(std::chrono::ceil<std::chrono::milliseconds>(*rig.resident->next_due() - *rig.clock));
    rig.frame();
    EXPECT_EQ(rig.tray->starts, 3);
}

TEST(TrayHost, AVisibleWindowStaysAsItIsWhenTheHostGoes) {
    ResidentRig rig(with_tray(true));
    rig.resident->start();
    rig.tray_request(TrayRequest::HostGone);
    rig.frame();
    EXPECT_TRUE(rig.shell.calls.empty());
}

TEST(TrayMenu, AFailedAutostartChangeIsLogged) {
    ResidentRig rig(with_tray(true));
    rig.resident->start();
    rig.tray_request(TrayRequest::AutostartFailed);
    rig.frame();
    EXPECT_TRUE(rig.logged("Не удалось изменить запуск при входе в систему"));
    EXPECT_TRUE(rig.shell.calls.empty());
}

// --- a start hidden in the tray ---

ResidentRig::Options hidden_start(bool tray, bool host_at_start) {
    ResidentRig::Options o;
    o.cli.hidden = true;
    o.tray = tray;
    o.tray_host = host_at_start;
    if (!tray) o.tray_error = "org.freedesktop.DBus.Error.NoServer";
    return o;
}

constexpr std::string_view kShownWithoutIcon = "Значок в системном лотке не появился — окно показано";

TEST(HiddenStart, WithAHostTheWindowStaysInTheTray) {
    ResidentRig rig(hidden_start(true, true));
    rig.resident->start();
    EXPECT_TRUE(rig.resident->hidden);
    rig.frame();
    rig.advance(60s);
    rig.frame();
    EXPECT_TRUE(rig.shell.calls.empty());
    EXPECT_TRUE(rig.resident->hidden);

    // The icon brings it up.
    rig.tray_request(TrayRequest::Toggle);
    rig.frame();
    EXPECT_EQ(rig.shell.calls, kShown);
}

TEST(HiddenStart, WithoutAHostTheWindowIsShownAfterFiveSeconds) {
    ResidentRig rig(hidden_start(true, false));
    rig.resident->start();
    rig.frame();
    rig.advance(resident::kHiddenStartGrace - 1ms);
    rig.frame();
    EXPECT_TRUE(rig.shell.calls.empty());
    EXPECT_TRUE(rig.resident->hidden);

    rig.advance(1ms);
    rig.frame();
    EXPECT_EQ(rig.shell.calls, kShown);
    EXPECT_FALSE(rig.resident->hidden);
    EXPECT_EQ(times_logged(rig, kShownWithoutIcon), 1);
    rig.advance(60s);
    rig.frame();
    EXPECT_EQ(times_logged(rig, kShownWithoutIcon), 1);
}

TEST(HiddenStart, AHostThatComesInTimeKeepsItHidden) {
    ResidentRig rig(hidden_start(true, false));
    rig.resident->start();
    rig.advance(2s);
    rig.tray_request(TrayRequest::HostAppeared);
    rig.frame();
    rig.advance(60s);
    rig.frame();
    EXPECT_TRUE(rig.shell.calls.empty());
    EXPECT_TRUE(rig.resident->hidden);
    EXPECT_FALSE(rig.logged(kShownWithoutIcon));
}

TEST(HiddenStart, WithoutATrayTheWindowIsShownAtOnce) {
    ResidentRig rig(hidden_start(false, false));
    rig.resident->start();
    rig.frame();
    EXPECT_EQ(rig.shell.calls, kShown);
    EXPECT_FALSE(rig.resident->hidden);
}

// --- later starts of the program ---

struct ServiceRecord {
    int shutdowns = 0;
};

class FakeAppService final : public desktop::AppService {
public:
    explicit FakeAppService(std::shared_ptr<ServiceRecord> record) : record_(std::move(record)) {}
    bool running() const override { return record_->shutdowns == 0; }
    void shutdown() override { ++record_->shutdowns; }

private:
    std::shared_ptr<ServiceRecord> record_;
};

TEST(LaterStart, ItsRequestIsTheAddressElseActivationElseNothingForAHiddenStart) {
    struct Case {
        std::optional<std::string> mac;
        bool hidden;
        std::optional<desktop::AppRequest> expected;
    };
    using Kind = desktop::AppRequest::Kind;
    const std::vector<Case> cases = {
        {std::nullopt, false, desktop::AppRequest{Kind::Activate, ""}},
        {"aa-bb-cc-dd-ee-ff", false, desktop::AppRequest{Kind::Connect, "aa-bb-cc-dd-ee-ff"}},
        {std::nullopt, true, std::nullopt},
        {"AA:BB:CC:DD:EE:FF", true, desktop::AppRequest{Kind::Connect, "AA:BB:CC:DD:EE:FF"}},
    };
    for (const Case& c : cases) {
        cli::CliOptions options;
        options.mac = c.mac;
        options.hidden = c.hidden;
        EXPECT_EQ(resident::forwarded_request(options), c.expected) << c.mac.value_or("-") << " " << c.hidden;
    }
}

TEST(LaterStart, TheClaimerGetsTheRequestAndAForwardedStartEnds) {
    std::optional<desktop::AppRequest> seen;
    resident::Platform platform;
    platform.claim_instance = [&](Sender<desktop::AppRequest>, std::optional<desktop::AppRequest> forward) {
        seen = forward;
        return desktop::Claim{desktop::Forwarded{}};
    };
    cli::CliOptions options;
    options.mac = "11:22:33:44:55:66";
    const resident::InstanceStart instance = resident::claim_instance(options, platform);
    EXPECT_TRUE(instance.forwarded());
    EXPECT_EQ(seen, (desktop::AppRequest{desktop::AppRequest::Kind::Connect, "11:22:33:44:55:66"}));

    // No service in this build: no claim, the window opens.
    EXPECT_FALSE(resident::claim_instance(options, resident::Platform{}).forwarded());
}

// Starts the rig as the owner of the single-instance name; the sender plays
// the service's requests.
Sender<desktop::AppRequest> start_claimed(ResidentRig& rig, std::shared_ptr<ServiceRecord> record) {
    auto [requests, receiver] = make_channel<desktop::AppRequest>();
    resident::InstanceStart instance;
    instance.requests = std::move(receiver);
    instance.claim = desktop::Claimed{std::make_unique<FakeAppService>(std::move(record))};
    rig.resident->start(std::move(instance));
    return std::move(requests);
}

// The session bus closing ends the desktop session: the program quits as
// "Выход" does. The tray loses its host with the same bus (at logout the panel
// quits first), and that brings no window up on the way out.
TEST(SessionEnd, TheBusClosingQuitsAndShowsNothing) {
    for (const bool tray_first : {false, true}) {
        SCOPED_TRACE(tray_first ? "the host's loss in an earlier wake" : "both in one wake");
        ResidentRig::Options options = with_tray(true);
        options.cli.hidden = true;
        ResidentRig rig(std::move(options));
        Sender<desktop::AppRequest> requests = start_claimed(rig, std::make_shared<ServiceRecord>());
        rig.frame();
        rig.sent();
        ASSERT_TRUE(rig.resident->hidden);

        rig.tray_request(TrayRequest::HostGone);
        if (tray_first) rig.frame();
        requests.send(desktop::AppRequest{desktop::AppRequest::Kind::BusClosed, {}, {}});
        rig.frame();
        EXPECT_TRUE(rig.resident->quitting);
        EXPECT_EQ(rig.sent(), std::vector<Command>{cmd::Shutdown{}});
        rig.advance(resident::kHostGoneGrace);
        rig.frame();
        EXPECT_EQ(rig.shell.calls, std::vector<std::string>{"close"});
    }
}

TEST(LaterStart, ActivateShowsTheWindowAndConnectConnectsToTheAddressGiven) {
    ResidentRig rig(with_tray(true));
    auto record = std::make_shared<ServiceRecord>();
    Sender<desktop::AppRequest> requests = start_claimed(rig, record);
    rig.sent();
    rig.shell.close_request = true;
    rig.frame();
    ASSERT_TRUE(rig.resident->hidden);

    rig.shell.calls.clear();
    requests.send(desktop::AppRequest{});
    rig.frame();
    EXPECT_EQ(rig.shell.calls, kShown);
    EXPECT_FALSE(rig.resident->hidden);
    EXPECT_TRUE(rig.sent().empty());

    // Shown again even though it is visible, then connected as --mac would.
    rig.shell.calls.clear();
    requests.send(desktop::AppRequest{desktop::AppRequest::Kind::Connect, "11:22:33:44:55:66"});
    rig.frame();
    EXPECT_EQ(rig.shell.calls, kShown);
    EXPECT_EQ(rig.sent(), (std::vector<Command>{cmd::Connect{"11:22:33:44:55:66", std::nullopt, std::nullopt}}));
    EXPECT_EQ(rig.resident->session.mac_text, "11:22:33:44:55:66");

    // Asked again once connected, in another spelling: shown, not reconnected.
    rig.event(ev::Connected{protocol::Model::p30i(), "11:22:33:44:55:66", 12});
    rig.frame();
    rig.shell.calls.clear();
    requests.send(desktop::AppRequest{desktop::AppRequest::Kind::Connect, "11-22-33-44-55-66"});
    rig.frame();
    EXPECT_EQ(rig.shell.calls, kShown);
    EXPECT_TRUE(rig.sent().empty());
    // Another device is connected to as asked.
    requests.send(desktop::AppRequest{desktop::AppRequest::Kind::Connect, "AA:BB:CC:DD:EE:FF"});
    rig.frame();
    EXPECT_EQ(rig.sent(), (std::vector<Command>{cmd::Connect{"AA:BB:CC:DD:EE:FF", std::nullopt, std::uint8_t{12}}}));

    EXPECT_EQ(record->shutdowns, 0);
    rig.resident->on_exit();
    EXPECT_EQ(record->shutdowns, 1) << "the name is given up when the window closes";
}

TEST(LaterStart, RunningAloneIsLoggedWithTheReason) {
    ResidentRig rig;
    resident::InstanceStart instance;
    instance.claim = desktop::Standalone{
        Error("нет подключения к сессионной шине D-Bus").caused_by(Error("Failed to open bus (No medium found)"))};
    rig.resident->start(std::move(instance));
    EXPECT_EQ(rig.resident->session.log_lines().front(),
              "Служба единственного экземпляра недоступна: нет подключения к сессионной шине D-Bus: "
              "Failed to open bus (No medium found)");
}

}  // namespace
}  // namespace hushlink::test

namespace hushlink::test {
namespace {

bool any_readable(const std::vector<int>& fds) {
    std::vector<pollfd> watched;
    for (const int fd : fds) watched.push_back(pollfd{fd, POLLIN, 0});
    return ::poll(watched.data(), watched.size(), 0) > 0;
}

// The frame loop sleeps on the inbox alone: every other thread's message
// turns one of its descriptors readable, and handling the messages quiets it.
TEST(TheInbox, EverySenderWakesTheLoopAndHandlingQuietsIt) {
    ResidentRig::Options options = with_tray(true);
    options.bluez = true;
    auto notifier = std::make_shared<NotifierRecord>();
    options.start_notifier = FakeNotifier::starter(notifier);
    ResidentRig rig(std::move(options));
    auto [requests, receiver] = make_channel<desktop::AppRequest>();
    resident::InstanceStart instance;
    instance.requests = std::move(receiver);
    rig.resident->start(std::move(instance));
    rig.frame();
    rig.sent();

    const std::vector<std::pair<const char*, std::function<void()>>> kSenders{
        {"tray", [&] { rig.tray_request(TrayRequest::HostAppeared); }},
        {"later start", [&] { requests.send(desktop::AppRequest{desktop::AppRequest::Kind::Refresh, {}, {}}); }},
        {"notifier", [&] { notifier->log->send("Уведомление не показано: время ожидания истекло"); }},
        {"a notification clicked", [&] { notifier->clicked->send(desktop::NotificationClicked{}); }},
        {"BlueZ", [&] { rig.bluez->events->send(desktop::bluez_ev::Ready{}); }},
        {"worker", [&] { rig.event(ev::Log{"-> 08ee00000001"}); }},
        {"scan", [&] { rig.scans->sender(0).send(scan::scan_ev::Started{}); }},
    };
    for (const auto& [name, send] : kSenders) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(any_readable(rig.resident->inbox_fds()));
        send();
        EXPECT_TRUE(any_readable(rig.resident->inbox_fds()));
        rig.frame();
    }
    EXPECT_FALSE(any_readable(rig.resident->inbox_fds()));
}

// Without messages the loop sleeps until the earliest timer of the window's own.
TEST(TheInbox, TheLoopSleepsUntilTheEarliestTimer) {
    ResidentRig::Options options = with_tray(false);
    options.cli.hidden = true;
    ResidentRig rig(std::move(options));
    EXPECT_EQ(rig.resident->next_due(), std::nullopt);
    rig.resident->start();
    rig.frame();
    const auto start = *rig.clock;
    EXPECT_EQ(rig.resident->next_due(), start + resident::kHiddenStartGrace);  // the hidden start's grace
    rig.resident->window_moved(ui::Point{10, 20}, ui::Size{800, 600}, start + 1s);
    EXPECT_EQ(rig.resident->next_due(), start + 1s + resident::kPreferencesSettle);  // the preferences' settling
    rig.resident->save_preferences_when_settled(start + 2s);
    EXPECT_EQ(rig.resident->next_due(), start + resident::kHiddenStartGrace);
    rig.advance(resident::kHiddenStartGrace);
    rig.frame();  // the grace is over: the window shows
    EXPECT_EQ(rig.resident->next_due(), std::nullopt);
}

}  // namespace
}  // namespace hushlink::test

namespace hushlink::test {
namespace {

// --- the icon's other hands, the first entry, the program's switches ---

const std::vector<std::string> kShownAgain{"show", "restore", "focus"};

// A middle click steps the noise control as the earbuds' own button does,
// where the connected device takes it; otherwise it does nothing at all.
TEST(TrayHands, AMiddleClickStepsTheNoiseControlWhereTheDeviceHasIt) {
    const protocol::ModelInfo* read_only = nullptr;
    for (const auto& e : protocol::entries()) {
        if (e.support == protocol::Support::Partial && e.family == protocol::Family::Earbuds) {
            read_only = &e;
            break;
        }
    }
    ASSERT_NE(read_only, nullptr);
    struct Case {
        const char* name;
        protocol::Model model;
        bool connected;
        std::vector<Command> sent;
    };
    const Case kCases[] = {
        {"P30i", protocol::Model::p30i(), true, {cmd::NextAmbient{}}},
        {"P20i, no noise control", protocol::Model::p20i(), true, {}},
        {"a read-only model", protocol::identity(*read_only), true, {}},
        {"nothing connected", protocol::Model::p30i(), false, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ResidentRig rig(with_tray(true));
        rig.resident->start();
        if (c.connected) {
            rig.event(ev::Connected{c.model, "AA:BB:CC:DD:EE:FF", 10});
            auto state = emulator::sample_state(c.model);
            state.model = c.model;
            rig.event(ev::State{state});
        }
        rig.frame();
        rig.sent();
        rig.tray_request(TrayRequest::NextNoiseMode);
        rig.frame();
        EXPECT_EQ(rig.sent(), c.sent);
        EXPECT_TRUE(rig.shell.calls.empty());
    }
}

// "Показать окно" reads "Скрыть окно" while the window is on screen (not
// hidden, not minimized); its Hide never ends the program.
TEST(TrayMenu, TheFirstEntryFollowsTheWindow) {
    ResidentRig rig(with_tray(true));
    rig.resident->start();
    rig.frame();
    EXPECT_EQ(rig.tray->window_shown, true);

    rig.tray_request(TrayRequest::Hide);
    rig.frame();
    EXPECT_TRUE(rig.resident->hidden);
    EXPECT_EQ(rig.tray->window_shown, false);
    rig.tray_request(TrayRequest::Hide);  // a second click, crossing
    rig.frame();
    EXPECT_EQ(rig.shell.calls, std::vector<std::string>{"hide"});

    rig.tray_request(TrayRequest::Show);
    rig.frame();
    EXPECT_EQ(rig.tray->window_shown, true);
    rig.shell.is_minimized = true;
    rig.frame();
    EXPECT_EQ(rig.tray->window_shown, false);
    rig.shell.is_minimized = false;
    rig.frame();
    EXPECT_EQ(rig.tray->window_shown, true);

    // Without a host nothing would bring a hidden window back: Hide does nothing.
    rig.tray_request(TrayRequest::HostGone);
    rig.frame();
    rig.shell.calls.clear();
    rig.tray_request(TrayRequest::Hide);
    rig.frame();
    EXPECT_TRUE(rig.shell.calls.empty());
    EXPECT_FALSE(rig.resident->hidden);
    EXPECT_FALSE(rig.resident->quitting);
}

// "Запускать при входе в систему" as the tray's thread and the window use it.
struct FakeAutostart {
    bool on = false;
    bool failing = false;
    int writes = 0;

    tray::MenuSwitch menu_switch() {
        return tray::MenuSwitch{[this] { return on; },
                                [this](bool value) -> Result<void> {
                                    ++writes;
                                    if (failing) return std::unexpected(Error("Read-only file system (os error 30)"));
                                    on = value;
                                    return {};
                                },
                                {}};
    }
};

// The window's "Программа" and the tray menu show and change the same
// switches: what one writes, the other shows.
TEST(ProgramSwitches, TheWindowAndTheTrayShareEachSwitch) {
    FakeAutostart autostart;
    ResidentRig::Options options = with_tray(true);
    options.bluez = true;
    options.autostart = autostart.menu_switch();
    ResidentRig rig(std::move(options));
    rig.resident->start();
    rig.frame();
    using ui::ProgramSwitchId;
    auto shown = [&] {
        std::vector<std::pair<ProgramSwitchId, bool>> out;
        for (const ui::ProgramSwitch& s : rig.resident->program_switches()) out.emplace_back(s.id, s.on);
        return out;
    };
    const auto switches = rig.resident->program_switches();
    ASSERT_EQ(switches.size(), 3u);
    EXPECT_EQ(switches[0].label, "Запускать при входе в систему");
    EXPECT_EQ(switches[1].label, "Переподключаться автоматически");
    EXPECT_EQ(switches[2].label, "Уведомления");
    EXPECT_EQ(shown(), (std::vector<std::pair<ProgramSwitchId, bool>>{
                           {ProgramSwitchId::Autostart, false}, {ProgramSwitchId::Reconnect, true},
                           {ProgramSwitchId::Notifications, true}}));

    // From the window: written once, and the tray's entries show it.
    rig.resident->set_program_switch(ProgramSwitchId::Autostart, true);
    rig.resident->set_program_switch(ProgramSwitchId::Reconnect, false);
    rig.resident->set_program_switch(ProgramSwitchId::Notifications, false);
    EXPECT_EQ(autostart.writes, 1);
    EXPECT_TRUE(rig.tray->autostart.read());
    EXPECT_FALSE(rig.tray->reconnect.read());
    EXPECT_FALSE(rig.tray->notifications.read());
    ASSERT_FALSE(rig.preference_saves->empty());
    EXPECT_FALSE(rig.preference_saves->back().get_bool("notifications", true));
    EXPECT_FALSE(rig.preference_saves->back().get_bool("reconnect", true));

    // From the tray: the window shows it after the program has heard.
    ASSERT_TRUE(rig.tray->autostart.write(false));
    ASSERT_TRUE(rig.tray->notifications.write(true));
    rig.frame();
    EXPECT_EQ(shown(), (std::vector<std::pair<ProgramSwitchId, bool>>{
                           {ProgramSwitchId::Autostart, false}, {ProgramSwitchId::Reconnect, false},
                           {ProgramSwitchId::Notifications, true}}));

    autostart.failing = true;
    rig.resident->set_program_switch(ProgramSwitchId::Autostart, true);
    EXPECT_TRUE(rig.logged("Не удалось изменить запуск при входе в систему"));
    EXPECT_FALSE(rig.resident->program_switches()[0].on);

    // Without BlueZ the window says why, as the tray does, and nothing changes.
    rig.bluez->events->send(desktop::bluez_ev::Unavailable{desktop::BluezAbsence::NoBluez, Error("нет ответа")});
    rig.frame();
    const ui::ProgramSwitch reconnect = rig.resident->program_switches()[1];
    EXPECT_EQ(reconnect.unavailable, std::optional<std::string>("нет доступа к BlueZ"));
    rig.resident->set_program_switch(ProgramSwitchId::Reconnect, true);
    EXPECT_FALSE(rig.resident->reconnect_enabled());
}

// Without a system bus or an autostart place the window offers what the tray does.
TEST(ProgramSwitches, OnlyThoseTheProgramHas) {
    ResidentRig rig(with_tray(true));
    rig.resident->start();
    const auto switches = rig.resident->program_switches();
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].id, ui::ProgramSwitchId::Notifications);
}

constexpr std::string_view kTrayHintSummary = "hushlink работает в системном лотке";

// The first time the window is closed into the tray, a notification says the
// program goes on there and how to end it; never again for this user.
TEST(CloseIntoTheTray, IsToldOnceForTheUser) {
    auto notices = std::make_shared<NotifierRecord>();
    ResidentRig::Options options = with_tray(true);
    options.start_notifier = FakeNotifier::starter(notices);
    ResidentRig rig(std::move(options));
    rig.resident->start();
    rig.frame();

    // Hidden from the tray's own icon: the user knows where it went.
    rig.tray_request(TrayRequest::Toggle);
    rig.frame();
    ASSERT_TRUE(rig.resident->hidden);
    EXPECT_TRUE(notices->shown.empty());
    rig.tray_request(TrayRequest::Show);
    rig.frame();

    for (int close = 0; close < 2; ++close) {
        rig.shell.close_request = true;
        rig.frame();
        ASSERT_TRUE(rig.resident->hidden);
        rig.tray_request(TrayRequest::Show);
        rig.frame();
    }
    ASSERT_EQ(notices->shown.size(), 1u);
    EXPECT_EQ(notices->shown[0].summary, kTrayHintSummary);
    EXPECT_NE(notices->shown[0].body.find("«Выход»"), std::string::npos);
    ASSERT_FALSE(rig.preference_saves->empty());
    const config::Preferences kept = rig.preference_saves->back();
    EXPECT_TRUE(kept.get_bool(resident::kTrayHintKey, false));

    // The next run, with the same preferences.
    auto later = std::make_shared<NotifierRecord>();
    ResidentRig::Options again = with_tray(true);
    again.start_notifier = FakeNotifier::starter(later);
    again.preferences = kept;
    ResidentRig next(std::move(again));
    next.resident->start();
    next.shell.close_request = true;
    next.frame();
    ASSERT_TRUE(next.resident->hidden);
    EXPECT_TRUE(later->shown.empty());
}

// Notifications turned off: nothing is shown, and the hint waits for a close
// with them on.
TEST(CloseIntoTheTray, WaitsWhileNotificationsAreOff) {
    auto notices = std::make_shared<NotifierRecord>();
    ResidentRig::Options options = with_tray(true);
    options.start_notifier = FakeNotifier::starter(notices);
    options.preferences.set_bool("notifications", false);
    ResidentRig rig(std::move(options));
    rig.resident->start();
    rig.shell.close_request = true;
    rig.frame();
    EXPECT_TRUE(notices->shown.empty());
    rig.tray_request(TrayRequest::Show);
    rig.frame();
    rig.resident->set_program_switch(ui::ProgramSwitchId::Notifications, true);
    rig.shell.close_request = true;
    rig.frame();
    ASSERT_EQ(notices->shown.size(), 1u);
    EXPECT_EQ(notices->shown[0].summary, kTrayHintSummary);
}

// A click on one of the program's notifications brings the window forward.
TEST(NotificationClick, BringsTheWindowForward) {
    auto notices = std::make_shared<NotifierRecord>();
    ResidentRig::Options options = with_tray(true);
    options.start_notifier = FakeNotifier::starter(notices);
    ResidentRig rig(std::move(options));
    rig.resident->start();
    rig.tray_request(TrayRequest::Toggle);
    rig.frame();
    ASSERT_TRUE(rig.resident->hidden);
    rig.shell.calls.clear();
    notices->clicked->send(desktop::NotificationClicked{"AA:BB:CC:DD:EE:FF"});
    rig.frame();
    EXPECT_EQ(rig.shell.calls, kShownAgain);
    EXPECT_FALSE(rig.resident->hidden);
}

// --- a window that cannot open ---

const Error kNoDisplay("не удалось открыть окно: нет графического сеанса");

// Started in the tray, no host came within the grace and no window can open:
// nothing would ever show the program, which may hold the earbuds' channel.
// It ends, failing with the window's reason, as a start that shows the window does.
TEST(HiddenStart, WithoutAHostOrAWindowItEndsWithTheReason) {
    auto notices = std::make_shared<NotifierRecord>();
    ResidentRig::Options options = hidden_start(true, false);
    options.start_notifier = FakeNotifier::starter(notices);
    ResidentRig rig(std::move(options));
    rig.shell.on_show = [&] { rig.resident->window_unavailable(kNoDisplay); };
    rig.resident->start();
    rig.frame();
    rig.sent();
    EXPECT_FALSE(rig.resident->failure());
    rig.advance(resident::kHiddenStartGrace);
    rig.frame();
    ASSERT_TRUE(rig.resident->failure());
    EXPECT_EQ(rig.resident->failure()->full_text(), kNoDisplay.full_text());
    EXPECT_TRUE(rig.resident->quitting);
    EXPECT_EQ(rig.sent(), std::vector<Command>{cmd::Shutdown{}}) << "the link is let go";
    EXPECT_TRUE(notices->shown.empty()) << "said once, where a start without --hidden says it";
}

// With a host the program stays in the tray: every show asked for says why
// no window opens.
TEST(HiddenStart, WithAHostEveryShowThatFailsSaysWhy) {
    auto notices = std::make_shared<NotifierRecord>();
    ResidentRig::Options options = hidden_start(true, true);
    options.start_notifier = FakeNotifier::starter(notices);
    ResidentRig rig(std::move(options));
    rig.shell.on_show = [&] { rig.resident->window_unavailable(kNoDisplay); };
    rig.resident->start();
    for (int click = 0; click < 2; ++click) {
        rig.tray_request(TrayRequest::Toggle);
        rig.frame();
    }
    EXPECT_FALSE(rig.resident->failure());
    EXPECT_FALSE(rig.resident->quitting);
    EXPECT_TRUE(rig.resident->hidden);
    ASSERT_EQ(notices->shown.size(), 2u);
    for (const desktop::Notification& shown : notices->shown) EXPECT_EQ(shown.body, kNoDisplay.full_text());
}

}  // namespace
}  // namespace hushlink::test
