#include "session/alerts.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/text.hpp"

namespace hushlink::session {

std::string battery_name(protocol::BatteryPart part, protocol::Model model) {
    switch (part) {
        case protocol::BatteryPart::Left: return "Левый наушник";
        case protocol::BatteryPart::Right: return "Правый наушник";
        case protocol::BatteryPart::Main:
            switch (protocol::info(model).family) {
                case protocol::Family::Speaker: return "Колонка";
                case protocol::Family::Headphones: return "Наушники";
                case protocol::Family::Earbuds:
                case protocol::Family::Sleep:
                case protocol::Family::Work:
                case protocol::Family::Other: return "Батарея";
            }
    }
    return "Батарея";
}

std::vector<Alert> AlertRules::on_change(const Session& session, Change change) {
    switch (change) {
        case Change::State:
            // The link reads the first state before it counts as connected:
            // that state is judged once the connection (and so the device's
            // address) is known.
            if (!std::holds_alternative<status::Connected>(session.status())) return {};
            return on_state(session);
        case Change::Status: {
            const bool was_connected = std::holds_alternative<status::Connected>(last_status_);
            std::vector<Alert> out;
            if (auto alert = on_status(session)) out.push_back(std::move(*alert));
            if (!was_connected && std::holds_alternative<status::Connected>(session.status())) {
                for (Alert& alert : on_state(session)) out.push_back(std::move(alert));
            }
            return out;
        }
        case Change::Devices:
        case Change::Target: return {};
    }
    return {};
}

namespace {

// How a battery is named after the first one of a message: its side alone
// where the noun is the same ("Левый наушник — 0%, правый — 20%").
std::string later_name(protocol::BatteryPart part, protocol::Model model) {
    switch (part) {
        case protocol::BatteryPart::Left: return "левый";
        case protocol::BatteryPart::Right: return "правый";
        case protocol::BatteryPart::Main: break;
    }
    return text::to_lower_unicode(battery_name(part, model));
}

}  // namespace

std::vector<Alert> AlertRules::on_state(const Session& session) {
    const auto& state = session.state();
    if (!state) return {};
    bool crossed_any = false;
    const auto all = protocol::batteries(*state);
    for (std::size_t b = 0; b < all.size() && b < armed_.size(); ++b) {
        const protocol::Battery& battery = all[b];
        auto& armed = armed_[b];
        if (battery.charging) {
            if (!was_charging_[b]) armed.fill(true);
            was_charging_[b] = true;
            continue;
        }
        was_charging_[b] = false;
        if (!battery.level) continue;
        const std::uint8_t level = *battery.level;
        // Re-arm what the level has climbed well above.
        for (std::size_t t = 0; t < kLowBatteryThresholds.size(); ++t) {
            if (level >= kLowBatteryThresholds[t] + kRearmMargin) armed[t] = true;
        }
        // The lowest armed threshold the level is at or under: one alert for it,
        // and every threshold above it is spent too.
        std::optional<std::size_t> crossed;
        for (std::size_t t = 0; t < kLowBatteryThresholds.size(); ++t) {
            if (armed[t] && level <= kLowBatteryThresholds[t]) crossed = t;
        }
        if (!crossed) continue;
        for (std::size_t t = 0; t <= *crossed; ++t) armed[t] = false;
        crossed_any = true;
    }
    if (!crossed_any) return {};
    // The device's one notification replaces the last one: it names every
    // battery that is low now, not only those that crossed in this report,
    // and is as urgent as the lowest of them.
    std::vector<std::string> lows;
    bool critical = false;
    for (const protocol::Battery& battery : all) {
        if (battery.charging || !battery.level || *battery.level > kLowBatteryThresholds.front()) continue;
        critical = critical || *battery.level <= kLowBatteryThresholds.back();
        lows.push_back(fmt::format("{} — {}%",
                                   lows.empty() ? battery_name(battery.part, state->model)
                                                : later_name(battery.part, state->model),
                                   *battery.level));
    }
    return {Alert{
        .kind = AlertKind::LowBattery,
        .device = session.address(),
        .summary = fmt::format("{}: низкий заряд", protocol::short_name(state->model)),
        .body = fmt::format("{}. Поставьте на зарядку.", fmt::join(lows, ", ")),
        .critical = critical,
    }};
}

std::optional<Alert> AlertRules::on_status(const Session& session) {
    const ConnectionStatus previous = std::exchange(last_status_, session.status());
    const bool was_connected = std::holds_alternative<status::Connected>(previous);

    if (const auto* connected = std::get_if<status::Connected>(&session.status())) {
        const bool new_device = session.address() != connected_address_;
        connected_address_ = session.address();
        connected_model_ = connected->model;
        if (new_device) {
            armed_ = {{{true, true}, {true, true}}};
            was_charging_ = {};
        }
        if (lost_ && *lost_ == session.address()) {
            lost_.reset();
            return Alert{
                .kind = AlertKind::ConnectedAgain,
                .device = session.address(),
                .summary = fmt::format("{}: снова подключено", protocol::short_name(connected->model)),
                .body = fmt::format("Соединение восстановлено (канал {}).", connected->channel),
            };
        }
        lost_.reset();
        return std::nullopt;
    }
    if (const auto* failed = std::get_if<status::Failed>(&session.status()); failed && was_connected) {
        // Only the link's own failure ends in Failed: a disconnect the user
        // asked for ends in Idle.
        lost_ = connected_address_;
        return Alert{
            .kind = AlertKind::ConnectionLost,
            .device = connected_address_,
            .summary = fmt::format("{}: соединение потеряно", protocol::short_name(*connected_model_)),
            .body = failed->error,
            .critical = false,
        };
    }
    if (std::holds_alternative<status::Idle>(session.status())) lost_.reset();
    return std::nullopt;
}

}  // namespace hushlink::session
