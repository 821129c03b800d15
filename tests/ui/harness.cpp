/*
 * Runs an ImGui context without a window system, so tests can draw the UI and drive it with a fake
 * mouse and keys. The constructor sets up the context and registers the harness as the recorder
 * that the ui code reports items to. Each frame() applies the stored input, calls the draw
 * function, and then swaps that frame's recorded items into the maps that has, count, center, size
 * and id read. Queries therefore describe the last finished frame, and click or drag must follow
 * at least one frame that drew their target.
 */
#include "harness.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <SDL2/SDL_scancode.h>

#include <sstream>

namespace hushlink::test {

ImGuiHarness::ImGuiHarness(DrawFn draw, ImVec2 display, bool wrap, std::function<void(ImGuiIO&)> setup)
    : draw_(std::move(draw)), display_(display), wrap_(wrap) {
    ctx_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    // With no ini or log file, nothing is read from or left on disk between tests.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display_;
    // A fixed 60 Hz step, so timing inside ImGui behaves the same on every run.
    io.DeltaTime = 1.0f / 60.0f;
    // ImGui's keys for navigation, mapped as its SDL backend maps them.
    const std::pair<ImGuiKey, int> keys[] = {
        {ImGuiKey_Tab, SDL_SCANCODE_TAB},     {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT}, {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT},
        {ImGuiKey_UpArrow, SDL_SCANCODE_UP},  {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN}, {ImGuiKey_Space, SDL_SCANCODE_SPACE},
        {ImGuiKey_Enter, SDL_SCANCODE_RETURN}, {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},  {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE},
    };
    // KeyMap points each navigation key at a KeysDown index, so press() takes an SDL scancode, not
    // an ImGuiKey.
    for (const auto& [imgui_key, sdl_key] : keys) io.KeyMap[imgui_key] = sdl_key;
    // Runs before the atlas is built below, so fonts that setup adds are in the texture the first
    // frame uses.
    if (setup) setup(io);
    // The drawn texts are gathered through ImGui's logging to the clipboard:
    // the end of a top-level window finishes the log and hands the whole
    // text to this function (a log to a buffer would be cleared by then).
    io.ClipboardUserData = this;
    // A lambda with no capture converts to the plain function pointer ImGui needs; the harness
    // arrives through ClipboardUserData.
    io.SetClipboardTextFn = [](void* self, const char* text) {
        static_cast<ImGuiHarness*>(self)->log_text_ += text;
    };
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    // From here on, each note() call from the ui code lands in this harness; the destructor
    // unregisters it before the context goes away.
    ui::set_item_recorder(this);
}

ImGuiHarness::~ImGuiHarness() {
    ui::set_item_recorder(nullptr);
    ImGui::DestroyContext(ctx_);
}

// Reads the ID of the item just submitted, so it must be called right after that item. A label
// drawn twice gets entries 0 and 1 in drawing order, with rectangles and IDs at matching indices.
void ImGuiHarness::note(std::string_view label, ImVec2 min, ImVec2 max) {
    auto it = pending_.find(label);
    if (it == pending_.end()) it = pending_.emplace(std::string(label), std::vector<std::pair<ImVec2, ImVec2>>{}).first;
    it->second.emplace_back(min, max);
    auto ids = pending_ids_.find(label);
    if (ids == pending_ids_.end()) ids = pending_ids_.emplace(std::string(label), std::vector<ImGuiID>{}).first;
    ids->second.push_back(GImGui->LastItemData.ID);
}

// Returns 0 for an unknown label or an index past the last one drawn.
ImGuiID ImGuiHarness::id(std::string_view label, int index) const {
    auto it = ids_.find(label);
    if (it == ids_.end() || index >= static_cast<int>(it->second.size())) return 0;
    return it->second[static_cast<std::size_t>(index)];
}

void ImGuiHarness::frame() {
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = display_;
    io.MousePos = mouse_;
    io.MouseDown[0] = down_;
    // Clearing all keys first means a pressed key is down for exactly the one frame that sets
    // key_.
    for (bool& down : io.KeysDown) down = false;
    if (key_ >= 0) io.KeysDown[key_] = true;
    io.KeyCtrl = ctrl_;
    io.KeyShift = shift_;
    // The pending maps collect only this frame's items; the previous frame's stay readable until
    // the swap at the end.
    pending_.clear();
    pending_ids_.clear();
    log_text_.clear();
    ImGui::NewFrame();
    if (log_) ImGui::LogToClipboard();
    if (wrap_) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(display_);
        ImGui::Begin("harness", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        draw_();
        ImGui::End();
    } else {
        draw_();
    }
    // Ending the log hands its text to the clipboard callback, which fills log_text_ before it is
    // split into lines.
    if (log_) ImGui::LogFinish();
    collect_texts();
    ImGui::Render();
    // After the swaps, the queries see this frame; the old maps sit in pending_ until the next
    // frame clears them.
    items_.swap(pending_);
    ids_.swap(pending_ids_);
}

void ImGuiHarness::collect_texts() {
    texts_.clear();
    std::istringstream in(log_text_);
    std::string line;
    // Splits the captured text into lines and keeps only those that are not empty.
    while (std::getline(in, line)) {
        if (!line.empty()) texts_.push_back(line);
    }
}

bool ImGuiHarness::drew_text(std::string_view needle) const {
    for (const auto& t : texts_) {
        if (t.find(needle) != std::string::npos) return true;
    }
    return false;
}

bool ImGuiHarness::has(std::string_view label) const { return items_.find(label) != items_.end(); }

int ImGuiHarness::count(std::string_view label) const {
    auto it = items_.find(label);
    return it == items_.end() ? 0 : static_cast<int>(it->second.size());
}

ImVec2 ImGuiHarness::center(std::string_view label, int index) const {
    auto it = items_.find(label);
    // A missing item fails the test but still returns (-1, -1), so the caller can go on.
    if (it == items_.end() || index >= static_cast<int>(it->second.size())) {
        ADD_FAILURE() << "no item «" << label << "» #" << index << " in the last frame";
        return ImVec2(-1, -1);
    }
    const auto& [min, max] = it->second[static_cast<std::size_t>(index)];
    return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
}

ImVec2 ImGuiHarness::size(std::string_view label, int index) const {
    auto it = items_.find(label);
    if (it == items_.end() || index >= static_cast<int>(it->second.size())) {
        ADD_FAILURE() << "no item «" << label << "» #" << index << " in the last frame";
        return ImVec2(-1, -1);
    }
    const auto& [min, max] = it->second[static_cast<std::size_t>(index)];
    return ImVec2(max.x - min.x, max.y - min.y);
}

void ImGuiHarness::move_mouse(ImVec2 pos) { mouse_ = pos; }

// Two frames: one with the key down, then one with it released, so ImGui sees both the press and
// the release.
void ImGuiHarness::press(int key, bool ctrl, bool shift) {
    key_ = key;
    ctrl_ = ctrl;
    shift_ = shift;
    frame();
    key_ = -1;
    ctrl_ = false;
    shift_ = false;
    frame();
}
void ImGuiHarness::mouse_down(bool down) { down_ = down; }

// Three frames: hover first, so the item is under the mouse before the button goes down, then
// press, then release, which is when an ImGui button reports a click.
void ImGuiHarness::click(std::string_view label, int index) {
    move_mouse(center(label, index));
    frame();
    mouse_down(true);
    frame();
    mouse_down(false);
    frame();
}

// Moves along the item's horizontal middle, as fractions of its width. For example, 0.2 to 0.8 in
// 3 steps visits 0.4, 0.6 and 0.8, one frame each.
void ImGuiHarness::drag(std::string_view label, float from_fraction, float to_fraction, int steps, int index) {
    auto it = items_.find(label);
    if (it == items_.end() || index >= static_cast<int>(it->second.size())) {
        ADD_FAILURE() << "no item «" << label << "» to drag";
        return;
    }
    const auto [min, max] = it->second[static_cast<std::size_t>(index)];
    const float y = (min.y + max.y) / 2;
    auto at = [&](float f) { return ImVec2(min.x + (max.x - min.x) * f, y); };
    move_mouse(at(from_fraction));
    frame();
    mouse_down(true);
    frame();
    for (int i = 1; i <= steps; ++i) {
        move_mouse(at(from_fraction + (to_fraction - from_fraction) * static_cast<float>(i) / static_cast<float>(steps)));
        frame();
    }
    mouse_down(false);
    frame();
}

}  // namespace hushlink::test
