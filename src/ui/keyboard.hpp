#pragma once
// The window's keyboard where Dear ImGui 1.86 falls short of what the manual
// page promises: Tab and Shift+Tab go through every control in the order it
// is drawn (ImGui's own Tab reaches only text fields and sliders that take
// typing), Enter presses a button or flips a checkbox as Space does
// (ImGui's own Enter only starts typing), and Esc lets go of the focus at
// once (ImGui's own first leaves a child window for its frame). Arrows,
// Space, and Esc in a list or a field stay ImGui's.
//
// Every control reports itself after it is drawn (the wrappers of
// widgets.hpp do it); a frame's Tab moves the keyboard focus along the
// controls the last frame drew, within the open popup if there is one.

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <vector>

struct ImGuiWindow;

namespace hushlink::ui {

// What Enter does on a control.
enum class ControlKind : std::uint8_t {
    Press,  // a button, a checkbox, a row, a section header, a combo: Enter presses it
    Typed,  // a text field or a slider that takes a typed value: Enter starts typing (ImGui's)
};

class KeyboardFocus {
public:
    // At the start of a frame's layout, before any control: takes over Tab
    // from ImGui and turns Enter on a focused control into a press.
    void begin_frame();
    // After each control, while its window is current.
    void control(ControlKind kind);
    // At the end of the layout.
    void end_frame();
    // True once after a key moved the focus or pressed a control: the next
    // frame shows it.
    bool take_repaint();

private:
    struct Stop {
        ImGuiID id = 0;
        ImGuiWindow* window = nullptr;
        ControlKind kind = ControlKind::Press;
    };
    std::vector<Stop> drawn_;  // this frame's controls, in order
    std::vector<Stop> last_;   // the last frame's
    std::optional<ImGuiID> target_;  // the control the focus goes to in this frame
    bool popup_was_open_ = false;    // at the last frame's end: its Esc closes the popup alone
    bool repaint_ = false;
};

// While it lives, the controls drawn report to `focus` (the layout's frame).
class ScopedKeyboardFocus {
public:
    explicit ScopedKeyboardFocus(KeyboardFocus& focus);
    ~ScopedKeyboardFocus();
    ScopedKeyboardFocus(const ScopedKeyboardFocus&) = delete;
    ScopedKeyboardFocus& operator=(const ScopedKeyboardFocus&) = delete;

private:
    KeyboardFocus* previous_;
};

// Reports the control just drawn to the frame's KeyboardFocus, if any.
void keyboard_control(ControlKind kind = ControlKind::Press);

}  // namespace hushlink::ui
