#pragma once
// The messages of messages.hpp as bytes: a JSON object per message,
// {"t": <index in its variant>, "v": <fields>}. Pure: no I/O.

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "window_channel/messages.hpp"

namespace hushlink::window_channel {

std::string encode(const ToWindow& message);
std::string encode(const ToResident& message);

// A message that is not one of the other side's is an error, never a crash.
Result<ToWindow> decode_to_window(std::string_view bytes);
Result<ToResident> decode_to_resident(std::string_view bytes);

}  // namespace hushlink::window_channel
