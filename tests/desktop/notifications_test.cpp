// The notifier against python3-dbusmock's notification service on a private
// dbus-daemon: the exact Notify calls, one notification per device replaced
// in place, and one log line while no service (or no bus) is there.

#include "desktop/notifications.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/notification_daemon.hpp"
#include "support/private_bus.hpp"
#include "bus/bus.hpp"
#include "support/scoped_env.hpp"
#include "support/wait.hpp"

namespace hushlink::desktop {
namespace {

using test::NotificationDaemon;
using test::NotifyCall;
using test::PrivateBus;

constexpr const char* kBuds = "AA:BB:CC:DD:EE:FF";
constexpr const char* kSpeaker = "11:22:33:44:55:66";

std::vector<std::string> drain(Receiver<std::string>& log) {
    std::vector<std::string> out;
    while (auto line = log.try_recv()) out.push_back(std::move(*line));
    return out;
}

// The call the notifier makes for a notification of the desktop entry "hushlink".
NotifyCall call(std::uint32_t replaces, std::string summary, std::string body, std::uint8_t urgency) {
    return NotifyCall{"hushlink", replaces,     "io.github.hushlink", std::move(summary), std::move(body), {},
                      urgency,    "hushlink",   2,                  -1};
}

class ANotifier : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus_.address().empty()) << bus_.error();
        if (!NotificationDaemon::available()) GTEST_SKIP() << "python3-dbusmock is not installed";
    }

    void start(bool clickable = false) {
        auto [sender, receiver] = make_channel<std::string>();
        log_ = std::move(receiver);
        NotifierOptions options;
        options.bus_address = bus_.address();
        if (clickable) {
            auto [clicks, heard] = make_channel<NotificationClicked>();
            options.clicked = std::move(clicks);
            clicked_ = std::move(heard);
        }
        auto started = start_notifier(std::move(sender), std::move(options));
        ASSERT_TRUE(started) << started.error().full_text();
        notifier_ = std::move(*started);
    }

    PrivateBus bus_;
    Receiver<std::string> log_;
    Receiver<NotificationClicked> clicked_;
    std::unique_ptr<Notifier> notifier_;
};

TEST_F(ANotifier, SendsOneNotifyPerNotificationAndReplacesTheDevicesLastOne) {
    NotificationDaemon daemon(bus_.address());
    ASSERT_TRUE(daemon.running()) << daemon.error();
    start();
    notifier_->show({kBuds, "P30i: низкий заряд", "Левый наушник — 20%. Поставьте на зарядку.", false});
    notifier_->show({kBuds, "P30i: низкий заряд", "Левый наушник — 10%. Поставьте на зарядку.", true});
    notifier_->show({kSpeaker, "Select 4 Go: низкий заряд", "Колонка — 20%. Поставьте на зарядку.", false});
    notifier_->show({kBuds, "P30i: соединение потеряно", "Connection reset by peer (os error 104)", false});
    ASSERT_TRUE(daemon.wait_for_calls(4));
    // The mock numbers new notifications 1, 2, ... and answers a replacement with its id.
    EXPECT_EQ(daemon.notify_calls(),
              (std::vector<NotifyCall>{
                  call(0, "P30i: низкий заряд", "Левый наушник — 20%. Поставьте на зарядку.", 1),
                  call(1, "P30i: низкий заряд", "Левый наушник — 10%. Поставьте на зарядку.", 2),
                  call(0, "Select 4 Go: низкий заряд", "Колонка — 20%. Поставьте на зарядку.", 1),
                  call(1, "P30i: соединение потеряно", "Connection reset by peer (os error 104)", 1),
              }));
    EXPECT_TRUE(drain(log_).empty());
}

// With someone to tell, each notification offers its default action (a click
// on it), and a click on one of the program's own, and only that, is told.
TEST_F(ANotifier, AClickOnItsNotificationIsTold) {
    NotificationDaemon daemon(bus_.address());
    ASSERT_TRUE(daemon.running()) << daemon.error();
    start(true);
    notifier_->show({kBuds, "P30i: соединение потеряно", "Connection reset by peer (os error 104)", false});
    notifier_->show({kSpeaker, "Select 4 Go: низкий заряд", "Колонка — 20%. Поставьте на зарядку.", false});
    ASSERT_TRUE(daemon.wait_for_calls(2));
    for (const NotifyCall& made : daemon.notify_calls()) {
        EXPECT_EQ(made.actions, (std::vector<std::string>{"default", "Показать окно"}));
    }
    daemon.invoke_action(7, "default");    // another program's notification
    daemon.invoke_action(1, "dismissed");  // not the default action
    daemon.invoke_action(2, "default");    // the speaker's (the mock numbered it 2)
    std::vector<NotificationClicked> heard;
    ASSERT_TRUE(test::wait_until(
        [&] {
            while (auto click = clicked_.try_recv()) heard.push_back(std::move(*click));
            return !heard.empty();
        },
        std::chrono::seconds(5)));
    // The signals come in order: the two before it were passed over.
    EXPECT_EQ(heard, std::vector<NotificationClicked>{NotificationClicked{kSpeaker}});
}

