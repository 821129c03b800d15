/*
 * Converts the window's saved geometry and exchange-panel settings between the preferences store
 * and ui::WindowPrefs. Reading drops out-of-range values, and writing stores only the parts that
 * are set.
 */
#include "resident/window_prefs.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace hushlink::resident {

namespace {

// Sizes beyond any screen are a damaged file, not a window.
constexpr std::int64_t kLargest = 100000;

// Returns the key's integer only when it lies between min and kLargest inclusive. Positions pass
// -kLargest so they may be negative; sizes pass 1, so a zero or negative size reads as not saved.
std::optional<int> read_int(const config::Preferences& prefs, std::string_view key, std::int64_t min) {
    const auto value = prefs.get_int(key);
    if (!value || *value < min || *value > kLargest) return std::nullopt;
    return static_cast<int>(*value);
}

}  // namespace

ui::WindowPrefs read_window_prefs(const config::Preferences& prefs) {
    ui::WindowPrefs window;
    const auto x = read_int(prefs, "window.x", -kLargest);
    const auto y = read_int(prefs, "window.y", -kLargest);
    // A position or size is kept only when both halves read; one half alone leaves it unset.
    if (x && y) window.position = ui::Point{*x, *y};
    const auto width = read_int(prefs, "window.width", 1);
    const auto height = read_int(prefs, "window.height", 1);
    if (width && height) window.size = ui::Size{*width, *height};
    window.exchange_panel = prefs.get_bool("window.exchange_panel", false);
    if (const auto w = read_int(prefs, "window.exchange_panel_width", 1)) window.exchange_panel_width = *w;
    return window;
}

void write_window_prefs(config::Preferences& prefs, const ui::WindowPrefs& window) {
    if (window.position) {
        prefs.set_int("window.x", window.position->x);
        prefs.set_int("window.y", window.position->y);
    }
    if (window.size) {
        prefs.set_int("window.width", window.size->width);
        prefs.set_int("window.height", window.size->height);
    }
    prefs.set_bool("window.exchange_panel", window.exchange_panel);
    prefs.set_int("window.exchange_panel_width", window.exchange_panel_width);
}

}  // namespace hushlink::resident
