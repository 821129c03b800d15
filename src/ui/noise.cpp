// The "Шумоподавление" section (models with noise control): ambient mode, how noise cancelling
// works (manual strength, adaptive strength and sensitivity, or a scene),
// wind-noise suppression and the modes the earbud button cycles through.
//
// Every change is sent at once and written into the window's state copy so it
// shows before the device confirms it. The three sliders run over copies kept
// by the window that incoming states leave alone while a slider is held.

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

constexpr float kComboWidth = 160.0f;   // points
constexpr float kSliderWidth = 200.0f;  // points

constexpr std::array kAmbientModes = {Ambient::NoiseCanceling, Ambient::Transparency, Ambient::Normal};
constexpr std::array kAncModes = {AncMode::Manual, AncMode::Adaptive, AncMode::MultiScene};
constexpr std::array kScenes = {Scene::Transport, Scene::Outdoor, Scene::Indoor, Scene::Custom};

struct CycleBox {
    std::uint8_t bit;
    const char* label;
};
constexpr std::array<CycleBox, 3> kCycleBoxes = {{
    {0x01, "шумоподавление"},
    {0x02, "прозрачность"},
    {0x04, "обычный"},
}};

constexpr const char* kStrengthLabel = "Сила шумоподавления";
constexpr const char* kSensitivityLabel = "Чувствительность";

// A labelled integer slider over one of the window's copies. Returns true when
// the value is to be sent: the drag has just ended, or the value changed
// without a drag (a click on the track, the keyboard).
bool value_slider(const char* label, std::uint8_t& value, int min, int max, bool& dragging) {
    // The sliders of the section line up after the longest of their labels.
    const float label_column = std::max(ImGui::CalcTextSize(kStrengthLabel).x,
                                        ImGui::CalcTextSize(kSensitivityLabel).x) +
                               ImGui::GetStyle().ItemSpacing.x;
    const float start = ImGui::GetCursorPosX();
    panel::row_label(label);
    ImGui::SameLine(start + label_column);
    ImGui::SetNextItemWidth(pt(kSliderWidth));
    int v = std::clamp<int>(value, min, max);
    const std::string id = fmt::format("##{}", label);
    const bool changed = ui::slider_int(id.c_str(), &v, min, max, "%d", ImGuiSliderFlags_AlwaysClamp);
    if (changed) value = static_cast<std::uint8_t>(v);
    panel::SliderEdit edit;
    edit.track(changed);
    dragging = edit.dragging;
    return edit.committed;
}

// A combo box over a short list of enumeration values; returns the chosen
// value when it differs from `current`.
template <typename E, std::size_t N>
std::optional<E> enum_combo(const char* id, E current, const std::array<E, N>& values) {
    ImGui::SetNextItemWidth(pt(kComboWidth));
    const std::string closed(display_text(current));
    if (!panel::begin_combo(id, closed.c_str())) return std::nullopt;
    std::optional<E> chosen;
    for (E v : values) {
        const std::string name(display_text(v));
        if (ui::selectable(name.c_str(), v == current) && v != current) chosen = v;
    }
    ImGui::EndCombo();
    return chosen;
}

void ambient_row(PanelContext& ctx, protocol::NoiseState& noise, const protocol::Capabilities& caps) {
    bool first = true;
    for (Ambient mode : kAmbientModes) {
        if (!caps.has_mode(mode)) continue;
        const std::string name(display_text(mode));
        if (!first) panel::wrap_same_line(panel::inline_selectable_width(name.c_str()));
        first = false;
        if (panel::inline_selectable(name.c_str(), noise.ambient == mode) && noise.ambient != mode) {
            noise.ambient = mode;
            ctx.send(cmd::SetAmbient{mode});
        }
    }
}

