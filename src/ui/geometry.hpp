#pragma once
// Where the window opens, and what of it the preferences file keeps
// (resident/window_prefs.hpp reads and writes it).
//
// Keys of the preferences file:
//   window.x, window.y          the inner area's top-left corner, in the window
//                               system's screen coordinates (pixels on X11)
//   window.width, window.height the inner size in points, so a window keeps
//                               its size in a change of scale
//   window.exchange_panel       the exchange panel is open (true/false)
//   window.exchange_panel_width its width in points

#include <cstdint>
#include <optional>
#include <span>
#include <vector>


namespace hushlink::ui {

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};
struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

inline constexpr Size kDefaultSize{900, 940};  // points
inline constexpr Size kMinimumSize{620, 600};  // points
inline constexpr int kExchangePanelDefaultWidth = 430;  // points

// What the preferences file keeps of the window.
struct WindowPrefs {
    std::optional<Point> position;  // screen coordinates
    std::optional<Size> size;       // points
    bool exchange_panel = false;
    int exchange_panel_width = kExchangePanelDefaultWidth;  // points
    friend bool operator==(const WindowPrefs&, const WindowPrefs&) = default;
};


// Where the window opens, in screen coordinates.
struct Placement {
    std::optional<Point> position;  // none: the window system places it
    Size size;
    Size minimum;
    friend bool operator==(const Placement&, const Placement&) = default;
};

// The monitors' work areas (the screen less panels and docks), the primary
// one first; `frame` is what the window manager adds around the inner area
// (title bar and borders) as left, top, right, bottom.
struct Desktop {
    std::vector<Rect> work_areas;
    int frame_left = 0, frame_top = 0, frame_right = 0, frame_bottom = 0;
};

// The saved size (else the default) in points times `scale`, no larger than
// the work area it opens on, and never under the minimum size, itself no
// larger than that area. The saved position is kept when its corner lies in
// a monitor's work area, moved just enough for the whole window to fit that
// area; otherwise the window is centred on the primary monitor.
Placement place_window(const WindowPrefs& prefs, const Desktop& desktop, float scale);

// Room a dock or a panel keeps for itself along an edge of the screen
// (X11's _NET_WM_STRUT_PARTIAL): `depth` pixels in from that edge, over
// [start, end] along it.
enum class Edge : std::uint8_t { Left, Right, Top, Bottom };
struct Strut {
    Edge edge = Edge::Top;
    int depth = 0;
    int start = 0;
    int end = 0;
    friend bool operator==(const Strut&, const Strut&) = default;
};

// A monitor's area less the room the docks beside it keep, on a screen of
// `screen` pixels: what a window manager would publish as the work area,
// for an X server where none does (_NET_WORKAREA missing). Struts that
// would leave nothing are not believed: the area stays whole.
Rect less_struts(Rect area, Size screen, std::span<const Strut> struts);

}  // namespace hushlink::ui
