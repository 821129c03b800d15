#pragma once
// Which frames each settings command produces, or a refusal.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/catalogue.hpp"
#include "protocol/equalizer.hpp"
#include "protocol/state.hpp"
#include "protocol/command.hpp"

namespace hushlink::protocol {

// Why a command gives no frame.
enum class Refusal : std::uint8_t {
    NotASetting,       // Connect, Disconnect, Refresh, Shutdown
    NoState,           // needs the device's state, which has not come yet
    ReadOnlyModel,     // the model's settings are not supported (support level Partial or Catalog)
    SpeakerOnly,       // a speaker's setting sent to earbuds
    NotForThisSpeaker, // a setting this speaker does not take
    UnknownPreset,     // no preset with this id (or index)
    NoNoiseBlock,      // the state has no noise-control block
    NoButtonSlot,      // the state has no button slot of this side and press
    NotOnModel,        // the model has no such setting (its description lacks it)
};

// The reason alone: "неизвестный пресет", "у модели нет шумоподавления", …
std::string_view refusal_text(Refusal refusal);
// The reason as the user reads it: where the model lacks the setting, the
// model and the setting by name ("у A20i нет игрового режима"); otherwise
// refusal_text(refusal).
std::string refusal_text(Refusal refusal, const Command& command, Model model);

using Encoded = std::expected<std::vector<OutFrame>, Refusal>;

// The mode after `current` in the device's button cycle (the state's
// ambient_cycle: bit 0 noise cancelling, bit 1 transparency, bit 2 normal):
// the first mode of the cycle that follows `current` in the order noise
// cancelling → transparency → normal → noise cancelling. So a mode outside
// the cycle goes to the cycle's next member, as the button would take it.
// Without a cycle, or with one of fewer than two modes (the button then
// switches nothing), all three modes take turns.
Ambient next_ambient(Ambient current, std::optional<std::uint8_t> cycle);

// The frames of a settings command, or why it is refused. `entry` is the
// catalogue entry of the state's model: its description (capabilities.hpp)
// decides what the model takes; the state supplies what a setting keeps
// (the rest of the noise block, the other nibble of a button).
Encoded encode_settings(const Command& command, const DeviceState* state, const ModelInfo& entry);

// A setting as it lands in the device's state: NextAmbient becomes the
// SetAmbient it steps to from `state`; every other command is itself.
Command resolved_setting(const Command& command, const DeviceState& state);

// Writes into `state` what an accepted setting changes, as the device's next
// report will show it, so that a setting encoded after it (the noise block,
// a button's other nibble) keeps it. ResetButtons and Raw change nothing
// here: what they do is the device's to say.
void carry_setting(DeviceState& state, const Command& command);

}  // namespace hushlink::protocol
