/*
 * Presents a DeviceState's two battery slots as a list of parts: a single Main entry, or Left and
 * Right when the model's capabilities report two batteries. From that list it derives the lowest
 * known level and whether any part is charging, and it gives each part a short label.
 */
#include "protocol/battery.hpp"

#include <algorithm>

#include "protocol/capabilities.hpp"

namespace hushlink::protocol {

bool has_two_batteries(Model model) { return capabilities(model).batteries == 2; }

std::vector<Battery> batteries(const DeviceState& state) {
    if (!has_two_batteries(state.model)) return {Battery{BatteryPart::Main, state.battery1, state.charging1}};
    return {Battery{BatteryPart::Left, state.battery1, state.charging1},
            Battery{BatteryPart::Right, state.battery2, state.charging2}};
}

std::optional<std::uint8_t> lowest_level(const DeviceState& state) {
    std::optional<std::uint8_t> lowest;
    for (const Battery& b : batteries(state)) {
        // Parts with no level are skipped, so if no part has a level the result is empty.
        if (b.level && (!lowest || *b.level < *lowest)) lowest = b.level;
    }
    return lowest;
}

bool any_charging(const DeviceState& state) {
    const auto all = batteries(state);
    return std::any_of(all.begin(), all.end(), [](const Battery& b) { return b.charging; });
}

std::string_view short_label(BatteryPart part) {
    switch (part) {
        case BatteryPart::Left: return "Л";
        case BatteryPart::Right: return "П";
        case BatteryPart::Main: return "";
    }
    return "";
}

}  // namespace hushlink::protocol
