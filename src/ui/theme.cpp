#include "ui/theme.hpp"

namespace hushlink::ui {

void configure_io(ImGuiIO& io) {
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
}

ImGuiStyle window_style() {
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    style.Colors[ImGuiCol_Text] = ImVec4(0.86f, 0.86f, 0.86f, 1.0f);
    // A question (a modal) darkens the window behind it rather than greying it.
    style.Colors[ImGuiCol_ModalWindowDimBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.55f);
    style.WindowRounding = 0.0f;
    style.FrameRounding = 3.0f;
    return style;
}

}  // namespace hushlink::ui
