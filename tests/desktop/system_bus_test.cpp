// The system-bus connection against python3-dbusmock's bluez5 and logind
// templates on a private bus used as the system bus, served by the test's
// thread as the main loop serves it: the devices BlueZ knows at start, every
// change of Connected, bluetoothd stopping and coming back, no BlueZ or no
// bus at all; logind's sleep delay; the battery given to BlueZ.

#include "desktop/system_bus.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "support/bluez_mock.hpp"
#include "support/private_bus.hpp"
#include "support/scoped_env.hpp"
#include "support/wait.hpp"

namespace hushlink::desktop {
namespace {

using namespace std::chrono_literals;
using test::ProvidedBattery;

constexpr const char* kBuds = "AC:12:2F:00:00:01";
constexpr const char* kPhone = "11:22:33:44:55:66";
constexpr const char* kSpeaker = "AC:12:2F:00:00:02";
constexpr const char* kRoot = "/io/github/hushlink/battery";

// One line per event, so a whole exchange compares at once.
std::string describe(const SystemEvent& event) {
    if (std::holds_alternative<bluez_ev::Ready>(event)) return "ready";
    if (const auto* d = std::get_if<bluez_ev::Device>(&event)) {
        return d->address + (d->connected ? " connected" : " not connected");
    }
    if (const auto* s = std::get_if<system_ev::Sleep>(&event)) return s->starting ? "sleep" : "awake";
    if (const auto* l = std::get_if<system_ev::Log>(&event)) return "log: " + l->line;
    const auto& u = std::get<bluez_ev::Unavailable>(event);
    return std::string(u.why == BluezAbsence::NoSystemBus ? "no system bus" : "no bluez");
}

// The bus as the program's loop serves it, with what it reported.
class Served {
public:
    explicit Served(std::optional<std::string> address, std::string battery_root = kRoot) {
        auto [sender, receiver] = make_channel<SystemEvent>();
        receiver_ = std::move(receiver);
        SystemBusOptions options;
        options.bus_address = std::move(address);
        options.battery_root = std::move(battery_root);
        bus = connect_system_bus(std::move(sender), std::move(options));
    }

    // Serves the bus until `count` events (logged lines aside) have come in
    // all, then gives those not taken yet; fails the test on a time-out.
    std::vector<std::string> take(std::size_t count) {
        const bool arrived = serve_until([&] { return seen_.size() >= count; });
        EXPECT_TRUE(arrived) << "only " << seen_.size() << " events";
        std::vector<std::string> out(seen_.begin() + static_cast<std::ptrdiff_t>(taken_), seen_.end());
        taken_ = seen_.size();
        return out;
    }
    bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
        return test::wait_until(
            [&] {
                bus->process();
                drain();
                return done();
            },
            timeout);
    }
    // Serves the bus while `call` runs on another thread (a peer asking
    // this connection something), then gives its result.
    template <class F>
    auto serve_during(F call) {
        auto result = std::async(std::launch::async, std::move(call));
        serve_until([&] { return result.wait_for(0s) == std::future_status::ready; }, 10s);
        return result.get();
    }
    const std::vector<SystemEvent>& all() {
        drain();
        return events_;
    }
    const std::vector<std::string>& logged() {
        drain();
        return lines_;
    }

    std::unique_ptr<SystemBus> bus;

private:
    void drain() {
        while (auto e = receiver_.try_recv()) {
            if (const auto* l = std::get_if<system_ev::Log>(&*e)) {
                lines_.push_back(l->line);
                continue;
            }
            seen_.push_back(describe(*e));
            events_.push_back(std::move(*e));
        }
    }

    Receiver<SystemEvent> receiver_;
    std::vector<SystemEvent> events_;
    std::vector<std::string> seen_;
    std::vector<std::string> lines_;
    std::size_t taken_ = 0;
};

class ABluezMock : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::dbusmock_python()) GTEST_SKIP() << "python3-dbusmock is not installed";
        ASSERT_FALSE(bus_.address().empty()) << bus_.error();
        ASSERT_TRUE(mock_.start()) << mock_.error();
    }

    std::map<std::string, ProvidedBattery> provided(Served& served) {
        auto batteries = served.serve_during([address = bus_.address()] {
            return test::provided_batteries(address, kRoot);
        });
        EXPECT_TRUE(batteries.has_value()) << "nobody serves " << kRoot;
        return batteries.value_or(std::map<std::string, ProvidedBattery>{});
    }

    test::PrivateBus bus_;
    test::BluezMock mock_{bus_.address()};
};

