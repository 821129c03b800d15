#pragma once
// What the I/O worker reports: connection steps, each new device state, the
// end of a link, the commands it refused and its packet log.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "protocol/catalogue.hpp"
#include "protocol/command.hpp"
#include "protocol/settings.hpp"
#include "protocol/state.hpp"

namespace hushlink {

namespace ev {
struct Connecting { std::string mac; };
struct Connected { protocol::Model model; std::string mac; std::uint8_t channel; };
struct State { protocol::DeviceState state; };
// `channel_busy`: the opening failed because the device's control channel
// was refused or busy (another program holds it).
struct Closed { std::optional<std::string> error; bool channel_busy = false; };
struct Log { std::string line; };
// A command the worker dropped without sending anything, beside its two log lines.
struct Refused { Command command; protocol::Refusal reason; };
}  // namespace ev

using WorkerEvent = std::variant<ev::Connecting, ev::Connected, ev::State, ev::Closed, ev::Log, ev::Refused>;

}  // namespace hushlink
