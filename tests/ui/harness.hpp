#pragma once
// Headless Dear ImGui frames for tests: a context with a built font atlas and
// no backend. Widgets drawn through ui/widgets.hpp are found by their label;
// a click is a frame with the mouse over the item and the button down, then a
// frame with it up.

#include <imgui.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ui/widgets.hpp"

namespace hushlink::test {

class ImGuiHarness : public ui::ItemRecorder {
public:
    using DrawFn = std::function<void()>;

    // `draw` is called once per frame between NewFrame and Render. By default
    // it is wrapped in a full-size window; pass wrap=false when `draw` begins
    // its own windows.
    // `setup` runs on the new context before the font atlas is built (to add fonts).
    explicit ImGuiHarness(DrawFn draw, ImVec2 display = ImVec2(900, 940), bool wrap = true,
                          std::function<void(ImGuiIO&)> setup = {});
    ~ImGuiHarness() override;
    ImGuiHarness(const ImGuiHarness&) = delete;
    ImGuiHarness& operator=(const ImGuiHarness&) = delete;

    void frame();                  // one frame with the current mouse state
    void frames(int n) { for (int i = 0; i < n; ++i) frame(); }
    void set_display(ImVec2 display) { display_ = display; }

    // Items seen in the last frame.
    bool has(std::string_view label) const;
    int count(std::string_view label) const;
    ImVec2 center(std::string_view label, int index = 0) const;  // fails the test when missing
    ImVec2 size(std::string_view label, int index = 0) const;    // fails the test when missing

    // Clicks the index-th item with this label (hover frame, down frame, up frame).
    void click(std::string_view label, int index = 0);
    // Presses on the item at `from_fraction` of its width, moves to `to_fraction`
    // over `steps` frames, and releases.
    void drag(std::string_view label, float from_fraction, float to_fraction, int steps = 5, int index = 0);
    // Low-level mouse control.
    void move_mouse(ImVec2 pos);
    void mouse_down(bool down);
    // Presses `key` (an index into io.KeysDown: SDL's scancode, as ImGui's
    // SDL backend fills it) for one frame, with Ctrl (or Shift) held when
    // asked, then releases it in a second frame.
    void press(int key, bool ctrl = false, bool shift = false);
    // The ImGui id of the index-th item with this label in the last frame (0: none).
    ImGuiID id(std::string_view label, int index = 0) const;

    ImGuiContext* context() const { return ctx_; }
    // All text drawn in the last frame, in order, one entry per line of
    // ImGui's text log (the whole frame when `draw` uses a single top-level
    // window with child windows).
    std::vector<std::string> drawn_texts() const { return texts_; }
    bool drew_text(std::string_view needle) const;  // any drawn text contains needle
    // Off: the frames log no text (ImGui draws every clipped item while it logs).
    void log_texts(bool on) { log_ = on; }

    void note(std::string_view label, ImVec2 min, ImVec2 max) override;

private:
    void collect_texts();

    DrawFn draw_;
    ImVec2 display_;
    bool wrap_;
    ImGuiContext* ctx_ = nullptr;
    std::map<std::string, std::vector<std::pair<ImVec2, ImVec2>>, std::less<>> items_, pending_;
    std::map<std::string, std::vector<ImGuiID>, std::less<>> ids_, pending_ids_;
    std::vector<std::string> texts_;
    std::string log_text_;  // what ImGui's log handed over in this frame
    ImVec2 mouse_{-1, -1};
    bool down_ = false;
    bool log_ = true;
    int key_ = -1;
    bool ctrl_ = false;
    bool shift_ = false;
};

}  // namespace hushlink::test
