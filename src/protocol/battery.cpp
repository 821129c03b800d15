#include "protocol/battery.hpp"

#include <algorithm>

namespace hushlink::protocol {

bool has_two_batteries(Model model) {
    const ModelInfo& entry = info(model);
    if (entry.family == Family::Speaker) return false;
    if (model.kind == Model::Kind::Generic) {
        switch (entry.protocol.layout.battery) {
            case BatteryKind::DualWithCharging:
            case BatteryKind::DualLevel: return true;
            case BatteryKind::Single:
            case BatteryKind::SingleLevel: return false;
        }
    }
    return true;
}

std::vector<Battery> batteries(const DeviceState& state) {
    if (!has_two_batteries(state.model)) return {Battery{BatteryPart::Main, state.battery1, state.charging1}};
    return {Battery{BatteryPart::Left, state.battery1, state.charging1},
            Battery{BatteryPart::Right, state.battery2, state.charging2}};
}

std::optional<std::uint8_t> lowest_level(const DeviceState& state) {
    std::optional<std::uint8_t> lowest;
    for (const Battery& b : batteries(state)) {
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
