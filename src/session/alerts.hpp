#pragma once
// When the desktop should be told something: a battery running low, a
// connection lost that nobody asked to end, and the same device connected
// again. The rules are kept here, apart from how the message is shown
// (desktop notifications over D-Bus, in the window's start-up).
//
// Low battery: a battery (a bud, the speaker, the headset) that falls to 20 %
// raises an alert, and again at 10 %, once per crossing. A threshold is armed
// again only once the level is 5 points above it, or when that battery starts
// charging; nothing is raised while it charges. A first report already below
// a threshold counts as a crossing (of the lowest one it is under). An alert,
// whichever battery crossed, names every battery that is low at the moment
// (at 20 % or below and not charging: "Левый наушник — 0%, правый — 20%. …"),
// critical when one of them is at 10 % or below: it replaces the device's
// last notification, so it must not hide an earlier, more urgent one. Only a
// connected device's reports count: the first state, read before the
// connection is announced, is judged when it is.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/battery.hpp"
#include "session/session.hpp"

namespace hushlink::session {

enum class AlertKind : std::uint8_t { LowBattery, ConnectionLost, ConnectedAgain, ChannelBusy };

struct Alert {
    AlertKind kind = AlertKind::LowBattery;
    std::string device;   // the device's address: one message per device, replaced in place
    std::string summary;  // names the model
    std::string body;
    bool critical = false;
    friend bool operator==(const Alert&, const Alert&) = default;
};

inline constexpr std::array<std::uint8_t, 2> kLowBatteryThresholds = {20, 10};
inline constexpr std::uint8_t kRearmMargin = 5;

class AlertRules {
public:
    // Feed every change of the session, after it was applied (a session
    // observer); returns what to show, usually nothing.
    std::vector<Alert> on_change(const Session& session, Change change);

private:
    std::vector<Alert> on_state(const Session& session);
    std::optional<Alert> on_status(const Session& session);

    // Per battery (protocol::batteries order), per threshold: may it raise an alert?
    std::array<std::array<bool, kLowBatteryThresholds.size()>, 2> armed_{{{true, true}, {true, true}}};
    std::array<bool, 2> was_charging_{};
    ConnectionStatus last_status_ = status::Idle{};
    std::string connected_address_;
    std::optional<protocol::Model> connected_model_;
    // The address whose connection was lost unexpectedly, until it is back.
    std::optional<std::string> lost_;
};

// "Левый наушник", "Правый наушник", "Колонка", "Наушники", "Батарея".
std::string battery_name(protocol::BatteryPart part, protocol::Model model);

}  // namespace hushlink::session
