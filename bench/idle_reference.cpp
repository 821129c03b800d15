// The yardstick for bench/idle_window: the smallest GLFW + OpenGL 3 + Dear
// ImGui loop that behaves well when idle. It wakes every 200 ms (or on
// input), builds a window of about the size and content of hushlink's
// (a header, a few buttons, checkboxes, sliders, a progress bar, collapsing
// sections and some text), renders it, and swaps only when the draw data
// differs from the last frame's.
//
// Built by bench/idle_window with g++ against Debian's libimgui.a and GLFW.

#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <cstdio>
#include <vector>

namespace {

// Every byte the renderer would read, so that two frames can be compared.
void snapshot(const ImDrawData& data, std::vector<char>& out) {
    // The buffer is reused from frame to frame. Clearing it keeps old bytes from leaking into the
    // comparison.
    out.clear();
    // Appends raw bytes, so two frames compare equal only if every recorded byte matches.
    auto put = [&out](const void* p, std::size_t n) {
        const auto* b = static_cast<const char*>(p);
        out.insert(out.end(), b, b + n);
    };
    // The display size is recorded first, so a resize changes the bytes even when the widgets do
    // not.
    put(&data.DisplaySize, sizeof data.DisplaySize);
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        // The vertex and index bytes are copied by element count times element size. Any moved,
        // recoloured or added vertex therefore shows up as a difference.
        put(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert));
        put(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
        // For each command only the clip rectangle, texture id and element count are recorded.
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            put(&cmd.ClipRect, sizeof cmd.ClipRect);
            put(&cmd.TextureId, sizeof cmd.TextureId);
            put(&cmd.ElemCount, sizeof cmd.ElemCount);
        }
    }
}

// These values outlive each frame. `draw` hands widgets pointers into them, so a click or a drag
// persists across frames.
struct Widgets {
    bool modes[4] = {true, false, true, false};
    int preset = 2;
    float ambient = 0.4f;
    int bands[8] = {0, 10, 20, 0, -10, 0, 5, 0};
};

// Builds one undecorated window covering the main viewport, with fixed sections that are all open
// by default. Only the combo, sliders, slider and checkboxes write back into `w`.
void draw(Widgets& w) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::Begin("reference", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::Text("reference loop");
    // Places the coloured status text 160 pixels left of the window's right edge, on the same line
    // as the title.
    ImGui::SameLine(ImGui::GetWindowWidth() - 160);
    ImGui::TextColored(ImVec4(0.35f, 0.78f, 0.51f, 1.0f), "P30i · channel 10");
    ImGui::Button("Refresh");
    ImGui::Separator();
    if (ImGui::CollapsingHeader("Devices", ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::Text("soundcore P30i   00:00:00:00:00:01   paired, connected");
        ImGui::Button("Scan");
        ImGui::SameLine();
        ImGui::Button("Connect");
    }
    if (ImGui::CollapsingHeader("Device", ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::ProgressBar(0.8f, ImVec2(200, 0), "left 80%");
        ImGui::SameLine();
        ImGui::ProgressBar(0.7f, ImVec2(200, 0), "right 70%");
        ImGui::ProgressBar(1.0f, ImVec2(200, 0), "case 100%");
        ImGui::Text("Firmware 01.23 / 01.23, serial 3959ABCDEF012345");
    }
    if (ImGui::CollapsingHeader("Equalizer", ImGuiTreeNodeFlags_DefaultOpen)) {
        const char* presets[] = {"Soundcore Signature", "Acoustic", "Bass Booster", "Bass Reducer", "Classical"};
        // `w.preset` indexes the five names. Its initial value of 2 selects "Bass Booster".
        ImGui::Combo("preset", &w.preset, presets, IM_ARRAYSIZE(presets));
        for (int i = 0; i < IM_ARRAYSIZE(w.bands); ++i) {
            // All eight sliders share the label "##band". Pushing the index gives each one a
            // distinct id, so dragging one does not move the others.
            ImGui::PushID(i);
            ImGui::VSliderInt("##band", ImVec2(28, 120), &w.bands[i], -60, 60);
            ImGui::PopID();
            ImGui::SameLine();
        }
        // Ends the row left open by the `SameLine` after the last slider.
        ImGui::NewLine();
    }
    if (ImGui::CollapsingHeader("Noise control", ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::SliderFloat("ambient", &w.ambient, 0.0f, 1.0f);
        ImGui::Button("ANC");
        ImGui::SameLine();
        ImGui::Button("Transparency");
        ImGui::SameLine();
        ImGui::Button("Normal");
    }
    if (ImGui::CollapsingHeader("Modes", ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::Checkbox("wear detection", &w.modes[0]);
        ImGui::Checkbox("touch tone", &w.modes[1]);
        ImGui::Checkbox("low latency", &w.modes[2]);
        ImGui::Checkbox("auto power off", &w.modes[3]);
    }
    if (ImGui::CollapsingHeader("Buttons", ImGuiTreeNodeFlags_DefaultOpen)) {
        for (const char* line : {"left, single tap: play / pause", "left, double tap: next track",
                                 "right, single tap: volume up", "right, double tap: previous track",
                                 "left, long press: noise control", "right, long press: voice assistant"}) {
            ImGui::BulletText("%s", line);
        }
    }
    ImGui::End();
}

}  // namespace

int main() {
    if (glfwInit() != GLFW_TRUE) {
        std::fprintf(stderr, "idle_reference: glfwInit failed\n");
        return 1;
    }
    // Requests a 3.2 core, forward-compatible context, which matches the "#version 150" shader
    // header passed to the OpenGL backend.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(900, 940, "idle_reference", nullptr, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "idle_reference: no window\n");
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    ImGui::CreateContext();
    // With no ini file, the runs read and write no saved window state.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 150");

    Widgets widgets;
    // `shown` holds the bytes of the last presented frame, and `current` holds the frame just
    // built.
    std::vector<char> shown, current;
    // Forces a present on the first pass, before any frame has been shown.
    bool first = true;
    while (glfwWindowShouldClose(window) != GLFW_TRUE) {
        // Returns on input or after 200 ms. An idle window therefore builds about five frames a
        // second.
        glfwWaitEventsTimeout(0.2);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        draw(widgets);
        // The draw data is always built on the CPU. Only the GL clear, render and swap are skipped
        // when nothing changed.
        ImGui::Render();
        snapshot(*ImGui::GetDrawData(), current);
        if (first || current != shown) {
            int width = 0, height = 0;
            // Uses the framebuffer size rather than the window size, since the two can differ on
            // scaled displays.
            glfwGetFramebufferSize(window, &width, &height);
            glViewport(0, 0, width, height);
            glClearColor(0.08f, 0.08f, 0.08f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            glfwSwapBuffers(window);
            // Swapping avoids a copy. The next `snapshot` clears whatever `current` then holds.
            shown.swap(current);
            first = false;
        }
    }
    // Teardown runs in reverse order of setup: the backends first, then the ImGui context, then
    // the window and GLFW.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
