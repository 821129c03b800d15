#pragma once
// The program's own settings as the window's "Программа" section shows them:
// the switches of the tray menu's check entries, which the program reads and
// writes in one place for both views. The window only shows them and asks.

#include <cstdint>
#include <optional>
#include <string>

namespace hushlink::ui {

enum class ProgramSwitchId : std::uint8_t { Autostart, Reconnect, Notifications };

struct ProgramSwitch {
    ProgramSwitchId id = ProgramSwitchId::Notifications;
    std::string label;  // as the tray menu names it
    bool on = false;
    std::optional<std::string> unavailable;  // shown disabled, for this reason
    friend bool operator==(const ProgramSwitch&, const ProgramSwitch&) = default;
};

}  // namespace hushlink::ui
