#pragma once
// How a battery level looks, the same in the tray icon and in the window's
// battery bars: filled in tenths, green, amber at 20 % and below, red at 10 %
// and below. Colours as 0xAARRGGBB.

#include <algorithm>
#include <cstdint>

namespace hushlink {

// What the battery icon shows; levels in the same tenth look the same.
struct BatteryLook {
    int tenths = 0;  // 0..10: how much of the bar is filled
    bool charging = false;
    friend bool operator==(const BatteryLook&, const BatteryLook&) = default;
};

// 0 % is empty; 1..10 % is one tenth, 11..20 % two, ... 91..100 % all ten.
constexpr BatteryLook battery_look(std::uint8_t level, bool charging) {
    const int clamped = std::min<int>(level, 100);
    return BatteryLook{(clamped + 9) / 10, charging};
}

namespace battery_colour {
inline constexpr std::uint32_t full = 0xFF3DBE4B;      // above 20 %
inline constexpr std::uint32_t low = 0xFFF0A020;       // 11..20 %
inline constexpr std::uint32_t critical = 0xFFE53935;  // 10 % and below
inline constexpr std::uint32_t bolt = 0xFFFFE14D;      // the charging mark
}  // namespace battery_colour

// The bar's colour for a look.
constexpr std::uint32_t bar_colour(const BatteryLook& look) {
    if (look.tenths <= 1) return battery_colour::critical;
    if (look.tenths == 2) return battery_colour::low;
    return battery_colour::full;
}

}  // namespace hushlink
