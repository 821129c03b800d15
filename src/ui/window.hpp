#pragma once
// The frame loop's pacing and the window's helpers that need no window system.

#include <chrono>
#include <cstdint>

#include <imgui.h>

#include "common/error.hpp"

namespace hushlink::ui {

// A picture still moving, or ImGui timing something, is drawn this often
// (FramePacer::timed: the loop sleeps at most this long).
inline constexpr std::chrono::milliseconds kFramePeriod{200};

// When the frame loop draws. The loop sleeps until the window system, one of
// the program's channels or one of its timers has something; a frame (NewFrame, layout, Render, the draw-data hash)
// runs only when something may change the picture: a handled message, input,
// damage, a picture still moving, or ImGui with something running. An idle
// wake draws nothing.
class FramePacer {
public:
    // What one wake of the loop found.
    struct Wake {
        bool messages = false;  // draining the channels asked for a repaint
        bool input = false;     // keys, text, pointer, buttons, wheel, focus, size, minimize
        bool damaged = false;   // the window system lost the picture of a shown window
    };
    // What ImGui has going on after a frame (see imgui_activity).
    struct Activity {
        bool running = false;         // wants frames while nothing comes in
        bool scroll_pending = false;  // a window scrolls in its next frame
    };

    // Whether this wake draws a frame.
    bool draw(const Wake& wake) const;
    // After a drawn frame: `changed` when its picture differs from the last
    // frame's, `repaint` when the layout asked for another frame at once.
    void drawn(const Wake& wake, bool changed, Activity activity, bool repaint);
    // The next frame is due at once: the loop polls instead of waiting.
    bool immediate() const { return next_ == Next::Now; }
    // The next wake draws (a picture still moving): the loop sleeps at most a frame period.
    bool timed() const { return next_ == Next::Timer; }

private:
    enum class Next {
        Idle,   // only a message, input or damage brings a frame
        Timer,  // the next wake draws, whatever woke the loop
        Now,    // draw without waiting
    };
    Next next_ = Next::Now;  // the first frame
};

// Running: a text field is active (its cursor blinks), an item or a mouse
// button is held, a window (tooltip, popup, combo list) is still hidden or
// fitting its size, a window moves to the front by keyboard, a drag and drop
// is going on, or an item has been hovered for less than a second (hover
// delays). Scroll pending: SetScrollHere and friends take effect next frame.
FramePacer::Activity imgui_activity(const ImGuiContext& context);

// Pixels per point: the content scale the window system reports (Xft.dpi / 96
// on X11, the output's scale on Wayland), or GDK_SCALE when that is a whole
// number above 1 and the window system reports 1.
float content_scale(float reported, const char* gdk_scale);

// A hash of everything the renderer would draw: display size, vertices,
// indices, commands with their clip rectangles and textures. Two frames with
// the same hash look the same.
std::uint64_t hash_draw_data(const ImDrawData& data);

// The window-open error: the shell's own text, with a second line for a
// static build that cannot load the X11 and OpenGL libraries.
Error window_open_error(const std::string& shell_error);

}  // namespace hushlink::ui
