// The real window under a virtual X server (run through xvfb-run by ctest):
// it opens, connects to an emulated P30i found by the demo scanner, renders
// frames, stays idle for a second without drawing, hides and shows through
// the tray, and quits through the tray.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "emulator/emulated_device.hpp"
#include "tray/tray.hpp"
#include "ui/app.hpp"
#include "emulator/demo_scan.hpp"
#include "ui/window.hpp"

namespace hushlink::test {
namespace {

using namespace std::chrono_literals;

class SmokeTray final : public tray::TrayHandle {
public:
    void update_status(const std::string&) override {}
    bool running() const override { return running_; }
    bool host_present() const override { return running_; }
    void shutdown() override { running_ = false; }

private:
    bool running_ = true;
};

TEST(RealWindow, OpensConnectsRendersHidesAndQuits) {
    auto device = std::make_shared<emulator::EmulatedDevice>(protocol::Model::p30i());
    ui::WindowPlatform platform;
    platform.dialer = std::make_shared<emulator::EmulatorDialer>(device, 10);
    platform.scan = emulator::demo_scan(protocol::Model::p30i(), 50ms);
    std::optional<Sender<tray::TrayRequest>> tray;
    platform.start_tray = [&](Sender<tray::TrayRequest> requests,
                              std::string) -> Result<std::unique_ptr<tray::TrayHandle>> {
        tray = std::move(requests);
        return std::make_unique<SmokeTray>();
    };

    const auto start = std::chrono::steady_clock::now();
    int presented = 0;
    int presented_while_hidden = 0;
    int frames = 0;
    bool connected = false;
    bool hid = false, shown_again = false;
    std::optional<double> first_frame_ms;
    // Connected, the window is left alone for a second before the tray hides it.
    int connect_index = 0, connect_wakes = 0;
    int idle_frames = -1, idle_wakes = -1;
    std::jthread later;
    auto observer = [&](const ui::FrameReport& r) {
        frames = r.index + 1;
        if (!first_frame_ms) {
            first_frame_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
        if (r.presented) ++presented;
        if (r.app.hidden && r.presented) ++presented_while_hidden;
        connected = connected || (r.app.device_state.has_value() && r.app.protocol_panel_shown == false);
        if (connected && !hid) {
            connect_index = r.index;
            connect_wakes = r.wakes;
            later = std::jthread([&] {
                std::this_thread::sleep_for(1s);
                tray->send(tray::TrayRequest::Toggle);  // hides
            });
            hid = true;
        } else if (hid && r.app.hidden && !shown_again) {
            idle_frames = r.index - connect_index - 1;  // this frame is the hiding one
            idle_wakes = r.wakes - connect_wakes - 1;
            tray->send(tray::TrayRequest::Toggle);  // shows again
            shown_again = true;
        } else if (shown_again && !r.app.hidden && r.presented) {
            tray->send(tray::TrayRequest::Quit);
        }
        return std::chrono::steady_clock::now() - start < 30s;
    };
    auto result = ui::run_window(cli::CliOptions{}, config::SavedDevice{}, platform, observer);
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_TRUE(connected);
    EXPECT_TRUE(shown_again);
    EXPECT_GE(presented, 2);
    EXPECT_EQ(presented_while_hidden, 0);
    EXPECT_LT(presented, frames) << "unchanged frames are not presented again";
    // Settling after the connection and the worker's state exchanges draw a
    // few frames; the 200 ms timer's other wakes draw none.
    EXPECT_GE(idle_wakes - idle_frames, 2) << idle_frames << " frames drawn in " << idle_wakes << " idle wakes";
    std::printf("first frame after %.0f ms; %d frames, %d presented; idle second: %d wakes, %d frames\n",
                first_frame_ms.value_or(-1), frames, presented, idle_wakes, idle_frames);
}

}  // namespace
}  // namespace hushlink::test