TEST_F(ABluezMock, ReportsTheKnownDevicesThenEveryChangeOfConnected) {
    mock_.add_device(kBuds, "soundcore P30i");
    mock_.add_device(kPhone, "Телефон");
    mock_.set_connected(kBuds, true);
    Served served(bus_.address());
    // GetManagedObjects gives the objects in path order.
    EXPECT_EQ(served.take(3),
              (std::vector<std::string>{"ready", "11:22:33:44:55:66 not connected", "AC:12:2F:00:00:01 connected"}));

    mock_.set_connected(kBuds, false);
    mock_.set_connected(kPhone, true);
    mock_.set_connected(kBuds, true);
    EXPECT_EQ(served.take(6), (std::vector<std::string>{"AC:12:2F:00:00:01 not connected",
                                                        "11:22:33:44:55:66 connected",
                                                        "AC:12:2F:00:00:01 connected"}));

    // A device paired later is heard through InterfacesAdded.
    mock_.add_device(kSpeaker, "soundcore Select 4 Go");
    mock_.set_connected(kSpeaker, true);
    EXPECT_EQ(served.take(8),
              (std::vector<std::string>{"AC:12:2F:00:00:02 not connected", "AC:12:2F:00:00:02 connected"}));
    served.bus->shutdown();
    served.bus->shutdown();
    EXPECT_EQ(served.bus->fd(), -1);
}

// bluetoothd stops: nothing is connected any more; when it comes back its
// devices are asked for again.
TEST_F(ABluezMock, FollowsBluetoothdStoppingAndComingBack) {
    mock_.add_device(kBuds, "soundcore P30i");
    mock_.set_connected(kBuds, true);
    Served served(bus_.address());
    EXPECT_EQ(served.take(2), (std::vector<std::string>{"ready", "AC:12:2F:00:00:01 connected"}));

    mock_.stop();
    EXPECT_EQ(served.take(3), std::vector<std::string>{"no bluez"});

    ASSERT_TRUE(mock_.start()) << mock_.error();
    EXPECT_EQ(served.take(4), std::vector<std::string>{"ready"});
    mock_.add_device(kBuds, "soundcore P30i");
    mock_.set_connected(kBuds, true);
    EXPECT_EQ(served.take(6),
              (std::vector<std::string>{"AC:12:2F:00:00:01 not connected", "AC:12:2F:00:00:01 connected"}));
}

// The connected earbuds' level goes to BlueZ through a battery provider:
// registered on their adapter, one object under the root's ObjectManager,
// updated in place, withdrawn on disconnect, unregistered at the end.
TEST_F(ABluezMock, PublishesTheBatteryToBlueZ) {
    mock_.offer_battery_providers();
    mock_.add_device(kBuds, "soundcore P30i");
    mock_.set_connected(kBuds, true);
    Served served(bus_.address());
    served.take(2);

    served.bus->publish_battery(BatteryLevel{"ac:12:2f:00:00:01", 70});
    const ProvidedBattery at_70{test::BluezMock::device_path(kBuds), 70, "hushlink"};
    const std::string object = std::string(kRoot) + "/dev_AC_12_2F_00_00_01";
    EXPECT_EQ(provided(served), (std::map<std::string, ProvidedBattery>{{object, at_70}}));
    EXPECT_TRUE(served.serve_until([&] { return mock_.provider_calls("RegisterBatteryProvider").size() == 1; }));
    EXPECT_EQ(mock_.provider_calls("RegisterBatteryProvider"), std::vector<std::string>{kRoot});
    EXPECT_TRUE(served.serve_until([&] {
        const auto& lines = served.logged();
        return std::find(lines.begin(), lines.end(), "Заряд наушников передаётся системе через BlueZ") != lines.end();
    }));

    served.bus->publish_battery(BatteryLevel{kBuds, 65});
    EXPECT_EQ(provided(served).at(object).percentage, 65);

    served.bus->publish_battery(std::nullopt);
    EXPECT_TRUE(provided(served).empty());

    served.bus->publish_battery(BatteryLevel{kBuds, 60});
    EXPECT_EQ(provided(served).size(), 1u);
    served.bus->shutdown();
    EXPECT_TRUE(test::wait_until([&] { return mock_.provider_calls("UnregisterBatteryProvider").size() == 1; }, 5s));
    EXPECT_EQ(mock_.provider_calls("UnregisterBatteryProvider"), std::vector<std::string>{kRoot});
    // Registered once for both connections.
    EXPECT_EQ(mock_.provider_calls("RegisterBatteryProvider").size(), 1u);
}

