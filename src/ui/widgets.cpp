/*
 * Wraps the ImGui widgets the window uses so that each one, after drawing, reports its rectangle
 * to the installed recorder and hands the item to keyboard_control. Sliders also redraw their
 * value text: ImGui's own text is drawn transparent, slider_grab works out where the grab sits,
 * and slider_value_x picks a spot for the text clear of it. The recorder and the scale are
 * file-wide state set by set_item_recorder and set_scale; note_item does nothing while no recorder
 * is installed.
 */
#include "ui/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include "common/text.hpp"
#include "ui/keyboard.hpp"
#include "ui/scale.hpp"

namespace hushlink::ui {

namespace {

// Nothing here deletes the recorder, so it must outlive its installation until nullptr is
// installed again.
ItemRecorder* g_recorder = nullptr;
// Units per point; set_scale keeps it above zero.
float g_scale = 1.0f;

// A slider over `value` whose own text is left out and drawn again beside
// the grab; while the slider is typed into (Ctrl+click, Enter) ImGui's text
// field shows as usual.
template <typename T>
bool slider(const char* label, ImGuiDataType type, T* value, T min, T max, const char* format,
            ImGuiSliderFlags flags) {
    // Built from the same label SliderScalar hashes, so the typing check looks at this slider's
    // own text field.
    const ImGuiID id = ImGui::GetID(label);
    const bool typing = ImGui::TempInputIsActive(id);
    // Transparent text keeps ImGui's layout and behaviour but hides its value text; the pop below
    // restores the colour before this code draws its own.
    if (!typing) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
    const bool changed = ImGui::SliderScalar(label, type, value, &min, &max, format, flags);
    // Nothing was pushed while typing, so there is nothing to pop and ImGui's field shows as
    // usual.
    if (typing) return changed;
    ImGui::PopStyleColor();

    const ImVec2 frame_min = ImGui::GetItemRectMin();
    const ImVec2 frame_max = ImGui::GetItemRectMax();
    const Span frame{frame_min.x, frame_max.x};
    const float range = static_cast<float>(max - min);
    // A zero range (min == max) puts the grab at the start instead of dividing by zero.
    const float fraction = range != 0.0f ? std::clamp(static_cast<float>(*value - min) / range, 0.0f, 1.0f) : 0.0f;
    const bool integer = type != ImGuiDataType_Float && type != ImGuiDataType_Double;
    // One step per value, so 0..4 gives 5; a float slider passes 0 and its grab keeps the minimum
    // size.
    const int steps = integer ? static_cast<int>(max - min) + 1 : 0;
    const Span grab = slider_grab(frame, fraction, steps, ImGui::GetStyle().GrabMinSize);

    char text[64];
    // DataTypeFormatString returns the number of characters written, which gives the text's end
    // for CalcTextSize and AddText.
    const char* end = text + ImGui::DataTypeFormatString(text, IM_ARRAYSIZE(text), type, value, format);
    const float width = ImGui::CalcTextSize(text, end).x;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float x = slider_value_x(frame, grab, width, style.FramePadding.x);
    const float y = frame_min.y + (frame_max.y - frame_min.y - ImGui::GetFontSize()) / 2;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Clipping to the frame keeps a value text wider than the slider inside it.
    draw->PushClipRect(frame_min, frame_max, true);
    draw->AddText(ImVec2(x, y), ImGui::GetColorU32(ImGuiCol_Text), text, end);
    draw->PopClipRect();
    return changed;
}

}  // namespace

// Walks the text one UTF-8 character at a time, decode_utf8 moving end past each. On reaching the
// kMaxDrawnChars-th boundary, the prefix up to it plus the ellipsis is stored in cut and a view of
// cut is returned, valid only while cut is unchanged. A text of at most that many characters comes
// back as it is.
std::string_view drawable(std::string_view text, std::string& cut) {
    if (text.size() <= kMaxDrawnChars) return text;  // bytes: never fewer than characters
    std::size_t end = 0;
    for (std::size_t chars = 0; end < text.size(); ++chars) {
        if (chars == kMaxDrawnChars) {
            cut.assign(text.substr(0, end));
            cut += "…";
            return cut;
        }
        (void)text::decode_utf8(text, end);
    }
    return text;
}

float scale() { return g_scale; }
// A zero, negative or NaN scale falls back to 1.
void set_scale(float units_per_point) { g_scale = units_per_point > 0.0f ? units_per_point : 1.0f; }

Span slider_grab(Span frame, float fraction, int steps, float grab_min_size) {
    // As ImGui's SliderBehavior lays it out: 2 units of padding at each end;
    // an integer slider's grab is one value wide when that is wider than the
    // minimum.
    constexpr float kPadding = 2.0f;
    // Example: a frame 104 wide leaves a track of 100; a slider over 0..4 has 5 steps, so the grab
    // is max(100 / 5, minimum 10) = 20 wide.
    const float track = std::max(0.0f, frame.width() - 2 * kPadding);
    float size = grab_min_size;
    if (steps > 0) size = std::max(track / static_cast<float>(steps), grab_min_size);
    size = std::min(size, track);
    // Continuing the example at fraction 0.5: centre = min + 2 + 10 + 80 * 0.5 = min + 52, so the
    // grab spans min + 42 to min + 62.
    const float centre = frame.min + kPadding + size / 2 + (track - size) * std::clamp(fraction, 0.0f, 1.0f);
    return Span{centre - size / 2, centre + size / 2};
}

float slider_value_x(Span frame, Span grab, float text_width, float padding) {
    const float centred = frame.min + (frame.width() - text_width) / 2;
    // Centred text stays centred when it ends before the grab or starts after it.
    if (centred + text_width <= grab.min || centred >= grab.max) return centred;
    const Span left{frame.min + padding, grab.min};
    const Span right{grab.max, frame.max - padding};
    // Ties go to the left side. Example: frame 0..100, grab 42..62, text 20 wide, padding 4:
    // centred text 40..60 overlaps, left is 4..42 (38) and right 62..96 (34), so x = 4 + (38 - 20)
    // / 2 = 13.
    const Span& side = left.width() >= right.width() ? left : right;
    return side.min + (side.width() - text_width) / 2;
}

void set_item_recorder(ItemRecorder* recorder) { g_recorder = recorder; }

void note_item(std::string_view label) {
    if (g_recorder != nullptr) g_recorder->note(label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

bool button(const char* label, const ImVec2& size) {
    const bool clicked = ImGui::Button(label, size);
    // Noting and keyboard_control both act on the last drawn item, so they must follow the widget
    // call directly.
    note_item(label);
    keyboard_control();
    return clicked;
}

bool small_button(const char* label) {
    const bool clicked = ImGui::SmallButton(label);
    note_item(label);
    keyboard_control();
    return clicked;
}

bool selectable(const char* label, bool selected, ImGuiSelectableFlags flags, const ImVec2& size) {
    const bool clicked = ImGui::Selectable(label, selected, flags, size);
    note_item(label);
    keyboard_control();
    return clicked;
}

bool checkbox(const char* label, bool* value) {
    const bool changed = ImGui::Checkbox(label, value);
    note_item(label);
    keyboard_control();
    return changed;
}

bool begin_combo(const char* label, const char* preview, ImGuiComboFlags flags) {
    const bool open = ImGui::BeginCombo(label, preview, flags);
    // An open combo has begun its popup window, which replaces the last item;
    // the frame's place is only known while it is closed. The keyboard is in
    // the list then.
    if (!open) {
        note_item(label);
        keyboard_control();
    }
    return open;
}

bool slider_float(const char* label, float* value, float min, float max, const char* format,
                  ImGuiSliderFlags flags) {
    const bool changed = slider(label, ImGuiDataType_Float, value, min, max, format, flags);
    note_item(label);
    // Sliders reach keyboard_control as ControlKind::Typed, unlike the other wrappers.
    keyboard_control(ControlKind::Typed);
    return changed;
}

bool slider_int(const char* label, int* value, int min, int max, const char* format, ImGuiSliderFlags flags) {
    const bool changed = slider(label, ImGuiDataType_S32, value, min, max, format, flags);
    note_item(label);
    keyboard_control(ControlKind::Typed);
    return changed;
}

}  // namespace hushlink::ui
