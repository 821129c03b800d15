// The battery icon as pixels: the bar filled to the tenth, its colour, the
// charging mark, at every size the item offers. No display needed.

#include "tray/icon.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace hushlink::tray {
namespace {

struct LookCase {
    std::uint8_t level;
    int tenths;
    std::uint32_t colour;
};

TEST(BatteryLook, TenthsAndColourByLevel) {
    constexpr LookCase kCases[] = {
        {0, 0, icon_colour::critical},  {1, 1, icon_colour::critical},  {10, 1, icon_colour::critical},
        {11, 2, icon_colour::low},      {20, 2, icon_colour::low},      {21, 3, icon_colour::full},
        {40, 4, icon_colour::full},     {80, 8, icon_colour::full},     {91, 10, icon_colour::full},
        {100, 10, icon_colour::full},   {255, 10, icon_colour::full},
    };
    for (const LookCase& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.level));
        const BatteryLook look = battery_look(c.level, false);
        EXPECT_EQ(look.tenths, c.tenths);
        EXPECT_EQ(bar_colour(look), c.colour);
    }
}

std::size_t count(const IconImage& image, std::uint32_t colour) {
    std::size_t n = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) n += image.pixel(x, y) == colour;
    }
    return n;
}

// How many bar columns are filled in the bar's middle row.
int filled_columns(const IconImage& image, const BarArea& bar, std::uint32_t colour) {
    int n = 0;
    for (int x = bar.x; x < bar.x + bar.width; ++x) n += image.pixel(x, bar.y + bar.height / 2) == colour;
    return n;
}

class ABatteryIcon : public ::testing::TestWithParam<int> {};

TEST_P(ABatteryIcon, FillsTheBarToTheLevelFromTheLeft) {
    const int size = GetParam();
    const BarArea bar = bar_area(size);
    ASSERT_GE(bar.width, 10) << "a bar narrower than ten pixels cannot show ten steps";
    for (std::uint8_t level : {80, 40, 10}) {
        SCOPED_TRACE(static_cast<int>(level));
        const BatteryLook look = battery_look(level, false);
        const IconImage image = draw_battery_icon(look, size);
        ASSERT_EQ(image.width, size);
        ASSERT_EQ(image.height, size);
        ASSERT_EQ(image.argb.size(), static_cast<std::size_t>(size) * size * 4);
        const std::uint32_t colour = bar_colour(look);
        const int columns = filled_columns(image, bar, colour);
        EXPECT_NEAR(columns, bar.width * level / 100.0, 0.5 + 1e-9) << "filled " << columns << " of " << bar.width;
        // The filled columns start at the bar's left end, and every pixel of
        // that colour is in them: a rectangle, nothing outside it.
        EXPECT_EQ(image.pixel(bar.x, bar.y), colour);
        EXPECT_EQ(image.pixel(bar.x, bar.y + bar.height - 1), colour);
        EXPECT_EQ(count(image, colour), static_cast<std::size_t>(columns) * bar.height);
        // The corners stay transparent, so the panel shows through.
        EXPECT_EQ(image.pixel(0, 0) >> 24, 0u);
        EXPECT_EQ(image.pixel(size - 1, size - 1) >> 24, 0u);
    }
}

TEST_P(ABatteryIcon, EveryTenthLooksDifferent) {
    const int size = GetParam();
    const BarArea bar = bar_area(size);
    int previous = -1;
    for (int tenths = 0; tenths <= 10; ++tenths) {
        const BatteryLook look{tenths, false};
        const int columns = filled_columns(draw_battery_icon(look, size), bar, bar_colour(look));
        EXPECT_GT(columns, previous) << tenths << " tenths";
        previous = columns;
    }
    EXPECT_EQ(previous, bar.width);
}

// An empty battery has no bar to colour: it must not look calmer than 10 %.
TEST_P(ABatteryIcon, AnEmptyBatteryIsRedAsTenPercentIs) {
    const int size = GetParam();
    for (const bool charging : {false, true}) {
        SCOPED_TRACE(charging ? "charging" : "not charging");
        const IconImage empty = draw_battery_icon(battery_look(0, charging), size);
        EXPECT_GE(count(empty, icon_colour::critical), static_cast<std::size_t>(2 * size))
            << "the empty battery's case is red";
        EXPECT_EQ(filled_columns(empty, bar_area(size), icon_colour::critical), 0) << "and its bar stays empty";
    }
    EXPECT_EQ(count(draw_battery_icon(battery_look(50, false), size), icon_colour::critical), 0u);
}

TEST_P(ABatteryIcon, ChargingAddsTheBoltOverTheBar) {
    const int size = GetParam();
    const IconImage plain = draw_battery_icon(battery_look(40, false), size);
    const IconImage charging = draw_battery_icon(battery_look(40, true), size);
    EXPECT_EQ(count(plain, icon_colour::bolt), 0u);
    // A bolt big enough to see: at least a twentieth of the icon.
    EXPECT_GE(count(charging, icon_colour::bolt), static_cast<std::size_t>(size * size / 20));
    // It covers part of the bar; the rest of the bar is as before.
    EXPECT_LT(count(charging, icon_colour::full), count(plain, icon_colour::full));
    EXPECT_GT(count(charging, icon_colour::full), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ABatteryIcon, ::testing::ValuesIn(kIconSizes),
                         [](const auto& info) { return std::to_string(info.param) + "px"; });

}  // namespace
}  // namespace hushlink::tray
