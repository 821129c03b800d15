#pragma once
// The window's own sections (the settings panels are in panels.hpp).

#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/state.hpp"
#include "ui/app.hpp"
#include "ui/draw.hpp"
#include "ui/shell.hpp"

namespace hushlink::ui {

// "Поиск устройств": scan button, the four-column device table, "×" buttons.
void device_list_section(const Ui& ui, GuiApp& app);

// "Устройство": model name and the device_info grid.
void device_info_section(const Ui& ui, const protocol::DeviceState& state);
// "Служебное": refresh, button reset and the state-packet facts.
void service_section(const Ui& ui, GuiApp& app, const protocol::DeviceState& state);
// The right side panel "Протокол обмена".
void exchange_panel(const Ui& ui, GuiApp& app, WindowShell& shell);
// One battery: label, a 110-point bar with "{}%" or "—", then "заряжается".
void battery_row(const Ui& ui, std::string_view label, std::optional<std::uint8_t> percent, bool charging);

// Width of a button with this label in the current font.
float button_width(std::string_view label);

}  // namespace hushlink::ui
