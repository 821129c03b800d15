#pragma once
// What the preferences file keeps of the window (keys in ui/geometry.hpp).

#include "config/preferences.hpp"
#include "ui/geometry.hpp"

namespace hushlink::resident {

// Values that are missing, malformed or out of range read as not saved.
ui::WindowPrefs read_window_prefs(const config::Preferences& prefs);
void write_window_prefs(config::Preferences& prefs, const ui::WindowPrefs& window);

}  // namespace hushlink::resident
