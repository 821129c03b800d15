#pragma once
// The device state as JSON, for scripts and status bars (--json, --waybar)
// and for the window's State property on the session bus.
//
// Keys are English snake_case; values are what the device reported (levels
// in percent, equalizer bands in dB with one decimal, booleans for switches).
// A key is absent when the model's layout does not carry the field or the
// packet did not say; never null, never a default the device did not send.
// README.md ("JSON output") and hushlink(1) document every key.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "protocol/state.hpp"

namespace hushlink::state_json {

// Keys keep the order they were written in, so a reader sees the model first.
using Json = nlohmann::ordered_json;

// The connection the state came over; both parts optional.
struct LinkInfo {
    std::optional<std::string> address;  // canonical or as typed
    std::optional<std::uint8_t> channel;
};

Json state_to_json(const protocol::DeviceState& state, const LinkInfo& link = {});

// The inverse for every field the state printout shows: print_state of the
// result prints what print_state of the original printed (without the raw
// packet, which the JSON does not carry). Fails on an object that is not of
// this shape (an unknown model id, a key of the wrong type).
Result<protocol::DeviceState> state_from_json(const Json& object);

// One compact line, no line feed.
std::string json_line(const Json& object);

// The object of waybar's custom module (return-type json): "text" with the
// lowest battery level, "tooltip" with the model and every battery, "class"
// ("charging", "low" at 20 % or less, absent otherwise) and "percentage".
// "alt" repeats the class: waybar picks an entry of "format-icons" by it.
Json waybar_json(const protocol::DeviceState& state);
// The same object when no device is connected: empty text, class and alt
// "disconnected".
Json waybar_disconnected();

// The battery level at or under which waybar's class is "low".
inline constexpr std::uint8_t kLowBattery = 20;

}  // namespace hushlink::state_json
