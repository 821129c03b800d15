// GuiApp with the real I/O worker against an emulated device.

#include <gtest/gtest.h>

#include <functional>

#include "fakes.hpp"
#include "emulator/emulated_device.hpp"
#include "transport/worker.hpp"
#include "emulator/demo_scan.hpp"

namespace hushlink::test {
namespace {

using namespace std::chrono_literals;
namespace st = ui::status;

// Fixture that runs a GuiApp on the real worker from transport::start_worker, with a demo scan
// that lists one P30i and a save_config hook that records each saved device in `saves`. Tests can
// then check connection, log and saving together.
class AnAppWithEmulatedDevice : public ::testing::Test {
protected:
    // The same dialer feeds both the window platform and the worker. start() comes last, once the
    // app is fully built. Default options leave the choice to the scan; the refusal test sets a
    // MAC and a channel instead.
    void make_app(std::shared_ptr<transport::Dialer> dialer, cli::CliOptions options = {}) {
        ui::WindowPlatform platform;
        platform.dialer = dialer;
        platform.scan = emulator::demo_scan(protocol::Model::p30i(), 10ms);
        platform.save_config = [this](const config::SavedDevice& d) { saves.push_back(d); };
        app = std::make_unique<ui::GuiApp>(options, config::SavedDevice{}, transport::start_worker(dialer),
                                           std::move(platform));
        app->start();
    }

    // Runs frames (without layout) every 20 ms until `done` or the time-out.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            // Each pass first handles whatever the worker and scanner queued, so a state those
            // messages set is seen on that same pass.
            app->process_messages(shell);
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Only the start of each log line is compared; the rest of the line is not checked.
    bool logged_prefix(std::string_view prefix) const {
        for (const auto& l : app->log_lines) {
            if (l.starts_with(prefix)) return true;
        }
        return false;
    }

    // on_exit runs only when make_app got as far as building the app.
    void TearDown() override {
        if (app) app->on_exit();
    }

    std::vector<config::SavedDevice> saves;
    FakeShell shell;
    std::unique_ptr<ui::GuiApp> app;
};

TEST_F(AnAppWithEmulatedDevice, AutoConnectsReadsStateAppliesSettingAndDisconnects) {
    auto device = std::make_shared<emulator::EmulatedDevice>(protocol::Model::p30i());
    make_app(std::make_shared<emulator::EmulatorDialer>(device, 10));

    // The demo scanner lists one connected device: the window connects by itself.
    ASSERT_TRUE(pump_until([&] {
        // Both are required because device_state is read below. Status and state are separate
        // fields, so waiting for Connected alone would not ensure a state is there.
        return std::holds_alternative<st::Connected>(app->status) && app->device_state.has_value();
    }));
    EXPECT_EQ(app->status, ui::ConnectionStatus(st::Connected{protocol::Model::p30i(), 10}));
    EXPECT_TRUE(logged_prefix("Одно подключённое устройство — подключаюсь сразу: soundcore P30i"));
    EXPECT_TRUE(logged_prefix("RFCOMM-канал 10 открыт"));
    EXPECT_TRUE(logged_prefix("→ 08ee"));
    EXPECT_TRUE(logged_prefix("← 09ff"));
    EXPECT_TRUE(logged_prefix("Подключено: soundcore P30i (A3959) (канал 10)"));
    // The options and saved device are empty, so the MAC and channel saved are the ones this
    // connection found.
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0], (config::SavedDevice{protocol::Model::p30i(), "00:00:00:00:00:01", 10}));
    EXPECT_EQ(app->mac_text, "00:00:00:00:00:01");
    EXPECT_EQ(app->channel_text, "10");

    // The wait below passes only if the device echoes back the flipped value.
    const bool gaming = app->device_state->gaming;
    app->send(cmd::SetGaming{!gaming});
    ASSERT_TRUE(pump_until([&] { return app->device_state && app->device_state->gaming == !gaming; }));

    app->drop_connection();
    // drop_connection sets Idle at once, with no pumping. The close line in the log arrives later,
    // through messages.
    EXPECT_EQ(app->status, ui::ConnectionStatus(st::Idle{}));
    ASSERT_TRUE(pump_until([&] { return !app->log_lines.empty() && app->log_lines.back() == "Соединение закрыто"; }));
    EXPECT_EQ(saves.size(), 1u);
}

TEST_F(AnAppWithEmulatedDevice, RefusedChannelEndsInFailedStatus) {
    auto dialer = std::make_shared<emulator::EmulatorDialer>();  // every channel refuses
    cli::CliOptions options;
    options.mac = "00:00:00:00:00:02";
    options.channel = 5;
    make_app(dialer, options);
    // A refused channel leaves no device_state and saves nothing.
    ASSERT_TRUE(pump_until([&] { return std::holds_alternative<st::Failed>(app->status); }));
    const auto& failed = std::get<st::Failed>(app->status);
    EXPECT_FALSE(failed.error.empty());
    EXPECT_TRUE(logged_prefix("Ошибка: "));
    EXPECT_FALSE(app->device_state);
    EXPECT_TRUE(saves.empty());
}

}  // namespace
}  // namespace hushlink::test