void adaptive_controls(PanelContext& ctx, protocol::NoiseState& noise) {
    NoiseSliders& sliders = ctx.noise;
    if (value_slider(kStrengthLabel, sliders.adaptive, 1, 5, sliders.adaptive_dragging)) {
        noise.adaptive = sliders.adaptive;
        ctx.send(cmd::SetAdaptiveAnc{sliders.adaptive});
    }
    if (sliders.sensitivity <= 10) {
        if (value_slider(kSensitivityLabel, sliders.sensitivity, 0, 10, sliders.sensitivity_dragging)) {
            noise.sensitivity = sliders.sensitivity;
            ctx.send(cmd::SetSensitivity{sliders.sensitivity});
        }
    } else {
        panel::row_label("Чувствительность:");
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        panel::text("не задана");
        ImGui::PopStyleColor();
        ImGui::SameLine();
        if (ui::button("задать")) {
            sliders.sensitivity = 5;
            noise.sensitivity = 5;
            ctx.send(cmd::SetSensitivity{5});
        }
    }
}

void noise_cancelling_controls(PanelContext& ctx, protocol::NoiseState& noise) {
    panel::row_label("Режим ANC:");
    ImGui::SameLine();
    if (auto mode = enum_combo("##anc_mode", noise.anc_mode, kAncModes)) {
        noise.anc_mode = *mode;
        ctx.send(cmd::SetAncMode{*mode});
    }

    NoiseSliders& sliders = ctx.noise;
    switch (noise.anc_mode) {
        case AncMode::Manual:
            if (value_slider(kStrengthLabel, sliders.manual, 1, 5, sliders.manual_dragging)) {
                noise.manual = sliders.manual;
                ctx.send(cmd::SetManualAnc{sliders.manual});
            }
            break;
        case AncMode::Adaptive:
            adaptive_controls(ctx, noise);
            break;
        case AncMode::MultiScene:
            panel::row_label("Сцена:");
            ImGui::SameLine();
            if (auto scene = enum_combo("##multi_scene", noise.scene, kScenes)) {
                noise.scene = *scene;
                ctx.send(cmd::SetMultiScene{*scene});
            }
            break;
    }

    bool wind = noise.wind;
    if (ui::checkbox("Подавление шума ветра", &wind)) {
        noise.wind = wind;
        ctx.send(cmd::SetWindSuppression{wind});
    }
}

void cycle_row(PanelContext& ctx, std::uint8_t bits) {
    panel::row_label("Цикл кнопки:");
    for (const CycleBox& box : kCycleBoxes) {
        const float width = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
                            ImGui::CalcTextSize(box.label).x;
        panel::wrap_same_line(width);
        bool on = (bits & box.bit) != 0;
        if (ui::checkbox(box.label, &on)) {
            // The high nibble is the device's own and goes back as it came.
            bits = static_cast<std::uint8_t>(on ? bits | box.bit : bits & ~box.bit);
            ctx.state.ambient_cycle = bits;
            ctx.send(cmd::SetAmbientCycle{bits});
        }
    }
}

}  // namespace

void noise_section(PanelContext& ctx) {
    // Own id scope: the first mode shares its text with the section's header.
    ImGui::PushID("noise");
    // Each slider drawn below sets its flag again; one not drawn is not held.
    ctx.noise.manual_dragging = ctx.noise.adaptive_dragging = ctx.noise.sensitivity_dragging = false;
    const protocol::Capabilities caps = protocol::capabilities(ctx.state.model);
    if (ctx.state.noise) {
        protocol::NoiseState& noise = *ctx.state.noise;
        ambient_row(ctx, noise, caps);
        if (noise.ambient == Ambient::NoiseCanceling) noise_cancelling_controls(ctx, noise);
    }
    if (caps.ambient_cycle && ctx.state.ambient_cycle) cycle_row(ctx, *ctx.state.ambient_cycle);
    ImGui::PopID();
}

void noise_on_state(NoiseSliders& sliders, const protocol::DeviceState& state) {
    if (!state.noise) return;
    if (!sliders.manual_dragging) sliders.manual = state.noise->manual;
    if (!sliders.adaptive_dragging) sliders.adaptive = state.noise->adaptive;
    if (!sliders.sensitivity_dragging) sliders.sensitivity = state.noise->sensitivity;
}

}  // namespace hushlink::ui
