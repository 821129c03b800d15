// GuiApp in a real desktop session, without a window: a tray host that comes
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
using ui::Activation;

const std::vector<std::string> kShown{"show", "restore", "focus"};

int times_logged(const AppRig& rig, std::string_view line) {
    const auto& lines = rig.app->session.log_lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

AppRig::Options with_tray(bool host_at_start) {
    AppRig::Options o;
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
        EXPECT_EQ(ui::respond_to_activation(c.hidden, c.minimized, c.focused), c.expected);
    }
}

// A covered window comes forward; only the window in use goes into the tray.
TEST(TrayActivation, ACoveredWindowIsRaisedAndTheFocusedOneHidden) {
    AppRig rig(with_tray(true));
    rig.app->start();
    rig.shell.is_focused = false;  // another window is in front

    rig.tray_request(TrayRequest::Toggle);
    rig.frame();
    EXPECT_EQ(rig.shell.calls, std::vector<std::string>{"focus"});
    EXPECT_FALSE(rig.app->hidden);

    rig.shell.calls.clear();
    rig.tray_request(TrayRequest::Toggle);
    rig.frame();
    EXPECT_EQ(rig.shell.calls, std::vector<std::string>{"hide"});
    EXPECT_TRUE(rig.app->hidden);

    rig.shell.calls.clear();
    rig.tray_request(TrayRequest::Toggle);
    rig.frame();
    EXPECT_EQ(rig.shell.calls, kShown);
    EXPECT_FALSE(rig.app->quitting);
}

// --- a tray host that comes late or goes away ---

TEST(TrayHost, ALateHostMakesCloseHideAndIsLoggedOnce) {
    AppRig rig(with_tray(false));
    rig.app->start();
    EXPECT_EQ(rig.app->session.log_lines().front(),
              "Системный лоток пока не найден: значок появится, когда запустится панель с ним");
    EXPECT_FALSE(rig.app->tray_running());

    rig.tray_request(TrayRequest::HostAppeared);
    rig.tray_request(TrayRequest::HostAppeared);
    rig.frame();
    EXPECT_TRUE(rig.app->tray_running());
    EXPECT_EQ(times_logged(rig, "Значок в системном лотке появился"), 1);

    rig.shell.close_request = true;
    rig.frame();
    EXPECT_EQ(rig.shell.calls, (std::vector<std::string>{"cancel_close", "hide"}));
    EXPECT_TRUE(rig.app->hidden);
    EXPECT_FALSE(rig.app->quitting);
}

TEST(TrayHost, WithoutAHostYetClosingQuits) {
    AppRig rig(with_tray(false));
    rig.app->start();
    rig.sent();
    rig.shell.close_request = true;
    rig.frame();
    EXPECT_TRUE(rig.app->quitting);
    EXPECT_TRUE(rig.shell.calls.empty()) << "the close is not cancelled";
    EXPECT_EQ(rig.sent(), std::vector<Command>{cmd::Shutdown{}});
}

// The panel goes away while the window is in the tray: the window comes
// back, and closing it quits until a host returns.
TEST(TrayHost, AHostThatGoesShowsTheHiddenWindowUntilItReturns) {
    AppRig rig(with_tray(true));
    rig.app->start();
    EXPECT_EQ(rig.app->session.log_lines().front(), "Значок в системном лотке создан");
    rig.shell.close_request = true;
    rig.frame();
    ASSERT_TRUE(rig.app->hidden);

    rig.shell.calls.clear();
    rig.tray_request(TrayRequest::HostGone);
    rig.tray_request(TrayRequest::HostGone);
    rig.frame();
    EXPECT_EQ(rig.shell.calls, kShown);
    EXPECT_FALSE(rig.app->hidden);
    EXPECT_FALSE(rig.app->tray_running());
    EXPECT_EQ(times_logged(rig, "Системный лоток пропал: пока он не вернётся, закрытие окна завершит программу"), 1);

    // Hiding now would leave nothing to click: closing quits.
    rig.shell.calls.clear();
    rig.shell.close_request = true;
    rig.frame();
    EXPECT_TRUE(rig.app->quitting);
    EXPECT_TRUE(rig.shell.calls.empty()) << "the close is not cancelled";

    AppRig back(with_tray(true));
    back.app->start();
    back.tray_request(TrayRequest::HostGone);
    back.tray_request(TrayRequest::HostAppeared);
    back.frame();
    back.shell.calls.clear();
    back.shell.close_request = true;
    back.frame();
    EXPECT_EQ(back.shell.calls, (std::vector<std::string>{"cancel_close", "hide"}));
    EXPECT_EQ(times_logged(back, "Значок в системном лотке появился"), 1);
}

