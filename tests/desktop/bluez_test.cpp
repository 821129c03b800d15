// The BlueZ watcher against python3-dbusmock's bluez5 template on a private
// bus used as the system bus: the devices BlueZ knows at start, every change
// of Connected, devices added later, bluetoothd stopping and coming back, and
// no BlueZ or no system bus at all.

#include "desktop/bluez.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/bluez_mock.hpp"
#include "support/private_bus.hpp"
#include "support/scoped_env.hpp"
#include "support/wait.hpp"

namespace hushlink::desktop {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBuds = "AC:12:2F:00:00:01";
constexpr const char* kPhone = "11:22:33:44:55:66";
constexpr const char* kSpeaker = "AC:12:2F:00:00:02";

// One line per event, so a whole exchange compares at once.
std::string describe(const BluezEvent& event) {
    if (std::holds_alternative<bluez_ev::Ready>(event)) return "ready";
    if (const auto* d = std::get_if<bluez_ev::Device>(&event)) {
        return d->address + (d->connected ? " connected" : " not connected");
    }
    const auto& u = std::get<bluez_ev::Unavailable>(event);
    return std::string(u.why == BluezAbsence::NoSystemBus ? "no system bus" : "no bluez");
}

class Events {
public:
    explicit Events(Receiver<BluezEvent> receiver) : receiver_(std::move(receiver)) {}

    // Waits until `count` events (in all) have come, then gives those not
    // taken yet; fails the test on a time-out.
    std::vector<std::string> take(std::size_t count) {
        const bool arrived = test::wait_until(
            [&] {
                drain();
                return seen_.size() >= count;
            },
            5s);
        EXPECT_TRUE(arrived) << "only " << seen_.size() << " events";
        std::vector<std::string> out(seen_.begin() + static_cast<std::ptrdiff_t>(taken_), seen_.end());
        taken_ = seen_.size();
        return out;
    }
    const std::vector<BluezEvent>& all() {
        drain();
        return events_;
    }

private:
    void drain() {
        while (auto e = receiver_.try_recv()) {
            seen_.push_back(describe(*e));
            events_.push_back(std::move(*e));
        }
    }

    Receiver<BluezEvent> receiver_;
    std::vector<BluezEvent> events_;
    std::vector<std::string> seen_;
    std::size_t taken_ = 0;
};

class ABluezMock : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::dbusmock_python()) GTEST_SKIP() << "python3-dbusmock is not installed";
        ASSERT_FALSE(bus_.address().empty()) << bus_.error();
        ASSERT_TRUE(mock_.start()) << mock_.error();
    }

    std::unique_ptr<BluezWatch> watch() {
        auto [sender, receiver] = make_channel<BluezEvent>();
        events_ = std::make_unique<Events>(std::move(receiver));
        return watch_bluez(std::move(sender), BluezOptions{bus_.address()});
    }

    test::PrivateBus bus_;
    test::BluezMock mock_{bus_.address()};
    std::unique_ptr<Events> events_;
};

TEST_F(ABluezMock, ReportsTheKnownDevicesThenEveryChangeOfConnected) {
    mock_.add_device(kBuds, "soundcore P30i");
    mock_.add_device(kPhone, "Телефон");
    mock_.set_connected(kBuds, true);
    auto watcher = watch();
    // GetManagedObjects gives the objects in path order.
    EXPECT_EQ(events_->take(3),
              (std::vector<std::string>{"ready", "11:22:33:44:55:66 not connected", "AC:12:2F:00:00:01 connected"}));

    mock_.set_connected(kBuds, false);
    mock_.set_connected(kPhone, true);
    mock_.set_connected(kBuds, true);
    EXPECT_EQ(events_->take(6), (std::vector<std::string>{"AC:12:2F:00:00:01 not connected",
                                                         "11:22:33:44:55:66 connected",
                                                         "AC:12:2F:00:00:01 connected"}));

    // A device paired later is heard through InterfacesAdded.
    mock_.add_device(kSpeaker, "soundcore Select 4 Go");
    mock_.set_connected(kSpeaker, true);
    EXPECT_EQ(events_->take(8),
              (std::vector<std::string>{"AC:12:2F:00:00:02 not connected", "AC:12:2F:00:00:02 connected"}));
    watcher->shutdown();
    watcher->shutdown();
}

// bluetoothd stops: nothing is connected any more; when it comes back its
// devices are asked for again.
TEST_F(ABluezMock, FollowsBluetoothdStoppingAndComingBack) {
    mock_.add_device(kBuds, "soundcore P30i");
    mock_.set_connected(kBuds, true);
    auto watcher = watch();
    EXPECT_EQ(events_->take(2), (std::vector<std::string>{"ready", "AC:12:2F:00:00:01 connected"}));

    mock_.stop();
    EXPECT_EQ(events_->take(3), std::vector<std::string>{"no bluez"});

    ASSERT_TRUE(mock_.start()) << mock_.error();
    EXPECT_EQ(events_->take(4), std::vector<std::string>{"ready"});
    mock_.add_device(kBuds, "soundcore P30i");
    mock_.set_connected(kBuds, true);
    EXPECT_EQ(events_->take(6),
              (std::vector<std::string>{"AC:12:2F:00:00:01 not connected", "AC:12:2F:00:00:01 connected"}));
}

// A system bus without org.bluez, then the bus itself going away.
TEST(BluezWatch, WithoutBluezAndWithoutTheBus) {
    test::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << bus.error();
    auto [sender, receiver] = make_channel<BluezEvent>();
    Events events(std::move(receiver));
    auto watcher = watch_bluez(std::move(sender), BluezOptions{bus.address()});
    EXPECT_EQ(events.take(1), std::vector<std::string>{"no bluez"});
    const auto& gone = std::get<bluez_ev::Unavailable>(events.all().at(0));
    EXPECT_EQ(gone.reason.message(), "служба BlueZ (org.bluez) не отвечает");
    ASSERT_NE(gone.reason.cause(), nullptr);

    bus.kill();
    EXPECT_EQ(events.take(2), std::vector<std::string>{"no system bus"});
}

TEST(BluezWatch, NoSystemBusIsReportedAtOnce) {
    test::ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/hushlink-test/system_bus_socket");
    auto [sender, receiver] = make_channel<BluezEvent>();
    auto watcher = watch_bluez(std::move(sender));
    // Sent before watch_bluez returns.
    auto first = receiver.try_recv();
    ASSERT_TRUE(first.has_value());
    const auto* gone = std::get_if<bluez_ev::Unavailable>(&*first);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->why, BluezAbsence::NoSystemBus);
    EXPECT_EQ(gone->reason.full_text(),
              "нет подключения к системной шине D-Bus: сокет шины не найден — шина не запущена: "
              "[org.freedesktop.DBus.Error.FileNotFound] Failed to open bus (No such file or directory)");
    watcher.reset();
    EXPECT_EQ(receiver.try_recv().error(), RecvError::Disconnected);
}

}  // namespace
}  // namespace hushlink::desktop
