// The tray menu's device entries end to end: the resident program connected
// to an emulated P30i, its real tray on a private bus, libdbusmenu's client as
// the tray host. A click on "Прозрачность" reaches the device, the main loop
// woken by the click itself; the menu follows the device's answer.

#include <poll.h>

#include <gtest/gtest.h>

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <functional>

#include "emulator/demo_scan.hpp"
#include "emulator/emulated_device.hpp"
#include "fakes.hpp"
#include "support/menu_client.hpp"
#include "support/private_bus.hpp"
#include "support/scoped_env.hpp"
#include "tray/device_menu.hpp"
#include "tray/tray.hpp"

namespace hushlink::test {
namespace {

using namespace std::chrono_literals;

class AWindowWithItsTray : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MenuClient::available()) GTEST_SKIP() << "python3-gi with gir1.2-dbusmenu-glib-0.4 is not installed";
        ASSERT_FALSE(bus_.address().empty()) << bus_.error();
        resident::Platform platform;
        platform.dialer = std::make_shared<emulator::EmulatorDialer>(device_, 10);
        platform.scan = emulator::demo_scan(protocol::Model::p30i(), 10ms);
        platform.start_tray = [address = bus_.address()](Sender<tray::TrayRequest> requests, std::string status,
                                                         tray::TrayOptions options) {
            options.bus_address = address;
            return tray::start_tray(std::move(requests), std::move(status), std::move(options));
        };
        cli::CliOptions options;
        options.mac = "00:00:00:00:00:01";
        app_ = std::make_unique<resident::Resident>(options, config::SavedDevice{},
                                                    transport::start_worker(platform.dialer), std::move(platform));
        app_->start();
        ASSERT_NE(app_->tray, nullptr);
    }

    void TearDown() override {
        if (app_) app_->on_exit();
    }

    // The main loop without a window: asleep on its inbox, no time-out of
    // its own, until `done` (or the test's limit).
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            std::vector<pollfd> fds;
            for (int fd : app_->inbox_fds()) fds.push_back(pollfd{fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
            app_->process_messages(shell_);
        }
        return true;
    }

    // The tray item's bus name (no watcher here: the item waits for one).
    std::string item_name() {
        auto connection = sdbus::createSessionBusConnectionWithAddress(bus_.address());
        auto bus = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        std::vector<std::string> names;
        bus->callMethod("ListNames").onInterface("org.freedesktop.DBus").storeResultsTo(names);
        for (const std::string& name : names) {
            if (name.starts_with("org.kde.StatusNotifierItem-")) return name;
        }
        return {};
    }

    PrivateBus bus_;
    ScopedEnv session_bus_{"DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str()};
    std::shared_ptr<emulator::EmulatedDevice> device_ =
        std::make_shared<emulator::EmulatedDevice>(protocol::Model::p30i());
    FakeShell shell_;
    std::unique_ptr<resident::Resident> app_;
};

TEST_F(AWindowWithItsTray, AClickOnTransparencyReachesTheDeviceAndTheMenuFollows) {
    protocol::DeviceState start = device_->state();
    start.noise->ambient = Ambient::NoiseCanceling;
    device_->set_state(start);
    ASSERT_TRUE(run_until([&] { return app_->session.connected() && app_->session.state().has_value(); }));

    MenuClient client(item_name(), "/MenuBar");
    const auto layout = client.next_layout(10s);
    ASSERT_TRUE(layout.has_value());
    ASSERT_NE(layout->find("\"Прозрачность\""), std::string::npos) << *layout;

    client.click(tray::kNoiseModeId + static_cast<int>(Ambient::Transparency));
    ASSERT_EQ(client.next_line(5s), "clicked 111");
    ASSERT_TRUE(run_until([&] { return device_->state().noise->ambient == Ambient::Transparency; }));
    // The device's answer checks the entry in the host's menu.
    ASSERT_TRUE(run_until([&] {
        return app_->session.state() && app_->session.state()->noise->ambient == Ambient::Transparency;
    }));
    std::vector<std::string> lines;
    while (lines.size() < 2) {
        auto line = client.next_line(5s);
        ASSERT_TRUE(line.has_value()) << "the menu did not follow the device";
        lines.push_back(*line);
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"property 110 toggle-state 0", "property 111 toggle-state 1"}));
}

}  // namespace
}  // namespace hushlink::test
