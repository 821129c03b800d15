// The "Режимы" section (on/off switches and the automatic power-off) and the
// "Кнопки" section (an action for every touch gesture).
//
// Both read every value from the window's state copy each frame and write a
// change into it at once, so the panel shows it before the device confirms it.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "protocol/capabilities.hpp"
#include "ui/panel_util.hpp"
#include "ui/panels.hpp"
#include "ui/scale.hpp"
#include "ui/widgets.hpp"

namespace hushlink::ui {

namespace {

constexpr float kPowerOffComboWidth = 120.0f;  // points
constexpr float kActionComboWidth = 240.0f;    // points
const ImVec2 kButtonGridSpacing{14.0f, 6.0f};  // points
constexpr std::uint8_t kPowerOffChoices = 4;

// The actions a gesture can take, in the order offered ("Выключено" follows);
// the model's description says which of them its buttons take.
constexpr std::array<std::uint8_t, 7> kActions = {
    0,  // Громкость +
    1,  // Громкость −
    2,  // Предыдущий трек
    3,  // Следующий трек
    4,  // Режим шумоподавления
    5,  // Голосовой помощник
    6,  // Пауза / воспроизведение
};

// A checkbox over one state flag; a toggle writes the flag and sends it.
template <typename C>
void flag_checkbox(PanelContext& ctx, const char* label, bool& flag) {
    bool on = flag;
    if (ui::checkbox(label, &on)) {
        flag = on;
        ctx.send(C{on});
    }
}

void auto_power_off_row(PanelContext& ctx, protocol::AutoPowerOff& setting) {
    bool enabled = setting.enabled;
    if (ui::checkbox("Автоотключение через", &enabled)) {
        setting.enabled = enabled;
        ctx.send(cmd::SetAutoPowerOff{enabled, setting.index});
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(pt(kPowerOffComboWidth));
    // An index the device should not report shows as the longest choice.
    const std::string closed(protocol::auto_power_off_label(std::min(setting.index, std::uint8_t{3})));
    if (!panel::begin_combo("##auto_power_off", closed.c_str())) return;
    for (std::uint8_t i = 0; i < kPowerOffChoices; ++i) {
        const std::string name(protocol::auto_power_off_label(i));
        if (ui::selectable(name.c_str(), i == setting.index) && i != setting.index) {
            setting.index = i;
            ctx.send(cmd::SetAutoPowerOff{setting.enabled, i});
        }
    }
    ImGui::EndCombo();
}

// The combo box of one gesture; returns the chosen action when it differs.
std::optional<std::uint8_t> action_combo(const protocol::ButtonSlot& slot, protocol::Model model) {
    const std::string id = fmt::format("##btn_{}_{}", variant_name(slot.side), variant_name(slot.press));
    const std::string closed = protocol::action_text(slot.action);
    ImGui::SetNextItemWidth(pt(kActionComboWidth));
    if (!panel::begin_combo(id.c_str(), closed.c_str(), ImGuiComboFlags_HeightLarge)) return std::nullopt;

    std::optional<std::uint8_t> chosen;
    auto entry = [&](std::uint8_t code) {
        const std::string name = protocol::action_text(code);
        if (ui::selectable(name.c_str(), code == slot.action) && code != slot.action) chosen = code;
    };
    const protocol::Capabilities caps = protocol::capabilities(model);
    for (std::uint8_t code : kActions) {
        if (caps.has_action(code)) entry(code);
    }
    entry(protocol::kActionOff);
    ImGui::EndCombo();
    return chosen;
}

}  // namespace

// A switch shows where the model has the mode and, for the optional ones,
// where the packet reported it.
void modes_section(PanelContext& ctx) {
    protocol::DeviceState& s = ctx.state;
    const protocol::Capabilities caps = protocol::capabilities(s.model);
    ImGui::PushID("modes");
    if (caps.gaming) flag_checkbox<cmd::SetGaming>(ctx, "Игровой режим (низкая задержка)", s.gaming);
    if (caps.touch_tone) flag_checkbox<cmd::SetTouchTone>(ctx, "Звуковой отклик", s.touch_tone);
    if (caps.surround && s.surround) flag_checkbox<cmd::SetSurround>(ctx, "Объёмный звук (surround)", *s.surround);
    if (caps.auto_power_off && s.auto_power_off) auto_power_off_row(ctx, *s.auto_power_off);
    if (caps.low_battery_prompt && s.low_battery_prompt) {
        flag_checkbox<cmd::SetLowBatteryPrompt>(ctx, "Напоминание о низком заряде", *s.low_battery_prompt);
    }
    if (caps.dual_connections && s.dual_connections) {
        flag_checkbox<cmd::SetDualConnections>(ctx, "Одновременное подключение двух устройств",
                                               *s.dual_connections);
    }
    ImGui::PopID();
}

void buttons_section(PanelContext& ctx) {
    protocol::DeviceState& s = ctx.state;
    ImGui::PushID("buttons");
    // Only where a choice goes to the device.
    if (protocol::capabilities(s.model).writable) {
        panel::small_text(ctx.small_font, "Назначение применяется сразу; «Выключено» отключает жест.");
    }
    if (panel::begin_grid("buttons", kButtonGridSpacing, false)) {
        for (std::size_t i = 0; i < s.buttons.size(); ++i) {
            const protocol::ButtonSlot slot = s.buttons[i];
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            panel::row_label(protocol::slot_label(slot));
            ImGui::TableNextColumn();
            const std::optional<std::uint8_t> action = action_combo(slot, s.model);
            if (!action) continue;
            for (protocol::ButtonSlot& other : s.buttons) {
                if (other.side == slot.side && other.press == slot.press) other.action = *action;
            }
            ctx.send(cmd::SetButton{slot.side, slot.press, *action, *action != protocol::kActionOff});
        }
        panel::end_grid();
    }
    ImGui::PopID();
}

}  // namespace hushlink::ui
