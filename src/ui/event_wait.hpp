#pragma once
// The window system behind SDL's window, and the frame loop's sleep on it:
// until the window system has an event, one of the given descriptors turns
// readable, or the time-out passes.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "ui/geometry.hpp"
#include "ui/window_icon.hpp"

struct SDL_Window;

namespace hushlink::ui {

// The order in which SDL tries its video drivers: a Wayland session (one
// that names its compositor in WAYLAND_DISPLAY) gets a native Wayland window,
// Xwayland only when the compositor cannot be reached; any other session an
// X11 one, and no Wayland library is asked to look for a compositor nobody
// named. None when the user chose the driver (SDL_VIDEODRIVER), which SDL
// then follows. An error when neither DISPLAY nor WAYLAND_DISPLAY is set:
// there is no graphical session to open a window in.
Result<std::optional<std::string>> video_driver_order(const char* display, const char* wayland_display,
                                                      const char* user_choice);

class NativeDisplay {
public:
    enum class Kind {
        X11,
        Wayland,
        Other,  // a driver without a descriptor to wait on
    };

    explicit NativeDisplay(SDL_Window* window);

    Kind kind() const { return kind_; }

    // X11: Xft.dpi / 96 from the X server's resource database, as the
    // desktop's other programs read it; 1 where it is not set (and on any
    // other window system).
    float resource_scale() const;

    // X11: the window's icon in every size (_NET_WM_ICON; SDL would set one
    // size). Nothing elsewhere.
    void set_icon(const std::vector<IconPixels>& icons) const;

    // X11 without a window manager that publishes the work area
    // (_NET_WORKAREA on the root window): the screen's size and the room
    // its docks and panels keep (their _NET_WM_STRUT_PARTIAL, else
    // _NET_WM_STRUT), for the window to keep out of. Nothing where the work
    // area is published (SDL's usable bounds have it) or on another system.
    struct DockRoom {
        Size screen;
        std::vector<Strut> struts;
    };
    std::optional<DockRoom> dock_room() const;

    // Handles nothing itself: the caller drains SDL's queue afterwards. No
    // time-out: sleeps until an event or a descriptor. Without a descriptor
    // of the window system, wakes at least every 200 ms; on Wayland, while a
    // key is held, often enough for SDL to repeat it.
    void wait(std::span<const int> fds, std::optional<std::chrono::milliseconds> timeout) const;

private:
    Kind kind_ = Kind::Other;
    void* display_ = nullptr;  // Display* or wl_display*
    unsigned long x11_window_ = 0;
};

}  // namespace hushlink::ui
