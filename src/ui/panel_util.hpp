#pragma once
// Drawing helpers shared by the settings panels (equalizer, noise control,
// modes and buttons): text styles, wrapping rows, two-column grids and the
// commit rule of the sliders. Header-only; used by the panel sources only.

#include <imgui.h>

#include <string>
#include <string_view>

#include "ui/scale.hpp"
#include "ui/widgets.hpp"

namespace hushlink::ui::panel {

// Every label is noted under its text like the widgets, so a test can tell
// what the panel shows.
inline void text(std::string_view s) {
    std::string cut;
    const std::string_view shown = ui::drawable(s, cut);
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
    ui::note_item(s);
}

// A label that wraps at the right edge of the panel.
inline void wrapped_text(std::string_view s) {
    ImGui::PushTextWrapPos(0.0f);
    text(s);
    ImGui::PopTextWrapPos();
}

// A small label (a hint under a control), wrapping; `font` null means the current font.
inline void small_text(ImFont* font, std::string_view s) {
    ImGui::PushFont(font != nullptr ? font : ImGui::GetFont());
    wrapped_text(s);
    ImGui::PopFont();
}

// A dimmed label (a hint or a unit), wrapping.
inline void weak_text(std::string_view s) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    wrapped_text(s);
    ImGui::PopStyleColor();
}

// A label at the start of a row of framed widgets, aligned with their text.
inline void row_label(std::string_view s) {
    ImGui::AlignTextToFramePadding();
    text(s);
}

// In a wrapping row: stays on the line of the previous item when an item of
// `width` still fits before the right edge, else starts a new line.
inline void wrap_same_line(float width) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float right = ImGui::GetWindowPos().x + ImGui::GetContentRegionMax().x;
    if (ImGui::GetItemRectMax().x + spacing + width <= right) ImGui::SameLine();
}

// A combo box whose closed text is noted too (under that text) while it is closed.
inline bool begin_combo(const char* id, const char* closed, ImGuiComboFlags flags = 0) {
    const bool open = ui::begin_combo(id, closed, flags);
    if (!open) ui::note_item(closed);
    return open;
}

// A selectable label as wide as its text, for horizontal rows of choices.
inline bool inline_selectable(const char* label, bool selected) {
    const ImVec2 size = ImGui::CalcTextSize(label, nullptr, true);
    return ui::selectable(label, selected, 0, size);
}

// Width of an inline selectable, for wrap_same_line.
inline float inline_selectable_width(const char* label) {
    return ImGui::CalcTextSize(label, nullptr, true).x;
}

// A two-column grid whose cells sit `spacing` (points) apart: the first column fits its
// labels, the second takes the rest of the width. Call end_grid() only when
// begin_grid() returned true.
inline bool begin_grid(const char* id, ImVec2 spacing, bool stretch_second = true) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ui::pt(spacing.x / 2, spacing.y / 2));
    const bool open = ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit);
    if (!open) {
        ImGui::PopStyleVar();
    } else {
        ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
        ImGui::TableSetupColumn("value", stretch_second ? ImGuiTableColumnFlags_WidthStretch
                                                        : ImGuiTableColumnFlags_WidthFixed);
    }
    return open;
}

inline void end_grid() {
    ImGui::EndTable();
    ImGui::PopStyleVar();
}

// The commit rule of the sliders, fed right after each slider of a group:
// a value is sent when it changed while the slider was not held (a click
// without a drag, the keyboard) or when the slider's drag has just ended.
struct SliderEdit {
    bool dragging = false;   // a slider of the group is held in this frame
    bool committed = false;  // the group's values are to be sent

    void track(bool changed) {
        const bool held = ImGui::IsItemActive();
        dragging = dragging || held;
        if ((changed && !held) || ImGui::IsItemDeactivatedAfterEdit()) committed = true;
    }
};

}  // namespace hushlink::ui::panel