TEST(TrayHost, AVisibleWindowStaysAsItIsWhenTheHostGoes) {
    AppRig rig(with_tray(true));
    rig.app->start();
    rig.tray_request(TrayRequest::HostGone);
    rig.frame();
    EXPECT_TRUE(rig.shell.calls.empty());
}

TEST(TrayMenu, AFailedAutostartChangeIsLogged) {
    AppRig rig(with_tray(true));
    rig.app->start();
    rig.tray_request(TrayRequest::AutostartFailed);
    rig.frame();
    EXPECT_TRUE(rig.logged("Не удалось изменить запуск при входе в систему"));
    EXPECT_TRUE(rig.shell.calls.empty());
}

// --- a start hidden in the tray ---

AppRig::Options hidden_start(bool tray, bool host_at_start) {
    AppRig::Options o;
    o.cli.hidden = true;
    o.tray = tray;
    o.tray_host = host_at_start;
    if (!tray) o.tray_error = "org.freedesktop.DBus.Error.NoServer";
    return o;
}

constexpr std::string_view kShownWithoutIcon = "Значок в системном лотке не появился — окно показано";

TEST(HiddenStart, WithAHostTheWindowStaysInTheTray) {
    AppRig rig(hidden_start(true, true));
    rig.app->start();
    EXPECT_TRUE(rig.app->hidden);
    rig.frame();
    rig.advance(60s);
    rig.frame();
    EXPECT_TRUE(rig.shell.calls.empty());
    EXPECT_TRUE(rig.app->hidden);

    // The icon brings it up.
    rig.tray_request(TrayRequest::Toggle);
    rig.frame();
    EXPECT_EQ(rig.shell.calls, kShown);
}

TEST(HiddenStart, WithoutAHostTheWindowIsShownAfterFiveSeconds) {
    AppRig rig(hidden_start(true, false));
    rig.app->start();
    rig.frame();
    rig.advance(ui::kHiddenStartGrace - 1ms);
    rig.frame();
    EXPECT_TRUE(rig.shell.calls.empty());
    EXPECT_TRUE(rig.app->hidden);

    rig.advance(1ms);
    rig.frame();
    EXPECT_EQ(rig.shell.calls, kShown);
    EXPECT_FALSE(rig.app->hidden);
    EXPECT_EQ(times_logged(rig, kShownWithoutIcon), 1);
    rig.advance(60s);
    rig.frame();
    EXPECT_EQ(times_logged(rig, kShownWithoutIcon), 1);
}

TEST(HiddenStart, AHostThatComesInTimeKeepsItHidden) {
    AppRig rig(hidden_start(true, false));
    rig.app->start();
    rig.advance(2s);
    rig.tray_request(TrayRequest::HostAppeared);
    rig.frame();
    rig.advance(60s);
    rig.frame();
    EXPECT_TRUE(rig.shell.calls.empty());
    EXPECT_TRUE(rig.app->hidden);
    EXPECT_FALSE(rig.logged(kShownWithoutIcon));
}

TEST(HiddenStart, WithoutATrayTheWindowIsShownAtOnce) {
    AppRig rig(hidden_start(false, false));
    rig.app->start();
    rig.frame();
    EXPECT_EQ(rig.shell.calls, kShown);
    EXPECT_FALSE(rig.app->hidden);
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
        EXPECT_EQ(ui::forwarded_request(options), c.expected) << c.mac.value_or("-") << " " << c.hidden;
    }
}

TEST(LaterStart, TheClaimerGetsTheRequestAndAForwardedStartEnds) {
    std::optional<desktop::AppRequest> seen;
    ui::WindowPlatform platform;
    platform.claim_instance = [&](Sender<desktop::AppRequest>, std::optional<desktop::AppRequest> forward) {
        seen = forward;
        return desktop::Claim{desktop::Forwarded{}};
    };
    cli::CliOptions options;
    options.mac = "11:22:33:44:55:66";
    const ui::InstanceStart instance = ui::claim_instance(options, platform);
    EXPECT_TRUE(instance.forwarded());
    EXPECT_EQ(seen, (desktop::AppRequest{desktop::AppRequest::Kind::Connect, "11:22:33:44:55:66"}));

    // No service in this build: no claim, the window opens.
    EXPECT_FALSE(ui::claim_instance(options, ui::WindowPlatform{}).forwarded());
}