// Nothing is published, and one line says why: the adapter takes no battery
// providers (BlueZ before 5.71 without Experimental), or another source
// gives the device a battery already (BlueZ keeps one per device).
TEST_F(ABluezMock, PublishesNothingWithoutTheManagerOrBesideAnotherSource) {
    struct Case {
        bool manager;
        bool other_battery;
        const char* line;
    };
    for (const Case& c :
         {Case{false, false,
               "Заряд не передан системе: BlueZ не принимает сведения о батареях от программ "
               "(до BlueZ 5.71 это включает Experimental = true в /etc/bluetooth/main.conf)"},
          Case{true, true, "Заряд AC:12:2F:00:00:01 уже передаёт системе другой источник (HFP) — hushlink его не дублирует"}}) {
        SCOPED_TRACE(c.line);
        mock_.stop();
        ASSERT_TRUE(mock_.start()) << mock_.error();
        if (c.manager) mock_.offer_battery_providers();
        mock_.add_device(kBuds, "soundcore P30i");
        mock_.set_connected(kBuds, true);
        if (c.other_battery) mock_.add_battery(kBuds, 40, "HFP");
        Served served(bus_.address());
        served.take(2);
        for (std::uint8_t level : {70, 60}) served.bus->publish_battery(BatteryLevel{kBuds, level});
        EXPECT_TRUE(provided(served).empty());
        std::vector<std::string> about_battery;
        for (const std::string& line : served.logged()) {
            if (line.starts_with("Заряд")) about_battery.push_back(line);
        }
        EXPECT_EQ(about_battery, std::vector<std::string>{c.line});
        if (c.manager) EXPECT_TRUE(mock_.provider_calls("RegisterBatteryProvider").empty());
    }
}

// A system bus without org.bluez, then the bus itself going away.
TEST(SystemBus, WithoutBluezAndWithoutTheBus) {
    test::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << bus.error();
    Served served(bus.address());
    EXPECT_EQ(served.take(1), std::vector<std::string>{"no bluez"});
    const auto& gone = std::get<bluez_ev::Unavailable>(served.all().at(0));
    EXPECT_EQ(gone.reason.message(), "служба BlueZ (org.bluez) не отвечает");
    ASSERT_NE(gone.reason.cause(), nullptr);
    // Without logind the sleep is not followed, and the log says so once.
    EXPECT_TRUE(served.serve_until([&] { return !served.logged().empty(); }));
    ASSERT_EQ(served.logged().size(), 1u);
    EXPECT_TRUE(served.logged()[0].starts_with("Сон компьютера не отслеживается: logind не дал задержку сна: "));

    bus.kill();
    EXPECT_EQ(served.take(2), std::vector<std::string>{"no system bus"});
    // Nothing to wait on any more: the loop does not spin on a dead socket.
    EXPECT_EQ(served.bus->fd(), -1);
}

TEST(SystemBus, NoSystemBusIsReportedAtOnce) {
    test::ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/hushlink-test/system_bus_socket");
    auto [sender, receiver] = make_channel<SystemEvent>();
    auto bus = connect_system_bus(std::move(sender));
    // Sent before connect_system_bus returns.
    auto first = receiver.try_recv();
    ASSERT_TRUE(first.has_value());
    const auto* gone = std::get_if<bluez_ev::Unavailable>(&*first);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->why, BluezAbsence::NoSystemBus);
    EXPECT_EQ(gone->reason.full_text(),
              "нет подключения к системной шине D-Bus: сокет шины не найден — шина не запущена: "
              "[org.freedesktop.DBus.Error.FileNotFound] Failed to open bus (No such file or directory)");
    EXPECT_EQ(bus->fd(), -1);
    bus.reset();
    EXPECT_EQ(receiver.try_recv().error(), RecvError::Disconnected);
}

// logind: a delay is held while the machine is awake; PrepareForSleep is
// reported; the delay goes when the program allows the sleep and comes back
// at the wake-up.
TEST(SystemBus, HoldsASleepDelayUntilAllowedAndTakesItAgainOnWaking) {
    if (!test::dbusmock_python()) GTEST_SKIP() << "python3-dbusmock is not installed";
    test::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << bus.error();
    test::LogindMock logind(bus.address());
    ASSERT_TRUE(logind.start()) << logind.error();
    Served served(bus.address());
    const std::vector<std::string> held{"sleep hushlink delay"};
    EXPECT_TRUE(served.serve_until([&] { return logind.inhibitors() == held; }));

    logind.prepare_for_sleep(true);
    EXPECT_EQ(served.take(2), (std::vector<std::string>{"no bluez", "sleep"}));
    EXPECT_EQ(logind.inhibitors(), held);
    served.bus->allow_sleep();
    EXPECT_TRUE(served.serve_until([&] { return logind.inhibitors().empty(); }));

    logind.prepare_for_sleep(false);
    EXPECT_EQ(served.take(3), std::vector<std::string>{"awake"});
    EXPECT_TRUE(served.serve_until([&] { return logind.inhibitors() == held; }));
    served.bus->shutdown();
    EXPECT_TRUE(test::wait_until([&] { return logind.inhibitors().empty(); }, 5s));
    EXPECT_TRUE(served.logged().empty());
}

}  // namespace
}  // namespace hushlink::desktop
