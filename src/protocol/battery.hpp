#pragma once
// The batteries a device reports, as its state packet carries them: two
// earbuds (left, right) or one battery (a speaker, a headset, earbuds whose
// layout carries a single level).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/state.hpp"

namespace hushlink::protocol {

enum class BatteryPart : std::uint8_t { Left, Right, Main };

struct Battery {
    BatteryPart part = BatteryPart::Main;
    std::optional<std::uint8_t> level;  // percent; none when the packet did not say
    bool charging = false;
    friend bool operator==(const Battery&, const Battery&) = default;
};

// Whether the model's state packet carries two batteries (earbuds) or one.
bool has_two_batteries(Model model);

// Every battery of the model, in the order left, right (or the one battery),
// known levels and unknown ones alike.
std::vector<Battery> batteries(const DeviceState& state);

// The lowest known level of them; none when no level is known.
std::optional<std::uint8_t> lowest_level(const DeviceState& state);

// True when any battery charges.
bool any_charging(const DeviceState& state);

// "Л", "П" and "" for the one battery: the labels the window and the tray use.
std::string_view short_label(BatteryPart part);

}  // namespace hushlink::protocol
