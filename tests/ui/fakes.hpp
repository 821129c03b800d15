#pragma once
// The window over a resident program whose channels the test holds: the
// resident side's fakes (tests/resident/fakes.hpp) and the window's view
// wired to it as the main loop wires them.

#include <memory>

#include "resident/fakes.hpp"
#include "resident/run.hpp"
#include "resident/window_prefs.hpp"
#include "ui/app.hpp"

namespace hushlink::test {

struct AppRig : ResidentRig {
    AppRig() : AppRig(Options{}) {}
    static Options with_tray() { return ResidentRig::with_tray(); }
    explicit AppRig(Options options) : ResidentRig(std::move(options)) {
        // The resident program is on the heap: the requests stay good when the rig is moved.
        app = std::make_unique<ui::GuiApp>(resident->session, resident::window_requests(*resident),
                                           resident->emulated());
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
