/*
 * Works out where the window opens and how large it is from the saved preferences, the monitors'
 * work areas and the scale, and derives a monitor's work area from dock struts. place_window
 * scales sizes from points to pixels, picks the work area, fits the size to the room the frame
 * leaves, then moves the corner so the whole frame lies in that area.
 */
#include "ui/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace hushlink::ui {

namespace {

// Rounds to the nearest pixel: 900 points at scale 1.5 give 1350.
int scaled(int points, float scale) { return static_cast<int>(std::lround(static_cast<float>(points) * scale)); }

Size clamp_size(Size size, Size limit) {
    return Size{std::min(size.width, limit.width), std::min(size.height, limit.height)};
}

}  // namespace

Placement place_window(const WindowPrefs& prefs, const Desktop& desktop, float scale) {
    const Size wanted_points = prefs.size.value_or(kDefaultSize);
    Placement placement;
    placement.size = Size{scaled(wanted_points.width, scale), scaled(wanted_points.height, scale)};
    placement.minimum = Size{scaled(kMinimumSize.width, scale), scaled(kMinimumSize.height, scale)};
    // The sizes are still scaled, but position stays empty and no size is fitted to a monitor.
    if (desktop.work_areas.empty()) return placement;  // nothing known: the window system decides

    // The area the window opens on: the saved corner's monitor, else the primary one.
    const Rect* area = &desktop.work_areas.front();
    bool keep_position = false;
    if (prefs.position) {
        const auto it = std::find_if(desktop.work_areas.begin(), desktop.work_areas.end(),
                                     [&](const Rect& r) { return r.contains(*prefs.position); });
        if (it != desktop.work_areas.end()) {
            area = &*it;
            keep_position = true;
        }
    }
    const int frame_x = desktop.frame_left + desktop.frame_right;
    const int frame_y = desktop.frame_top + desktop.frame_bottom;
    // Never below 1, so a frame larger than the area still leaves a positive size.
    const Size room{std::max(1, area->width - frame_x), std::max(1, area->height - frame_y)};
    placement.minimum = clamp_size(placement.minimum, room);
    placement.size = clamp_size(placement.size, room);
    // The minimum was clamped to the room first, so raising the size to it cannot push the size
    // past the room.
    placement.size.width = std::max(placement.size.width, placement.minimum.width);
    placement.size.height = std::max(placement.size.height, placement.minimum.height);

    // The inner area's corner: the frame's top-left corner lies in the area.
    const int min_x = area->x + desktop.frame_left;
    const int min_y = area->y + desktop.frame_top;
    const int max_x = area->x + area->width - desktop.frame_right - placement.size.width;
    const int max_y = area->y + area->height - desktop.frame_bottom - placement.size.height;
    Point corner;
    if (keep_position) {
        corner = *prefs.position;
    } else {
        // Centres the frame: a 1920-wide area, a 900-wide window and no frame give x = 510.
        corner = Point{area->x + (area->width - placement.size.width - frame_x) / 2 + desktop.frame_left,
                       area->y + (area->height - placement.size.height - frame_y) / 2 + desktop.frame_top};
    }
    // The upper bound is kept at least min_x because std::clamp needs lo <= hi, which a room
    // forced up to 1 can break.
    corner.x = std::clamp(corner.x, min_x, std::max(min_x, max_x));
    corner.y = std::clamp(corner.y, min_y, std::max(min_y, max_y));
    placement.position = corner;
    return placement;
}

Rect less_struts(Rect area, Size screen, std::span<const Strut> struts) {
    int x1 = area.x, y1 = area.y, x2 = area.x + area.width, y2 = area.y + area.height;
    // Whether a strut's stretch along its edge meets the area's [from, to).
    auto along = [](const Strut& s, int from, int to) { return s.start < to && s.end >= from; };
    for (const Strut& s : struts) {
        if (s.depth <= 0) continue;
        switch (s.edge) {
            case Edge::Left:
                // Depth counts from the screen's edge, not the area's, so the left bound is the
                // depth itself and the right is screen.width - depth.
                if (along(s, area.y, area.y + area.height)) x1 = std::max(x1, s.depth);
                break;
            case Edge::Right:
                if (along(s, area.y, area.y + area.height)) x2 = std::min(x2, screen.width - s.depth);
                break;
            case Edge::Top:
                if (along(s, area.x, area.x + area.width)) y1 = std::max(y1, s.depth);
                break;
            case Edge::Bottom:
                if (along(s, area.x, area.x + area.width)) y2 = std::min(y2, screen.height - s.depth);
                break;
        }
    }
    // A strut deeper than the area would leave no width or height; the area is then kept whole.
    if (x2 <= x1 || y2 <= y1) return area;
    return Rect{x1, y1, x2 - x1, y2 - y1};
}

}  // namespace hushlink::ui
