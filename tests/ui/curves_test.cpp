// The window's saved curves end to end: the resident program connected to an
// emulated P30i keeps the curves file; the window's equalizer panel, drawn
// headless over a GuiApp wired as the main loop wires it, saves the curve
// shown and sends it again from the preset box; the tray's menu and a new
// start find it.

#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <memory>

#include "emulator/demo_scan.hpp"
#include "emulator/emulated_device.hpp"
#include "resident/fakes.hpp"
#include "tray/device_menu.hpp"
#include "ui/app.hpp"
#include "ui/harness.hpp"

namespace hushlink::test {
namespace {

using namespace std::chrono_literals;

class AWindowOverAnEmulatedP30i : public ::testing::Test {
protected:
    AWindowOverAnEmulatedP30i() {
        protocol::DeviceState start = device_->state();
        start.eq_preset = 2;
        start.eq_bands = std::array<std::int16_t, 10>{40, 30, 10, 0, 0, 0, 0, 5, 0, 0};
        device_->set_state(start);

        resident::Platform platform;
        platform.dialer = std::make_shared<emulator::EmulatorDialer>(device_, 10);
        platform.scan = emulator::demo_scan(protocol::Model::p30i(), 10ms);
        platform.save_curves = [this](const config::CurveBook& book) -> Result<void> {
            file_ = book.format();
            return {};
        };
        cli::CliOptions options;
        options.mac = "00:00:00:00:00:01";
        resident_ = std::make_unique<resident::Resident>(options, config::SavedDevice{},
                                                         transport::start_worker(platform.dialer), std::move(platform));
        resident_->use_curves(config::CurveBook::parse(file_));

        // As the main loop wires the window to the program.
        ui::WindowRequests requests;
        requests.edit_curve = [r = resident_.get()](const ui::CurveEdit& edit) {
            switch (edit.kind) {
                case ui::CurveEdit::Kind::Save: r->keep_curve(edit.curve); break;
                case ui::CurveEdit::Kind::Rename: r->rename_curve(edit.curve.name, edit.new_name); break;
                case ui::CurveEdit::Kind::Delete: r->delete_curve(edit.curve.name); break;
            }
        };
        app_ = std::make_unique<ui::GuiApp>(resident_->session, std::move(requests));
        resident_->observe_curves([app = app_.get()](const std::vector<config::SavedCurve>& c) { app->use_curves(c); });
        resident_->start();
    }

    ~AWindowOverAnEmulatedP30i() override { resident_->on_exit(); }

    // The main loop: asleep on its inbox until `done` (or the test's limit),
    // a frame of the panel after every wake.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            std::vector<pollfd> fds;
            for (int fd : resident_->inbox_fds()) fds.push_back(pollfd{fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long>(left.count(), 100)));
            resident_->process_messages(shell_);
            ui_.frame();
        }
        return true;
    }

    void choose(std::string_view entry) {
        ui_.click("##eq_preset");
        ui_.frame();
        ui_.click(entry);
        ui_.frame();
    }

    bool device_on(const std::vector<std::int16_t>& curve) {
        const protocol::DeviceState s = device_->state();
        return s.eq_preset == protocol::kCustomPresetId && s.eq_bands &&
               std::equal(curve.begin(), curve.end(), s.eq_bands->begin());
    }

    std::shared_ptr<emulator::EmulatedDevice> device_ =
        std::make_shared<emulator::EmulatedDevice>(protocol::Model::p30i());
    std::string file_;  // the curves file's text
    FakeShell shell_;
    std::unique_ptr<resident::Resident> resident_;
    std::unique_ptr<ui::GuiApp> app_;
    ImGuiHarness ui_{[this] {
        if (!app_ || !app_->device_state) return;
        ui::PanelContext ctx = app_->panel_context();
        ui::earbud_equalizer_section(ctx);
    }};
};

TEST_F(AWindowOverAnEmulatedP30i, SavesTheCurveShownAndSendsItAgainFromThePresetBox) {
    ASSERT_TRUE(run_until([&] { return app_->device_state.has_value() && app_->device_state->eq_preset == 2; }));

    // The manual bands start from the device's curve; it takes them.
    choose("Ручной — свои полосы");
    const std::vector<std::int16_t> curve = {40, 30, 10, 0, 0, 0, 0, 5};
    ASSERT_TRUE(run_until([&] { return device_on(curve); }));

    ui_.click("Сохранить как…");
    ui_.frame();
    ui_.click("Сохранить");
    ui_.frame();
    const config::SavedCurve saved{"Кривая 1", protocol::CurveKind::Earbud, curve};
    EXPECT_EQ(resident_->curves(), std::vector<config::SavedCurve>{saved});
    EXPECT_EQ(app_->curves, std::vector<config::SavedCurve>{saved});
    EXPECT_EQ(file_, "# hushlink: curves\nКривая 1=earbuds 4.0,3.0,1.0,0.0,0.0,0.0,0.0,0.5\n");

    // The tray lists it, checked while the device is on it.
    ASSERT_TRUE(run_until([&] {
        const auto& state = resident_->session.state();
        return state && config::curve_in_force(saved, *state);
    }));
    const tray::DeviceMenu menu = resident_->tray_menu();
    const auto equalizer = std::ranges::find(menu.items, tray::kEqualizerId, &tray::MenuItem::id);
    ASSERT_NE(equalizer, menu.items.end());
    const auto entry = std::ranges::find(equalizer->children, tray::kCurveId, &tray::MenuItem::id);
    ASSERT_NE(entry, equalizer->children.end());
    EXPECT_EQ(entry->label, "Кривая 1");
    EXPECT_TRUE(entry->checked);

    // Another preset, then the saved curve again from the box.
    choose("Фирменный Soundcore — Soundcore Signature");
    ASSERT_TRUE(run_until([&] { return device_->state().eq_preset == 0 && app_->device_state->eq_preset == 0; }));
    ASSERT_TRUE(run_until([&] { return !app_->eq.pending; }));
    choose("Кривая 1");
    ASSERT_TRUE(run_until([&] { return device_on(curve); }));

    // A new start reads it back.
    EXPECT_EQ(config::CurveBook::parse(file_).curves(), std::vector<config::SavedCurve>{saved});
}

}  // namespace
}  // namespace hushlink::test
