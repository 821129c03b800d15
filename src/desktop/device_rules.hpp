#pragma once
// What the window's bus methods accept, apart from the bus: each rule gives
// the commands or the error (its D-Bus name and text) the caller gets back.

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/application.hpp"

namespace hushlink::transport {
class SettingsBacklog;
}

namespace hushlink::desktop {

struct BusRefusal {
    std::string name;     // the D-Bus error name
    std::string message;  // its text, quoting outside input short
    friend bool operator==(const BusRefusal&, const BusRefusal&) = default;
};

// An address for Device1.Connect and ActivateAction("connect"): refused with
// `error_name` and the address parser's text when it is not one.
std::optional<BusRefusal> check_address(std::string_view address, std::string_view error_name);

// Apply's settings: read as the terminal mode reads its options
// (InvalidArgs), checked against the device's state as the worker checks
// them (NotConnected without a device, Refused for a setting it would not
// take), then given room in `backlog` (Busy beyond it; none: no bound).
std::expected<std::vector<Command>, BusRefusal> check_apply(const std::map<std::string, std::string>& settings,
                                                            const SettingsParser& parse,
                                                            const std::optional<protocol::DeviceState>& state,
                                                            transport::SettingsBacklog* backlog,
                                                            std::span<const config::SavedCurve> curves = {});

// SaveCurve: a name the curves file takes (InvalidArgs), a device connected
// (NotConnected) that is on a curve of its own, and room for a new name
// (Refused). The request carries the name trimmed.
std::expected<AppRequest, BusRefusal> check_save_curve(std::string_view name,
                                                       const std::optional<protocol::DeviceState>& state,
                                                       std::span<const config::SavedCurve> curves);
// DeleteCurve: a curve of that name (InvalidArgs).
std::expected<AppRequest, BusRefusal> check_delete_curve(std::string_view name,
                                                         std::span<const config::SavedCurve> curves);

// org.freedesktop.Application's ActivateAction, its parameter read as
// strings (none: a parameter that is not a string). "connect" takes one
// address; "noise-mode" one mode word ("noise", "transparency", "normal",
// "next") and "preset" one preset id, each checked as Apply checks the
// setting "anc" or "preset" (the same errors); "disconnect" takes nothing.
// Another action, or a parameter of another shape, is refused with
// org.freedesktop.DBus.Error.InvalidArgs.
std::expected<AppRequest, BusRefusal> check_action(std::string_view action,
                                                   const std::optional<std::vector<std::string>>& parameter,
                                                   const SettingsParser& parse,
                                                   const std::optional<protocol::DeviceState>& state,
                                                   transport::SettingsBacklog* backlog);

}  // namespace hushlink::desktop
