// The window's desktop notifications and battery icon: alerts from the
// session's changes go to the notifier unless the preference turns them off;
// the tray's "Уведомления" flips and writes that preference; the icon follows
// the lowest battery. Against python3-dbusmock's notification service, the
// Notify calls a battery sequence produces, with its hysteresis and charging.

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "desktop/notifications.hpp"
#include "fakes.hpp"
#include "support/notification_daemon.hpp"
#include "support/private_bus.hpp"

namespace hushlink::test {
namespace {

using tray::TrayIcon;
using tray::TrayRequest;

constexpr const char* kBuds = "AA:BB:CC:DD:EE:FF";

void connect(ResidentRig& rig) {
    rig.event(ev::Connected{protocol::Model::p30i(), kBuds, 12});
    rig.frame();
}

// One state report of the P30i: the left bud at `left` (charging or not), the right one at `right`.
void report(ResidentRig& rig, std::optional<std::uint8_t> left, bool charging = false,
            std::optional<std::uint8_t> right = 80) {
    auto state = p30i_state(left, right);
    state.charging1 = charging;
    state.charging2 = false;
    rig.event(ev::State{state});
    rig.frame();
}

// --- against the notification service ---

struct Level {
    std::uint8_t left;
    bool charging = false;
};

struct Expected {
    std::uint32_t replaces;
    std::uint8_t left;  // "Левый наушник — {}%"
    std::uint8_t urgency;
};

struct SequenceCase {
    const char* name;
    std::vector<Level> levels;
    std::vector<Expected> calls;  // before the connection-lost one that ends every case
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

const SequenceCase kSequences[] = {
    {"falling", {{25}, {21}, {20}, {15}, {10}, {9}}, {{0, 20, 1}, {1, 10, 2}}},
    {"up less than five points does not re-arm", {{20}, {23}, {19}}, {{0, 20, 1}}},
    {"up five points re-arms", {{20}, {26}, {19}}, {{0, 20, 1}, {1, 19, 1}}},
    {"nothing while charging", {{25, true}, {15, true}, {9, true}}, {}},
    {"charging re-arms", {{20}, {18, true}, {17}}, {{0, 20, 1}, {1, 17, 1}}},
};

class ANotificationService : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus_.address().empty()) << bus_.error();
        if (!NotificationDaemon::available()) GTEST_SKIP() << "python3-dbusmock is not installed";
        daemon_ = std::make_unique<NotificationDaemon>(bus_.address());
        ASSERT_TRUE(daemon_->running()) << daemon_->error();
    }

    // A window whose notifier calls the service on the private bus.
    ResidentRig::Options window() const {
        ResidentRig::Options options;
        options.start_notifier = [address = bus_.address()](Sender<std::string> log,
                                                             Sender<desktop::NotificationClicked> clicked) {
            desktop::NotifierOptions notifier;
            notifier.bus_address = address;
            notifier.clicked = std::move(clicked);
            return desktop::start_notifier(std::move(log), std::move(notifier));
        };
        return options;
    }

    // The link fails: the last notification, which the service gets after
    // every one before it. Then every call is expected, this one last.
    void expect_calls_then_loss(ResidentRig& rig, const std::vector<Expected>& calls) {
        rig.event(ev::Closed{"наушники закрыли соединение"});
        rig.frame();
        // Each offers its click, which brings the window forward.
        const std::vector<std::string> click{"default", "Показать окно"};
        std::vector<NotifyCall> expected;
        for (const Expected& e : calls) {
            expected.push_back(NotifyCall{"hushlink", e.replaces, "io.github.hushlink", "P30i: низкий заряд",
                                          fmt::format("Левый наушник — {}%. Поставьте на зарядку.", e.left), click,
                                          e.urgency, "hushlink", 2, -1});
        }
        expected.push_back(NotifyCall{"hushlink", expected.empty() ? 0u : 1u, "io.github.hushlink",
                                      "P30i: соединение потеряно", "наушники закрыли соединение", click, 1, "hushlink",
                                      2, -1});
        ASSERT_TRUE(daemon_->wait_for_calls(expected.size()));
        EXPECT_EQ(daemon_->notify_calls(), expected);
        rig.resident->on_exit();
    }

    PrivateBus bus_;
    std::unique_ptr<NotificationDaemon> daemon_;
};

class ABatterySequence : public ANotificationService, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(ABatterySequence, GivesExactlyTheseNotifyCalls) {
    ResidentRig rig(window());
    rig.resident->start();
    connect(rig);
    for (const Level& level : GetParam().levels) report(rig, level.left, level.charging);
    expect_calls_then_loss(rig, GetParam().calls);
}

// In the link's own order: the first state is read before the connection is
// announced, then the state is polled every two seconds. One notification,
// which the next one replaces.
TEST_F(ANotificationService, ADeviceAlreadyLowWhenItConnectsGetsOneNotification) {
    ResidentRig rig(window());
    rig.resident->start();
    auto state = p30i_state(10, 80);
    state.charging1 = state.charging2 = false;
    rig.event(ev::Connecting{kBuds});
    rig.event(ev::State{state});
    rig.frame();
    connect(rig);
    report(rig, 10);
    report(rig, 9);
    expect_calls_then_loss(rig, {{0, 10, 2}});
}

