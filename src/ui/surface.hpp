#pragma once
// The window on screen, as its loop sees it: made when the window is shown,
// destroyed when it hides into the tray. Nothing here names the toolkit
// (sdl_window.cpp), which only the window's process (and the tests) link.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "ui/draw.hpp"
#include "ui/geometry.hpp"
#include "ui/shell.hpp"

struct ImGuiContext;

namespace hushlink::ui {

class GuiApp;

// What one frame did.
struct FrameDone {
    bool drawn = false;      // NewFrame, layout and Render ran
    bool presented = false;  // and the picture was swapped onto the screen
    int width = 0;           // the window's inner size in pixels (its framebuffer)
    int height = 0;
    float scale = 1.0f;      // pixels per point
};

class WindowSurface : public WindowShell {
public:
    // Sleeps until the window system has an event, one of `fds` turns
    // readable or `timeout` passes (none: no time-out), then handles the
    // window system's events.
    virtual void wait(std::span<const int> fds, std::optional<std::chrono::milliseconds> timeout) = 0;
    // Tells `app` of a move or a resize the last wait() read. Called after
    // every wait, before anything may quit, so that a move in the last
    // moment is kept.
    virtual void report_move(GuiApp& app) = 0;
    // A frame when something may change the picture (`messages`: the app
    // asked for one) or the window system reported something since the last.
    virtual FrameDone frame(GuiApp& app, bool messages) = 0;
    // The next frame is due at once / within a frame period (a picture still moving).
    virtual bool immediate() const = 0;
    virtual bool timed() const = 0;
    // The window's close flag (the user's request or close()).
    virtual bool should_close() const = 0;
    // The inner area's place in screen coordinates (none on Wayland, which
    // tells no window where it is) and its size in points.
    virtual std::pair<std::optional<Point>, Size> geometry() const = 0;
    virtual const Fonts& fonts() const = 0;
    // No font with Cyrillic was found: ImGui's own font is used.
    virtual bool builtin_font() const = 0;
};

// Opens a window placed by `prefs`, shown. The ImGui context is made on the
// first opening and kept by the caller across openings (the panels' open
// sections and scroll positions live in it); the font atlas, the OpenGL
// context and the window go with the surface.
using WindowOpener =
    std::function<Result<std::unique_ptr<WindowSurface>>(const WindowPrefs& prefs, ImGuiContext*& context)>;

// Opens the SDL window.
Result<std::unique_ptr<WindowSurface>> open_sdl_window(const WindowPrefs& prefs, ImGuiContext*& context);

}  // namespace hushlink::ui
