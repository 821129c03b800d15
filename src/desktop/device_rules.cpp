#include "desktop/device_rules.hpp"

#include <fmt/format.h>

#include "protocol/settings.hpp"
#include "transport/mac.hpp"
#include "transport/settings_queue.hpp"

namespace hushlink::desktop {

namespace {

// The worker's words for a request while no device is connected.
constexpr const char* kNotConnectedText = "нет подключения: сначала подключитесь кликом по строке в списке устройств";
constexpr const char* kBusyText = "наушники ещё не приняли прежние настройки — повторите позже";

}  // namespace

std::optional<BusRefusal> check_address(std::string_view address, std::string_view error_name) {
    if (auto mac = transport::parse_mac(address); !mac) {
        return BusRefusal{std::string(error_name), mac.error().full_text()};
    }
    return std::nullopt;
}

std::expected<std::vector<Command>, BusRefusal> check_apply(const std::map<std::string, std::string>& settings,
                                                            const SettingsParser& parse,
                                                            const std::optional<protocol::DeviceState>& state,
                                                            transport::SettingsBacklog* backlog) {
    auto commands = parse(settings);
    if (!commands) return std::unexpected(BusRefusal{std::string(kInvalidArgsError), commands.error().full_text()});
    if (!state) return std::unexpected(BusRefusal{std::string(kNotConnectedError), kNotConnectedText});
    const protocol::ModelInfo& entry = protocol::info(state->model);
    for (const Command& command : *commands) {
        if (auto frames = protocol::encode_settings(command, &*state, entry); !frames) {
            return std::unexpected(BusRefusal{std::string(kRefusedError),
                                              fmt::format("настройка {} отклонена: {}", debug_text(command),
                                                          protocol::refusal_text(frames.error()))});
        }
    }
    if (backlog != nullptr && !backlog->admit(*commands)) {
        return std::unexpected(BusRefusal{std::string(kBusyError), kBusyText});
    }
    return std::move(*commands);
}

}  // namespace hushlink::desktop
