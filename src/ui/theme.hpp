#pragma once
// ImGui's settings and look for the window, shared by the window shell and
// the tests that draw the window headless.

#include <imgui.h>

namespace hushlink::ui {

// Keyboard navigation on (Tab, arrows, Space/Enter, Esc); no ini or log file.
void configure_io(ImGuiIO& io);

// ImGui's dark theme with a softer text colour and rounded frames, at one
// unit per point; the window scales a copy with ScaleAllSizes.
ImGuiStyle window_style();

}  // namespace hushlink::ui
