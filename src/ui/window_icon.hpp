#pragma once
// The program's icon on its window (_NET_WM_ICON on X11): the
// task bar, Alt+Tab and the title bar show it. Its sizes are the icon drawn
// for the desktop entry, rendered at build time and embedded in the program
// as PNG, so the window has it wherever the program runs from.

#include <array>
#include <span>
#include <vector>

#include "common/error.hpp"

namespace hushlink::ui {

// The embedded PNGs, smallest first (generated from the icon's SVG).
extern const std::array<std::span<const unsigned char>, 5> kWindowIconPngs;

struct IconPixels {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;  // R, G, B, A per pixel, rows top to bottom, not premultiplied
};

// One PNG decoded to RGBA; an error names libpng's reason.
Result<IconPixels> decode_png(std::span<const unsigned char> png);

// Every embedded size, decoded.
Result<std::vector<IconPixels>> window_icons();

}  // namespace hushlink::ui
