#pragma once
// Which frames each settings command produces, or a refusal.

#include <cstdint>
#include <expected>
#include <optional>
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
};

// The reason as the terminal names it: "неизвестный пресет", "у модели нет шумоподавления", …
std::string_view refusal_text(Refusal refusal);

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
// catalogue entry of the state's model.
Encoded encode_settings(const Command& command, const DeviceState* state, const ModelInfo& entry);

}  // namespace hushlink::protocol
