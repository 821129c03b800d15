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
    EXPECT_EQ(rig.tray->statuses.back(), "P30i · канал 10") << "the new tray shows the session as it is";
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
