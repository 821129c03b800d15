/*
 * Checks the bus calls of the device interface and of ActivateAction before they become requests
 * to the window. Each check returns either what should be queued or a BusRefusal that carries a
 * D-Bus error name and a message. Apply's checks run in a fixed order: parse, connection, whether
 * the device takes each command, and last the backlog. That order means only settings that pass
 * every other check are admitted. check_action sends "noise-mode" and "preset" through the same
 * check_apply, so an action and an Apply refuse alike. Curve requests are checked against the
 * caller's copy of the saved list.
 */
#include "desktop/device_rules.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/text.hpp"
#include "protocol/settings.hpp"
#include "transport/mac.hpp"
#include "transport/settings_queue.hpp"

namespace hushlink::desktop {

namespace {

// The worker's words for a request while no device is connected.
constexpr const char* kNotConnectedText = "нет подключения: сначала подключитесь кликом по строке в списке устройств";
// check_action's argument errors use this generic D-Bus name, while the Device1 checks use
// kInvalidArgsError.
constexpr std::string_view kBusInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* kBusyText = "наушники ещё не приняли прежние настройки — повторите позже";

}  // namespace

// Only validates: the address is not canonicalised, and the request keeps the caller's string. The
// caller picks the error name, so Device1 and ActivateAction refuse under different names.
std::optional<BusRefusal> check_address(std::string_view address, std::string_view error_name) {
    if (auto mac = transport::parse_mac(address); !mac) {
        return BusRefusal{std::string(error_name), mac.error().full_text()};
    }
    return std::nullopt;
}

std::expected<std::vector<Command>, BusRefusal> check_apply(const std::map<std::string, std::string>& settings,
                                                            const SettingsParser& parse,
                                                            const std::optional<protocol::DeviceState>& state,
                                                            transport::SettingsBacklog* backlog,
                                                            std::span<const config::SavedCurve> curves) {
    // Parsing comes first, so malformed settings get InvalidArgs even while no device is
    // connected.
    auto commands = parse(settings, curves);
    if (!commands) return std::unexpected(BusRefusal{std::string(kInvalidArgsError), commands.error().full_text()});
    if (!state) return std::unexpected(BusRefusal{std::string(kNotConnectedError), kNotConnectedText});
    const protocol::ModelInfo& entry = protocol::info(state->model);
    for (const Command& command : *commands) {
        // encode_settings runs only as a test and its frames are dropped. One refused command
        // refuses the whole call, and nothing from it is admitted.
        if (auto frames = protocol::encode_settings(command, &*state, entry); !frames) {
            return std::unexpected(BusRefusal{std::string(kRefusedError),
                                              fmt::format("настройка {} отклонена: {}", debug_text(command),
                                                          protocol::refusal_text(frames.error(), command,
                                                                                 state->model))});
        }
    }
    // Admission is the last step, so a call refused for any other reason never reaches the
    // backlog. A null backlog skips this step.
    if (backlog != nullptr && !backlog->admit(*commands)) {
        return std::unexpected(BusRefusal{std::string(kBusyError), kBusyText});
    }
    return std::move(*commands);
}

std::expected<AppRequest, BusRefusal> check_save_curve(std::string_view name,
                                                       const std::optional<protocol::DeviceState>& state,
                                                       std::span<const config::SavedCurve> curves) {
    // From here on the checked name from curve_name is used, not the caller's raw string.
    auto checked = config::curve_name(name);
    if (!checked) return std::unexpected(BusRefusal{std::string(kInvalidArgsError), checked.error().full_text()});
    if (!state) return std::unexpected(BusRefusal{std::string(kNotConnectedError), kNotConnectedText});
    // Only the success of device_curve_named matters here: its error becomes a Refused reply.
    if (auto curve = config::device_curve_named(*state, *checked); !curve) {
        return std::unexpected(BusRefusal{std::string(kRefusedError), curve.error().full_text()});
    }
    // The book's own rule, on a copy of what it lists.
    const bool known = std::ranges::any_of(curves, [&](const config::SavedCurve& c) { return c.name == *checked; });
    if (!known && curves.size() >= config::kMaxCurves) {
        return std::unexpected(BusRefusal{std::string(kRefusedError), config::no_room_for_curve().full_text()});
    }
    return AppRequest{AppRequest::Kind::SaveCurve, {}, {}, std::move(*checked)};
}

std::expected<AppRequest, BusRefusal> check_delete_curve(std::string_view name,
                                                         std::span<const config::SavedCurve> curves) {
    // The request carries curve->name as find_curve returned it, not the caller's spelling.
    auto curve = config::find_curve(curves, name);
    if (!curve) return std::unexpected(BusRefusal{std::string(kInvalidArgsError), curve.error().full_text()});
    return AppRequest{AppRequest::Kind::DeleteCurve, {}, {}, curve->name};
}

std::expected<AppRequest, BusRefusal> check_action(std::string_view action,
                                                   const std::optional<std::vector<std::string>>& parameter,
                                                   const SettingsParser& parse,
                                                   const std::optional<protocol::DeviceState>& state,
                                                   transport::SettingsBacklog* backlog) {
    auto invalid = [](std::string message) {
        return std::unexpected(BusRefusal{std::string(kBusInvalidArgs), std::move(message)});
    };
    // An absent parameter and an empty one differ: connect and the setting actions need exactly
    // one string.
    const bool one_string = parameter && parameter->size() == 1;
    if (action == "connect") {
        if (!one_string) return invalid("connect takes one string: the device's address");
        if (auto refusal = check_address(parameter->front(), kBusInvalidArgs)) return std::unexpected(*refusal);
        return AppRequest{AppRequest::Kind::Connect, parameter->front(), {}};
    }
    if (action == "disconnect") {
        // Disconnect needs a parameter that is present and empty, so an absent one is refused as
        // well.
        if (!parameter || !parameter->empty()) return invalid("disconnect takes no parameter");
        return AppRequest{AppRequest::Kind::Disconnect, {}, {}};
    }
    // The actions that are one setting of Apply.
    struct AsSetting {
        std::string_view action;
        std::string_view setting;
        std::string_view takes;
    };
    // Each entry turns an action into one Apply setting. For example, ActivateAction("preset",
    // ["x"]) is checked as check_apply({{"preset","x"}}) and queued as an Apply request.
    constexpr AsSetting kSettings[] = {
        {"noise-mode", "anc", "noise, transparency, normal or next"},
        {"preset", "preset", "the preset's id"},
    };
    for (const AsSetting& as : kSettings) {
        if (action != as.action) continue;
        if (!one_string) return invalid(fmt::format("{} takes one string: {}", as.action, as.takes));
        // No curves are passed here, so the declaration's default for that argument reaches the
        // parser.
        auto commands = check_apply({{std::string(as.setting), parameter->front()}}, parse, state, backlog);
        if (!commands) return std::unexpected(commands.error());
        return AppRequest{AppRequest::Kind::Apply, {}, std::move(*commands)};
    }
    // The unknown name is shortened with text::excerpt before it goes into the reply.
    return invalid(fmt::format("no action named {}", text::excerpt(action)));
}

}  // namespace hushlink::desktop