TEST(LaterStart, ActivateShowsTheWindowAndConnectConnectsToTheAddressGiven) {
    AppRig rig(with_tray(true));
    auto record = std::make_shared<ServiceRecord>();
    auto [requests, receiver] = make_channel<desktop::AppRequest>();
    ui::InstanceStart instance;
    instance.requests = std::move(receiver);
    instance.claim = desktop::Claimed{std::make_unique<FakeAppService>(record)};
    rig.app->start(std::move(instance));
    rig.sent();
    rig.shell.close_request = true;
    rig.frame();
    ASSERT_TRUE(rig.app->hidden);

    rig.shell.calls.clear();
    requests.send(desktop::AppRequest{});
    rig.frame();
    EXPECT_EQ(rig.shell.calls, kShown);
    EXPECT_FALSE(rig.app->hidden);
    EXPECT_TRUE(rig.sent().empty());

    // Shown again even though it is visible, then connected as --mac would.
    rig.shell.calls.clear();
    requests.send(desktop::AppRequest{desktop::AppRequest::Kind::Connect, "11:22:33:44:55:66"});
    rig.frame();
    EXPECT_EQ(rig.shell.calls, kShown);
    EXPECT_EQ(rig.sent(), (std::vector<Command>{cmd::Connect{"11:22:33:44:55:66", std::nullopt, std::nullopt}}));
    EXPECT_EQ(rig.app->session.mac_text, "11:22:33:44:55:66");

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
    rig.app->on_exit();
    EXPECT_EQ(record->shutdowns, 1) << "the name is given up when the window closes";
}

TEST(LaterStart, RunningAloneIsLoggedWithTheReason) {
    AppRig rig;
    ui::InstanceStart instance;
    instance.claim = desktop::Standalone{
        Error("нет подключения к сессионной шине D-Bus").caused_by(Error("Failed to open bus (No medium found)"))};
    rig.app->start(std::move(instance));
    EXPECT_EQ(rig.app->session.log_lines().front(),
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
    AppRig::Options options = with_tray(true);
    options.bluez = true;
    auto notifier = std::make_shared<NotifierRecord>();
    options.start_notifier = FakeNotifier::starter(notifier);
    AppRig rig(std::move(options));
    auto [requests, receiver] = make_channel<desktop::AppRequest>();
    ui::InstanceStart instance;
    instance.requests = std::move(receiver);
    rig.app->start(std::move(instance));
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
        ASSERT_FALSE(any_readable(rig.app->inbox_fds()));
        send();
        EXPECT_TRUE(any_readable(rig.app->inbox_fds()));
        rig.frame();
    }
    EXPECT_FALSE(any_readable(rig.app->inbox_fds()));
}

// Without messages the loop sleeps until the earliest timer of the window's own.
TEST(TheInbox, TheLoopSleepsUntilTheEarliestTimer) {
    AppRig::Options options = with_tray(false);
    options.cli.hidden = true;
    AppRig rig(std::move(options));
    EXPECT_EQ(rig.app->next_due(), std::nullopt);
    rig.app->start();
    rig.frame();
    const auto start = *rig.clock;
    EXPECT_EQ(rig.app->next_due(), start + ui::kHiddenStartGrace);  // the hidden start's grace
    rig.app->window_moved(ui::Point{10, 20}, ui::Size{800, 600}, start + 1s);
    EXPECT_EQ(rig.app->next_due(), start + 1s + ui::kPreferencesSettle);  // the preferences' settling
    rig.app->save_preferences_when_settled(start + 2s);
    EXPECT_EQ(rig.app->next_due(), start + ui::kHiddenStartGrace);
    rig.advance(ui::kHiddenStartGrace);
    rig.frame();  // the grace is over: the window shows
    EXPECT_EQ(rig.app->next_due(), std::nullopt);
}

}  // namespace
}  // namespace hushlink::test
