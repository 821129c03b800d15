#pragma once
// The tray icon while a device is connected: a battery drawn by the program,
// filled in tenths to the lowest level the device reports, green, amber at
// 20 % and below, red at 10 % and below (an empty one has a red case), with
// a lightning mark while it charges. Drawn as StatusNotifierItem pixmaps (ARGB32, network byte order),
// so every tray host shows the same picture, whatever its icon theme.

#include <array>
#include <cstdint>
#include <vector>

#include "common/battery_look.hpp"

namespace hushlink::tray {

// The sizes the item offers; hosts pick the nearest and scale.
inline constexpr std::array<int, 3> kIconSizes{22, 32, 48};

// The battery's look and colours are the window's too (common/battery_look.hpp).
using ::hushlink::BatteryLook;
using ::hushlink::bar_colour;
using ::hushlink::battery_look;
namespace icon_colour = ::hushlink::battery_colour;

// Where the bar lies in an icon of `size` pixels: the fully charged bar's rectangle.
struct BarArea {
    int x = 0, y = 0, width = 0, height = 0;
};
BarArea bar_area(int size);

struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;  // A, R, G, B per pixel, rows top to bottom

    // The pixel at (x, y) as 0xAARRGGBB.
    std::uint32_t pixel(int x, int y) const;
};

IconImage draw_battery_icon(const BatteryLook& look, int size);

}  // namespace hushlink::tray
