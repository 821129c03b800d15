#pragma once
// The window's own sections (the settings panels are in panels.hpp).

#include <cstdint>
#include <optional>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/capabilities.hpp"
#include "protocol/state.hpp"
#include "session/session.hpp"
#include "ui/app.hpp"
#include "ui/draw.hpp"
#include "ui/shell.hpp"

namespace hushlink::ui {

// "Поиск устройств": scan button, the four-column device table, "×" buttons.
void device_list_section(const Ui& ui, GuiApp& app);
// The narrowest the device table can be with every text whole (ImGui units).
float device_table_min_width(const Ui& ui);
// The selected device row: a fill under its texts and an outline around it.
struct RowColours {
    ImU32 fill = 0;
    ImU32 outline = 0;
};
RowColours selected_row_colours();

// "Устройство": model name and the device_info grid, with a plot of the
// battery levels since the connection began (its place kept while empty).
void device_info_section(const Ui& ui, const protocol::DeviceState& state,
                         const std::vector<session::BatteryPoint>& history);
// "за 1 ч 20 мин": the span the battery plot covers.
std::string elapsed_text(std::chrono::seconds span);
// What the window says once, above the settings sections, of the model's settings.
enum class SettingsLine : std::uint8_t {
    None,           // the model takes its settings: nothing (its note goes with the service facts)
    ReadOnly,       // it takes none: "{}: {}. Настройки отключены." and the model's note
    EqualizerOnly,  // it takes only its equalizer: the green line, which says what the note would
};
SettingsLine settings_line(const protocol::Capabilities& caps);

// "Служебное": refresh, the button reset where the model has buttons, and the
// state-packet facts; the model's note when `with_note` (not said above).
void service_section(const Ui& ui, GuiApp& app, const protocol::DeviceState& state, bool with_note);
// "Программа": the program's switches (as in the tray menu) and "Выход".
void program_section(const Ui& ui, GuiApp& app, WindowShell& shell);
// The right side panel "Протокол обмена".
void exchange_panel(const Ui& ui, GuiApp& app, WindowShell& shell);
// One battery: label, a 110-point bar with "{}%" or "—", then "заряжается".
void battery_row(const Ui& ui, std::string_view label, std::optional<std::uint8_t> percent, bool charging);
// The fill of a battery bar at `percent`: green, amber at 20 % and below, red
// at 10 % and below, as the tray icon (its colours at half brightness).
ImU32 battery_fill_colour(std::uint8_t percent);
// The width battery_row() takes.
float battery_row_width(std::string_view label, std::optional<std::uint8_t> percent, bool charging);


// Width of a button with this label in the current font.
float button_width(std::string_view label);

}  // namespace hushlink::ui
