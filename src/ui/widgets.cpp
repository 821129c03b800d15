#include "ui/widgets.hpp"

namespace hushlink::ui {

namespace {
ItemRecorder* g_recorder = nullptr;
}

void set_item_recorder(ItemRecorder* recorder) { g_recorder = recorder; }

void note_item(std::string_view label) {
    if (g_recorder != nullptr) g_recorder->note(label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

bool button(const char* label, const ImVec2& size) {
    const bool clicked = ImGui::Button(label, size);
    note_item(label);
    return clicked;
}

bool small_button(const char* label) {
    const bool clicked = ImGui::SmallButton(label);
    note_item(label);
    return clicked;
}

bool selectable(const char* label, bool selected, ImGuiSelectableFlags flags, const ImVec2& size) {
    const bool clicked = ImGui::Selectable(label, selected, flags, size);
    note_item(label);
    return clicked;
}

bool checkbox(const char* label, bool* value) {
    const bool changed = ImGui::Checkbox(label, value);
    note_item(label);
    return changed;
}

bool begin_combo(const char* label, const char* preview, ImGuiComboFlags flags) {
    const bool open = ImGui::BeginCombo(label, preview, flags);
    // An open combo has begun its popup window, which replaces the last item;
    // the frame's place is only known while it is closed.
    if (!open) note_item(label);
    return open;
}

bool slider_float(const char* label, float* value, float min, float max, const char* format,
                  ImGuiSliderFlags flags) {
    const bool changed = ImGui::SliderFloat(label, value, min, max, format, flags);
    note_item(label);
    return changed;
}

bool slider_int(const char* label, int* value, int min, int max, const char* format, ImGuiSliderFlags flags) {
    const bool changed = ImGui::SliderInt(label, value, min, max, format, flags);
    note_item(label);
    return changed;
}

}  // namespace hushlink::ui
