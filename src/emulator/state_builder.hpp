#pragma once
// The device side of the state packet: builds the payload of a 01 01 frame
// from a DeviceState, the inverse of protocol::parse_state. Used by the
// emulated device.
//
// Round trip: for a state that the layout can carry (batteries on the
// layout's step, texts within their field widths, only the fields the layout
// has), parse_state(state.model, build_state_payload(state)) gives the state
// back with `raw` set to the payload.

#include "protocol/state.hpp"

namespace hushlink::emulator {

// Layout chosen by state.model as the parser chooses it. A Catalog model (no
// known layout) gets 91 zero bytes.
protocol::Bytes build_state_payload(const protocol::DeviceState& state);

// A realistic state for the model, with `raw` already set to its payload. The
// serial begins with the model's id digits, so the model is recognised from
// the packet where the layout has a serial field.
protocol::DeviceState sample_state(protocol::Model model);

}  // namespace hushlink::emulator
