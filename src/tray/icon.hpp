#pragma once
// The tray icon while a device is connected: a battery drawn by the program,
// filled in tenths to the lowest level the device reports, green, amber at
// 20 % and below, red at 10 % and below, with a lightning mark while it
// charges. Drawn as StatusNotifierItem pixmaps (ARGB32, network byte order),
// so every tray host shows the same picture, whatever its icon theme.

#include <array>
#include <cstdint>
#include <vector>

namespace hushlink::tray {

// The sizes the item offers; hosts pick the nearest and scale.
inline constexpr std::array<int, 3> kIconSizes{22, 32, 48};

// What the battery icon shows; levels in the same tenth look the same.
struct BatteryLook {
    int tenths = 0;  // 0..10: how much of the bar is filled
    bool charging = false;
    friend bool operator==(const BatteryLook&, const BatteryLook&) = default;
};

// 0 % is empty; 1..10 % is one tenth, 11..20 % two, ... 91..100 % all ten.
BatteryLook battery_look(std::uint8_t level, bool charging);

// Colours as 0xAARRGGBB.
namespace icon_colour {
inline constexpr std::uint32_t full = 0xFF3DBE4B;      // above 20 %
inline constexpr std::uint32_t low = 0xFFF0A020;       // 11..20 %
inline constexpr std::uint32_t critical = 0xFFE53935;  // 10 % and below
inline constexpr std::uint32_t bolt = 0xFFFFE14D;      // the charging mark
}  // namespace icon_colour

// The bar's colour for a look.
std::uint32_t bar_colour(const BatteryLook& look);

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
