#pragma once
// The window mode's entry: opens the window and runs the frame loop until
// the window closes.

#include <cstdint>
#include <functional>

#include <imgui.h>

#include "cli/options.hpp"
#include "common/error.hpp"
#include "config/config.hpp"
#include "ui/platform.hpp"

namespace hushlink::ui {

class GuiApp;

// Seen after every frame by an observer (the smoke test); return false to
// quit the way the tray's "Выход" does.
struct FrameReport {
    const GuiApp& app;
    int index = 0;           // 0 for the first frame
    bool presented = false;  // rendered and swapped (not skipped as unchanged or hidden)
};
using FrameObserver = std::function<bool(const FrameReport&)>;

// Fails with "не удалось открыть окно: {}" when the window shell cannot start.
Result<void> run_window(const cli::CliOptions& options, const config::SavedDevice& saved,
                        const WindowPlatform& platform, FrameObserver observer = {});

// A hash of everything the renderer would draw: display size, vertices,
// indices, commands with their clip rectangles and textures. Two frames with
// the same hash look the same.
std::uint64_t hash_draw_data(const ImDrawData& data);

// The window-open error: the shell's own text, with a second line for a
// static build that cannot load the X11 and OpenGL libraries.
Error window_open_error(const std::string& shell_error);

}  // namespace hushlink::ui