// No service: nothing is shown and the log gets one line, however many
// notifications fail; once a service has answered, the next absence is
// logged again.
TEST_F(ANotifier, WithoutAServiceLogsOneLineUntilAServiceAnswers) {
    start();
    notifier_->show({kBuds, "P30i: низкий заряд", "Правый наушник — 20%. Поставьте на зарядку.", false});
    notifier_->show({kBuds, "P30i: низкий заряд", "Правый наушник — 10%. Поставьте на зарядку.", true});
    {
        NotificationDaemon daemon(bus_.address());
        ASSERT_TRUE(daemon.running()) << daemon.error();
        notifier_->show({kBuds, "P30i: снова подключено", "Соединение восстановлено (канал 12).", false});
        // The notifier works in order: with this call in, the two before it are done.
        ASSERT_TRUE(daemon.wait_for_calls(1));
        EXPECT_EQ(daemon.notify_calls(),
                  std::vector<NotifyCall>{call(0, "P30i: снова подключено", "Соединение восстановлено (канал 12).", 1)});
        EXPECT_EQ(drain(log_), std::vector<std::string>{std::string(kNoNotificationService)});
    }
    notifier_->show({kBuds, "P30i: низкий заряд", "Правый наушник — 20%. Поставьте на зарядку.", false});
    notifier_->show({kBuds, "P30i: низкий заряд", "Правый наушник — 10%. Поставьте на зарядку.", true});
    NotificationDaemon daemon(bus_.address());
    ASSERT_TRUE(daemon.running()) << daemon.error();
    notifier_->show({kBuds, "P30i: снова подключено", "Соединение восстановлено (канал 12).", false});
    // In order: with this call in, the two before it have failed.
    ASSERT_TRUE(daemon.wait_for_calls(1));
    EXPECT_EQ(drain(log_), std::vector<std::string>{std::string(kNoNotificationService)});
}

// A service that takes the calls and never answers: the notifier's end drops
// what is queued and gives up the call in progress instead of waiting out
// the bus's time-out once per notification.
TEST_F(ANotifier, EndsWithoutWaitingForAServiceThatNeverAnswers) {
    auto silent = bus::connect_session_bus(bus_.address());
    ASSERT_TRUE(bus::request_name(*silent, "org.freedesktop.Notifications"));  // and never served
    start();
    for (int i = 0; i < 20; ++i) notifier_->show({kBuds, "P30i: низкий заряд", fmt::format("Батарея — {}%.", i), true});
    const auto before = std::chrono::steady_clock::now();
    notifier_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, bus::kCallTimeout);
    EXPECT_TRUE(drain(log_).empty());
}

// The session bus as the program finds it, at an address where nothing listens.
TEST(ANotifierWithoutABus, LogsOneLine) {
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/hushlink-test/bus");
    auto [sender, log] = make_channel<std::string>();
    auto notifier = start_notifier(std::move(sender));
    ASSERT_TRUE(notifier) << notifier.error().full_text();
    for (int i = 0; i < 3; ++i) (*notifier)->show({kBuds, "P30i: низкий заряд", "Батарея — 9%.", true});
    std::vector<std::string> lines;
    auto logged = [&](std::size_t count) {
        return test::wait_until(
            [&] {
                for (auto& line : drain(log)) lines.push_back(std::move(line));
                return lines.size() >= count;
            },
            std::chrono::milliseconds(count == 1 ? 5000 : 300));
    };
    ASSERT_TRUE(logged(1));
    EXPECT_FALSE(logged(2));  // the later failures say nothing more
    EXPECT_EQ(lines, std::vector<std::string>{std::string(kNoNotificationService)});
}

}  // namespace
}  // namespace hushlink::desktop
