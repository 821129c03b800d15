#pragma once
// Which frames each settings command produces, or a refusal.

#include <optional>
#include <vector>

#include "protocol/catalogue.hpp"
#include "protocol/equalizer.hpp"
#include "protocol/state.hpp"
#include "protocol/command.hpp"

namespace hushlink::protocol {

// nullopt = refused. `entry` is the catalogue entry of the state's model.
std::optional<std::vector<OutFrame>> encode_settings(const Command& command, const DeviceState* state,
                                                     const ModelInfo& entry);

}  // namespace hushlink::protocol
