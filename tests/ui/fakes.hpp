#pragma once
// The window over a resident program whose channels the test holds: the
// resident side's fakes (tests/resident/fakes.hpp) and the window's view
// wired to it as the main loop wires them.

#include <memory>

#include "resident/fakes.hpp"
#include "resident/window_prefs.hpp"
#include "ui/app.hpp"

namespace hushlink::test {

struct AppRig : ResidentRig {
    AppRig() : AppRig(Options{}) {}
    static Options with_tray() { return ResidentRig::with_tray(); }
    explicit AppRig(Options options) : ResidentRig(std::move(options)) {
        // The resident program is on the heap: the requests stay good when the rig is moved.
        resident::Resident* r = resident.get();
        ui::WindowRequests requests;
        requests.quit = [r](ui::WindowShell& s) { r->quit(s); };
        requests.hide = [r](ui::WindowShell& s) { r->hide_or_quit(s); };
        requests.can_hide = [r] { return r->tray_running(); };
        requests.moved = [r](std::optional<ui::Point> at, ui::Size size, resident::Clock::time_point now) {
            r->window_moved(at, size, now);
        };
        requests.exchange_panel = [r](bool shown, int width, resident::Clock::time_point now) {
            r->exchange_panel(shown, width, now);
        };
        requests.take_repaint = [r] { return r->take_repaint_request(); };
        app = std::make_unique<ui::GuiApp>(resident->session, std::move(requests), resident->emulated());
        app->use_window_prefs(resident->window_prefs());
    }
    // The preferences as loaded at start: the exchange panel opens as it was left.
    void use_preferences(config::Preferences loaded) {
        resident->use_preferences(std::move(loaded));
        app->use_window_prefs(resident->window_prefs());
    }

    std::unique_ptr<ui::GuiApp> app;
};

}  // namespace hushlink::test
