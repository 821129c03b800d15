#pragma once
// Thin wrappers over the ImGui widgets the window uses.
//
// Each wrapper draws the widget and then notes where it was drawn under its
// label. In the program nobody listens; the tests install a recorder so they
// can move the mouse onto a widget by its label and click or drag it.

#include <imgui.h>

#include <string_view>

namespace hushlink::ui {

class ItemRecorder {
public:
    virtual ~ItemRecorder() = default;
    virtual void note(std::string_view label, ImVec2 min, ImVec2 max) = 0;
};

// Installs (or, with nullptr, removes) the recorder; tests only.
void set_item_recorder(ItemRecorder* recorder);
// Notes the last drawn item under `label`.
void note_item(std::string_view label);

bool button(const char* label, const ImVec2& size = ImVec2(0, 0));
bool small_button(const char* label);
bool selectable(const char* label, bool selected, ImGuiSelectableFlags flags = 0, const ImVec2& size = ImVec2(0, 0));
bool checkbox(const char* label, bool* value);
bool begin_combo(const char* label, const char* preview, ImGuiComboFlags flags = 0);
bool slider_float(const char* label, float* value, float min, float max, const char* format = "%.1f",
                  ImGuiSliderFlags flags = 0);
bool slider_int(const char* label, int* value, int min, int max, const char* format = "%d",
                ImGuiSliderFlags flags = 0);

}  // namespace hushlink::ui
