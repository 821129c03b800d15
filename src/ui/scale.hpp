#pragma once
// Sizes in the window's code are points: 1 point is 1 pixel on a 96-dpi
// screen. pt() turns points into ImGui's units for the window's scale, the
// monitor's content scale (2 at 192 dpi, with GDK_SCALE=2, or on a Wayland
// output of scale 2). The window sets the scale before the first frame and
// again when the window moves to a monitor of another scale; the fonts are
// rasterized at the scaled size and the style's sizes are scaled with it.

#include <imgui.h>

namespace hushlink::ui {

// ImGui units per point; 1 until the window sets it.
float scale();
void set_scale(float units_per_point);

inline float pt(float points) { return points * scale(); }
inline ImVec2 pt(float x, float y) { return ImVec2(x * scale(), y * scale()); }
// Back from ImGui units to points.
inline float to_points(float units) { return units / scale(); }

// Sets the scale for one scope and puts the old one back (tests, the atlas rebuild).
class ScopedScale {
public:
    explicit ScopedScale(float units_per_point) : old_(scale()) { set_scale(units_per_point); }
    ScopedScale(const ScopedScale&) = delete;
    ScopedScale& operator=(const ScopedScale&) = delete;
    ~ScopedScale() { set_scale(old_); }

private:
    float old_;
};

}  // namespace hushlink::ui