INSTANTIATE_TEST_SUITE_P(LowBattery, ABatterySequence, ::testing::ValuesIn(kSequences), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});

// --- the preference and the tray entry ---

ResidentRig::Options with_notifier(const std::shared_ptr<NotifierRecord>& record, std::optional<bool> preference) {
    ResidentRig::Options options;
    options.tray = true;
    options.start_notifier = FakeNotifier::starter(record);
    if (preference) options.preferences.set_bool("notifications", *preference);
    return options;
}

TEST(Notifications, OnByDefaultAndTheTrayEntryShowsIt) {
    auto record = std::make_shared<NotifierRecord>();
    ResidentRig rig(with_notifier(record, std::nullopt));
    rig.resident->start();
    ASSERT_TRUE(rig.tray->notifications.present());
    EXPECT_TRUE(rig.tray->notifications.read());
    connect(rig);
    report(rig, 20);
    ASSERT_EQ(record->shown.size(), 1u);
    EXPECT_EQ(record->shown[0], (desktop::Notification{kBuds, "P30i: низкий заряд",
                                                       "Левый наушник — 20%. Поставьте на зарядку.", false}));
}

TEST(Notifications, TurnedOffByThePreferenceAndBackOnFromTheTray) {
    auto record = std::make_shared<NotifierRecord>();
    ResidentRig rig(with_notifier(record, false));
    rig.resident->start();
    EXPECT_FALSE(rig.tray->notifications.read());
    connect(rig);
    report(rig, 20);
    rig.event(ev::Closed{"наушники закрыли соединение"});
    rig.frame();
    EXPECT_TRUE(record->shown.empty());

    // On from the tray: the entry shows it at once, the file is written at
    // once and the window confirms the entry.
    ASSERT_TRUE(rig.tray->notifications.write(true).has_value());
    EXPECT_TRUE(rig.tray->notifications.read());
    rig.frame();
    ASSERT_EQ(rig.preference_saves->size(), 1u);
    EXPECT_EQ(rig.preference_saves->back().get("notifications"), "true");
    EXPECT_TRUE(rig.tray->notifications.read());
    EXPECT_TRUE(rig.logged("Уведомления включены"));
    connect(rig);
    ASSERT_EQ(record->shown.size(), 1u);
    EXPECT_EQ(record->shown[0].summary, "P30i: снова подключено");

    // And off again; the same request twice writes once.
    rig.tray_request(TrayRequest::NotificationsOff);
    rig.tray_request(TrayRequest::NotificationsOff);
    rig.frame();
    ASSERT_EQ(rig.preference_saves->size(), 2u);
    EXPECT_EQ(rig.preference_saves->back().get("notifications"), "false");
    EXPECT_FALSE(rig.tray->notifications.read());
    EXPECT_TRUE(rig.logged("Уведомления выключены"));
    report(rig, 9);
    EXPECT_EQ(record->shown.size(), 1u);
}

TEST(Notifications, TheNotifiersLinesReachTheLog) {
    auto record = std::make_shared<NotifierRecord>();
    ResidentRig rig(with_notifier(record, std::nullopt));
    rig.resident->start();
    record->log->send(std::string(desktop::kNoNotificationService));
    rig.frame();
    EXPECT_TRUE(rig.logged(desktop::kNoNotificationService));
}

TEST(Notifications, ANotifierThatCannotStartIsLogged) {
    ResidentRig::Options options;
    options.start_notifier = [](Sender<std::string>,
                                Sender<desktop::NotificationClicked>) -> Result<std::unique_ptr<desktop::Notifier>> {
        return std::unexpected(Error("не удалось запустить поток уведомлений").caused_by(Error("Resource temporarily unavailable")));
    };
    ResidentRig rig(std::move(options));
    rig.resident->start();
    EXPECT_TRUE(rig.logged("Уведомления недоступны: не удалось запустить поток уведомлений: Resource temporarily unavailable"));
}

// --- the tray icon ---

TEST(TrayIcon, FollowsTheLowestBatteryAndCharging) {
    ResidentRig rig(ResidentRig::with_tray());
    rig.resident->start();
    connect(rig);
    report(rig, 60);   // right at 80: the left is the lower
    report(rig, 60);   // the same: nothing new for the tray
    report(rig, 59);
    report(rig, 59, true);
    report(rig, std::nullopt, false, std::nullopt);
    report(rig, std::nullopt, false, 35);
    rig.event(ev::Closed{});
    rig.frame();
    EXPECT_EQ(rig.tray->icons, (std::vector<TrayIcon>{
                                   TrayIcon{60, false},
                                   TrayIcon{59, false},
                                   TrayIcon{59, true},
                                   TrayIcon{},  // no level known: the program's icon
                                   TrayIcon{35, false},
                                   TrayIcon{},  // not connected
                               }));
}

}  // namespace
}  // namespace hushlink::test
