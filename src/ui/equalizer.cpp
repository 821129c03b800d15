// The "Эквалайзер" section: the earbud preset box with the P30i's manual
// eight-band editor, and the Select 4 Go speaker's presets with its three-band
// custom curve.
//
// The panel shows its own copies (shown preset, manual bands, speaker bands)
// and keeps a sent preset on screen until the device reports it back or three
// seconds pass, so the box does not jump back while a slow device applies it.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <span>
#include <string>

#include "config/curves.hpp"
#include "protocol/capabilities.hpp"
#include "protocol/catalogue.hpp"
#include "ui/panel_util.hpp"
#include "ui/panels.hpp"
#include "ui/scale.hpp"
#include "ui/widgets.hpp"

namespace hushlink::ui {

namespace {

using protocol::kCustomPresetId;
using protocol::kSpeakerCustomPreset;

constexpr float kPresetComboWidth = 280.0f;  // points
const ImVec2 kGridSpacing{12.0f, 4.0f};  // points
constexpr float kBandLimitDb = 12.0f;
// The speaker takes −6.0..+6.0 dB.
constexpr float kSpeakerLimitDb = protocol::kSpeakerCurve.max / 10.0f;
static_assert(-protocol::kSpeakerCurve.min == protocol::kSpeakerCurve.max);
constexpr auto kPendingLifetime = std::chrono::seconds(3);

// A slider value in dB back to tenths of a dB, rounded and kept in 16 bits.
std::int16_t tenths_of(float db) {
    const long v = std::lround(static_cast<double>(db) * 10.0);
    return static_cast<std::int16_t>(std::clamp<long>(v, std::numeric_limits<std::int16_t>::min(),
                                                      std::numeric_limits<std::int16_t>::max()));
}

std::string preset_line(const protocol::EqPreset& p) { return protocol::preset_title(p); }

// The eight-band editor goes with the earbud curve (the P30i's).
bool manual_allowed(const protocol::DeviceState& state) {
    const protocol::Capabilities caps = protocol::capabilities(state.model);
    return caps.writable && caps.curve.kind == protocol::CurveKind::Earbud;
}

bool custom_shown(const PanelContext& ctx) {
    return ctx.eq.shown_preset == kCustomPresetId && manual_allowed(ctx.state);
}

// The manual bands become the shown curve and are sent.
void apply_custom(PanelContext& ctx) {
    EqualizerState& eq = ctx.eq;
    eq.custom_seen = true;
    eq.shown_preset = kCustomPresetId;
    eq.pending = PendingPreset{kCustomPresetId, ctx.now};
    ctx.state.eq_preset = kCustomPresetId;
    if (ctx.state.eq_bands) {
        auto& bands = *ctx.state.eq_bands;
        std::ranges::copy(eq.custom_bands, bands.begin());
        std::fill(bands.begin() + eq.custom_bands.size(), bands.end(), std::int16_t{0});
    }
    ctx.send(cmd::SetCustomEq{eq.custom_bands});
}

// Entering the manual mode for the first time starts from what the device
// reported, else from the curve of the preset on screen, else from zero.
void seed_custom_bands(PanelContext& ctx) {
    EqualizerState& eq = ctx.eq;
    if (ctx.state.eq_bands) {
        std::copy_n(ctx.state.eq_bands->begin(), eq.custom_bands.size(), eq.custom_bands.begin());
    } else if (const protocol::EqPreset* p = protocol::find_preset(eq.shown_preset)) {
        std::copy_n(p->values.begin(), eq.custom_bands.size(), eq.custom_bands.begin());
    } else {
        eq.custom_bands.fill(0);
    }
}

// ---- the saved curves ------------------------------------------------------------------

// The saved curve of this kind that the shown values are, if any.
const config::SavedCurve* shown_curve(const PanelContext& ctx, protocol::CurveKind kind,
                                      std::span<const std::int16_t> values) {
    if (ctx.curves == nullptr) return nullptr;
    for (const config::SavedCurve& curve : *ctx.curves) {
        if (curve.kind == kind && std::ranges::equal(curve.values, values)) return &curve;
    }
    return nullptr;
}

bool curve_named(const PanelContext& ctx, std::string_view name) {
    return ctx.curves != nullptr &&
           std::ranges::any_of(*ctx.curves, [&](const config::SavedCurve& c) { return c.name == name; });
}

void set_typed_name(EqualizerState& eq, std::string_view name) {
    eq.curve_name.fill('\0');
    std::copy_n(name.begin(), std::min(name.size(), eq.curve_name.size() - 1), eq.curve_name.begin());
}

// A name free to take: "Кривая 1", "Кривая 2", …
std::string free_curve_name(const PanelContext& ctx) {
    for (std::size_t n = 1;; ++n) {
        std::string name = fmt::format("Кривая {}", n);
        if (!curve_named(ctx, name)) return name;
    }
}

// The name field of a dialog; what is wrong with the name typed, if anything.
// `keep` is the name the curve has now (renaming), which is no clash.
std::optional<std::string> name_field(PanelContext& ctx, std::string_view keep) {
    EqualizerState& eq = ctx.eq;
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(pt(kPresetComboWidth));
    // The name offered is selected: typing replaces it.
    ImGui::InputText("##curve_name", eq.curve_name.data(), eq.curve_name.size(), ImGuiInputTextFlags_AutoSelectAll);
    ui::note_item("##curve_name");
    const auto name = config::curve_name(std::string_view(eq.curve_name.data()));
    if (!name) return name.error().full_text();
    if (*name != keep && curve_named(ctx, *name)) return std::string("Кривая с таким именем уже есть.");
    return std::nullopt;
}

// A dialog over the window's middle; Esc or "Отмена" closes it.
bool begin_dialog(const char* title) {
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

void cancel_row() {
    ImGui::SameLine();
    if (ui::button("Отмена") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// A button that does nothing while `disabled`.
bool dialog_button(const char* label, bool disabled) {
    ImGui::BeginDisabled(disabled);
    const bool clicked = ui::button(label);
    ImGui::EndDisabled();
    return clicked && !disabled;
}

constexpr const char* kSaveDialog = "Сохранить кривую";
constexpr const char* kRenameDialog = "Переименовать кривую";
constexpr const char* kDeleteDialog = "Удалить кривую?";

void save_dialog(PanelContext& ctx, protocol::CurveKind kind, std::span<const std::int16_t> values) {
    if (!begin_dialog(kSaveDialog)) return;
    panel::text("Имя кривой:");
    std::optional<std::string> problem = name_field(ctx, {});
    const auto name = config::curve_name(std::string_view(ctx.eq.curve_name.data()));
    // Saving under a name taken replaces that curve; a new name needs room.
    bool blocked = false;
    if (problem && name && curve_named(ctx, *name)) {
        problem = "Кривая с таким именем уже есть — она будет заменена.";
    } else if (!problem && ctx.curves != nullptr && ctx.curves->size() >= config::kMaxCurves) {
        problem = config::no_room_for_curve().full_text();
        blocked = true;
    }
    blocked = blocked || !name;
    if (problem) panel::small_text(ctx.small_font, *problem);
    if (dialog_button("Сохранить", blocked)) {
        ctx.edit_curve(CurveEdit{CurveEdit::Kind::Save,
                                 config::SavedCurve{*name, kind, std::vector<std::int16_t>(values.begin(), values.end())},
                                 {}});
        ImGui::CloseCurrentPopup();
    }
    cancel_row();
}

void rename_dialog(PanelContext& ctx) {
    if (!begin_dialog(kRenameDialog)) return;
    panel::text("Новое имя:");
    const std::optional<std::string> problem = name_field(ctx, ctx.eq.curve_target);
    if (problem) panel::small_text(ctx.small_font, *problem);
    if (dialog_button("Переименовать", problem.has_value())) {
        const auto name = config::curve_name(std::string_view(ctx.eq.curve_name.data()));
        ctx.edit_curve(CurveEdit{CurveEdit::Kind::Rename, config::SavedCurve{ctx.eq.curve_target, {}, {}}, *name});
        ImGui::CloseCurrentPopup();
    }
    cancel_row();
}

void delete_dialog(PanelContext& ctx) {
    if (!begin_dialog(kDeleteDialog)) return;
    panel::text(fmt::format("Удалить кривую «{}»? Её нельзя будет вернуть.", ctx.eq.curve_target));
    if (ui::button("Удалить")) {
        ctx.edit_curve(CurveEdit{CurveEdit::Kind::Delete, config::SavedCurve{ctx.eq.curve_target, {}, {}}, {}});
        ImGui::CloseCurrentPopup();
    }
    cancel_row();
}

// Under a curve editor: "Сохранить как…" keeps the curve shown under a name;
// when it is a saved curve, "Переименовать…" and "Удалить…" act on that one.
void curve_buttons(PanelContext& ctx, protocol::CurveKind kind, std::span<const std::int16_t> values) {
    if (!ctx.edit_curve || ctx.curves == nullptr) return;
    EqualizerState& eq = ctx.eq;
    if (ui::button("Сохранить как…")) {
        const config::SavedCurve* current = shown_curve(ctx, kind, values);
        set_typed_name(eq, current != nullptr ? current->name : free_curve_name(ctx));
        ImGui::OpenPopup(kSaveDialog);
    }
    if (const config::SavedCurve* current = shown_curve(ctx, kind, values)) {
        ImGui::SameLine();
        if (ui::button("Переименовать…")) {
            eq.curve_target = current->name;
            set_typed_name(eq, current->name);
            ImGui::OpenPopup(kRenameDialog);
        }
        ImGui::SameLine();
        if (ui::button("Удалить…")) {
            eq.curve_target = current->name;
            ImGui::OpenPopup(kDeleteDialog);
        }
    }
    save_dialog(ctx, kind, values);
    rename_dialog(ctx);
    delete_dialog(ctx);
}

// The saved curves of a kind as selectables after the presets; the one the
// shown values are is selected. Returns the curve clicked, when it was not.
const config::SavedCurve* curve_choices(const PanelContext& ctx, protocol::CurveKind kind, const config::SavedCurve* shown,
                                        bool inline_row) {
    if (ctx.curves == nullptr) return nullptr;
    const config::SavedCurve* picked = nullptr;
    for (std::size_t i = 0; i < ctx.curves->size(); ++i) {
        const config::SavedCurve& curve = (*ctx.curves)[i];
        if (curve.kind != kind) continue;
        ImGui::PushID(static_cast<int>(i));
        const bool selected = &curve == shown;
        bool clicked = false;
        if (inline_row) {
            panel::wrap_same_line(panel::inline_selectable_width(curve.name.c_str()));
            clicked = panel::inline_selectable(curve.name.c_str(), selected);
        } else {
            clicked = ui::selectable(curve.name.c_str(), selected);
        }
        if (clicked && !selected) picked = &curve;
        ImGui::PopID();
    }
    return picked;
}

void preset_row(PanelContext& ctx) {
    EqualizerState& eq = ctx.eq;
    const bool custom = custom_shown(ctx);
    const config::SavedCurve* saved =
        custom ? shown_curve(ctx, protocol::CurveKind::Earbud, eq.custom_bands) : nullptr;

    std::string closed;
    if (saved != nullptr) {
        closed = saved->name;
    } else if (custom) {
        closed = std::string(protocol::kCustomPresetTitle);
    } else if (const protocol::EqPreset* p = protocol::find_preset(eq.shown_preset)) {
        closed = preset_line(*p);
    } else {
        closed = fmt::format("Другой (id {})", eq.shown_preset);
    }

    panel::row_label("Пресет:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(pt(kPresetComboWidth));
    if (!panel::begin_combo("##eq_preset", closed.c_str(), ImGuiComboFlags_HeightLargest)) {
        // A name cut at the box's edge shows whole while the box is hovered.
        const ImGuiStyle& style = ImGui::GetStyle();
        const float room = ImGui::GetItemRectSize().x - ImGui::GetFrameHeight() - 2 * style.FramePadding.x;
        if (ImGui::CalcTextSize(closed.c_str()).x > room && ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            panel::text(closed);
            ImGui::EndTooltip();
        }
        return;
    }

    for (const protocol::EqPreset& p : protocol::presets()) {
        const bool selected = !custom && p.id == eq.shown_preset;
        if (ui::selectable(preset_line(p).c_str(), selected) && !selected) {
            eq.shown_preset = p.id;
            eq.pending = PendingPreset{p.id, ctx.now};
            ctx.state.eq_preset = p.id;
            ctx.send(cmd::SetPreset{p.id});
        }
        if (selected) ImGui::SetItemDefaultFocus();  // the long list opens scrolled to it
    }
    if (manual_allowed(ctx.state)) {
        ImGui::Separator();
        if (ui::selectable(protocol::kCustomPresetTitle.data(), custom && saved == nullptr) && !custom) {
            if (!eq.custom_seen) seed_custom_bands(ctx);
            apply_custom(ctx);
        }
        // The user's own curves, sent as the manual bands.
        if (ctx.curves != nullptr && std::ranges::any_of(*ctx.curves, [](const config::SavedCurve& c) {
                return c.kind == protocol::CurveKind::Earbud;
            })) {
            ImGui::Separator();
        }
        if (const config::SavedCurve* picked = curve_choices(ctx, protocol::CurveKind::Earbud, saved, false)) {
            std::ranges::copy(picked->values, eq.custom_bands.begin());
            apply_custom(ctx);
        }
    }
    ImGui::EndCombo();
}

void custom_editor(PanelContext& ctx) {
    EqualizerState& eq = ctx.eq;
    panel::small_text(ctx.small_font, "Свои полосы: шаг 0.1 дБ, изменения отправляются, когда вы отпускаете ползунок.");

    panel::SliderEdit edit;
    if (panel::begin_grid("custom_eq", kGridSpacing)) {
        for (std::size_t i = 0; i < eq.custom_bands.size(); ++i) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            panel::row_label(fmt::format("{} Гц", protocol::kBandFrequencies[i]));
            ImGui::TableNextColumn();
            ImGui::SetNextItemWidth(-std::numeric_limits<float>::min());
            float db = static_cast<float>(eq.custom_bands[i]) / 10.0f;
            const std::string id = fmt::format("##band{}", i);
            const bool changed = ui::slider_float(id.c_str(), &db, -kBandLimitDb, kBandLimitDb, "%.1f дБ",
                                                  ImGuiSliderFlags_AlwaysClamp);
            if (changed) eq.custom_bands[i] = tenths_of(db);
            edit.track(changed);
        }
        panel::end_grid();
    }
    eq.band_dragging = edit.dragging;
    if (edit.committed) apply_custom(ctx);

    if (ui::button("Сбросить в 0")) {
        eq.custom_bands.fill(0);
        apply_custom(ctx);
    }
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    panel::weak_text("диапазон −12…+12 дБ");
    curve_buttons(ctx, protocol::CurveKind::Earbud, eq.custom_bands);
}

}  // namespace

void earbud_equalizer_section(PanelContext& ctx) {
    ImGui::PushID("equalizer");
    preset_row(ctx);
    // Set again by the editor when it is drawn; a hidden editor holds no slider.
    ctx.eq.band_dragging = false;
    // A model that takes no settings gets no hint: the window has said so once, above the sections.
    const bool writable = protocol::capabilities(ctx.state.model).writable;
    if (custom_shown(ctx)) {
        custom_editor(ctx);
    } else if (writable && !manual_allowed(ctx.state)) {
        panel::small_text(
            ctx.small_font,
            "Пресет сохраняется в наушниках и применяется сразу. Ручной эквалайзер поддерживает только P30i.");
    } else if (writable) {
        panel::small_text(ctx.small_font, "Пресет сохраняется в наушниках и применяется сразу.");
    }
    ImGui::PopID();
}

void speaker_equalizer_section(PanelContext& ctx) {
    EqualizerState& eq = ctx.eq;
    const std::uint16_t preset = ctx.state.eq_preset;
    const bool custom = preset == kSpeakerCustomPreset;
    if (!custom) eq.speaker_bands_loaded = false;
    ImGui::PushID("speaker_equalizer");

    panel::text("Пресет эквалайзера:");
    for (std::size_t i = 0; i < protocol::kSpeakerPresetNames.size(); ++i) {
        const std::string name(protocol::kSpeakerPresetNames[i]);
        if (i > 0) panel::wrap_same_line(panel::inline_selectable_width(name.c_str()));
        // Sent again when already selected: the speaker does not always report its preset back.
        if (panel::inline_selectable(name.c_str(), preset == i)) {
            ctx.send(cmd::SetSpeakerPreset{static_cast<std::uint8_t>(i)});
            ctx.log(fmt::format("Эквалайзер: {}", name));
        }
    }
    const config::SavedCurve* saved =
        custom ? shown_curve(ctx, protocol::CurveKind::Speaker, eq.speaker_bands) : nullptr;
    panel::wrap_same_line(panel::inline_selectable_width("Свой"));
    if (panel::inline_selectable("Свой", custom && saved == nullptr)) {
        ctx.send(cmd::SetSpeakerCustomEq{eq.speaker_bands});
        ctx.log("Эквалайзер: свой");
    }
    // The user's own curves, sent as the speaker's custom curve.
    if (const config::SavedCurve* picked = curve_choices(ctx, protocol::CurveKind::Speaker, saved, true)) {
        std::ranges::copy(picked->values, eq.speaker_bands.begin());
        eq.speaker_bands_loaded = true;
        ctx.send(cmd::SetSpeakerCustomEq{eq.speaker_bands});
        ctx.log(fmt::format("Эквалайзер: {}", picked->name));
    }

    if (custom) {
        if (!eq.speaker_bands_loaded && ctx.state.eq_bands) {
            std::copy_n(ctx.state.eq_bands->begin(), eq.speaker_bands.size(), eq.speaker_bands.begin());
            eq.speaker_bands_loaded = true;
        }
        ImGui::Dummy(pt(0.0f, 4.0f));

        panel::SliderEdit edit;
        if (panel::begin_grid("speaker_eq", kGridSpacing)) {
            for (std::size_t i = 0; i < eq.speaker_bands.size(); ++i) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                panel::row_label(protocol::kSpeakerBandLabels[i]);
                ImGui::TableNextColumn();
                ImGui::SetNextItemWidth(-std::numeric_limits<float>::min());
                float db = static_cast<float>(eq.speaker_bands[i]) / 10.0f;
                const std::string id = fmt::format("##speaker_band{}", i);
                const bool changed = ui::slider_float(id.c_str(), &db, -kSpeakerLimitDb, kSpeakerLimitDb,
                                                      "%.1f дБ", ImGuiSliderFlags_AlwaysClamp);
                // Half-decibel steps.
                if (changed) eq.speaker_bands[i] = tenths_of(std::round(db * 2.0f) / 2.0f);
                edit.track(changed);
            }
            panel::end_grid();
        }
        if (edit.committed) {
            ctx.send(cmd::SetSpeakerCustomEq{eq.speaker_bands});
            ctx.log("Свой эквалайзер применён");
        }

        if (ui::button("Сбросить в 0")) {
            eq.speaker_bands.fill(0);
            eq.speaker_bands_loaded = true;
            ctx.send(cmd::SetSpeakerCustomEq{eq.speaker_bands});
        }
        curve_buttons(ctx, protocol::CurveKind::Speaker, eq.speaker_bands);
    }

    panel::weak_text(
        "Пресеты — как в приложении soundcore; «Бас» проверен на слух. Свой эквалайзер: низ / середина / верх, "
        "−6…+6 дБ.");
    ImGui::PopID();
}

void equalizer_on_state(EqualizerState& eq, const std::optional<protocol::DeviceState>& state,
                        Clock::time_point now) {
    const std::uint16_t preset = state ? state->eq_preset : std::uint16_t{0};
    auto first_bands_equal = [&] {
        return state && state->eq_bands &&
               std::equal(eq.custom_bands.begin(), eq.custom_bands.end(), state->eq_bands->begin());
    };

    if (eq.pending) {
        const bool confirmed =
            preset == eq.pending->id && (eq.pending->id != kCustomPresetId || first_bands_equal());
        const bool expired = std::chrono::duration_cast<std::chrono::seconds>(now - eq.pending->sent) >= kPendingLifetime;
        if (!confirmed && !expired) return;
        eq.pending.reset();
    }

    eq.shown_preset = preset;
    if (preset == kCustomPresetId) {
        eq.custom_seen = true;
        if (!eq.band_dragging && state && state->eq_bands) {
            std::copy_n(state->eq_bands->begin(), eq.custom_bands.size(), eq.custom_bands.begin());
        }
    }
}

}  // namespace hushlink::ui
