#pragma once
// Thin wrappers over the ImGui widgets the window uses.
//
// Each wrapper draws the widget and then notes where it was drawn under its
// label. In the program nobody listens; the tests install a recorder so they
// can move the mouse onto a widget by its label and click or drag it.

#include <imgui.h>

#include <cstddef>
#include <string>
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
// Sliders whose value text sits beside the grab, never under it. `label`
// is an id ("##band0"): a slider's visible label is drawn by the caller.
bool slider_float(const char* label, float* value, float min, float max, const char* format = "%.1f",
                  ImGuiSliderFlags flags = 0);
bool slider_int(const char* label, int* value, int min, int max, const char* format = "%d",
                ImGuiSliderFlags flags = 0);

// A horizontal span [min, max].
struct Span {
    float min = 0.0f;
    float max = 0.0f;
    float width() const { return max - min; }
};
// Where ImGui draws the grab of a slider over `frame` (its frame's
// horizontal extent) at `fraction` (0..1) of the range; `steps` is the
// number of values of an integer slider, 0 for a float slider.
Span slider_grab(Span frame, float fraction, int steps, float grab_min_size);
// The left edge of a slider's value text of `text_width`: centred in the
// frame when that leaves the grab clear, else centred in the wider part of
// the frame beside the grab. `padding` is kept clear at the frame's ends.
float slider_value_x(Span frame, Span grab, float text_width, float padding);

// Dear ImGui as Debian builds it indexes a window's vertices with 16 bits
// (ImDrawIdx is unsigned short): one text of some 16 000 glyphs drawn where
// nothing clips it (a tooltip grows to fit its text) overflows them and ends
// the program on an assertion. Every text is drawn at most this long.
inline constexpr std::size_t kMaxDrawnChars = 4000;

// `text` when it is short enough to draw; else its first kMaxDrawnChars
// characters and "…", kept in `cut`.
std::string_view drawable(std::string_view text, std::string& cut);

}  // namespace hushlink::ui
