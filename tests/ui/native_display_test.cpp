// Which window system the window asks SDL for: Wayland first in a Wayland
// session (X11 through Xwayland only when the compositor cannot be reached),
// X11 alone elsewhere, the user's SDL_VIDEODRIVER left to SDL, and no SDL at
// all without a display of either kind.

#include <gtest/gtest.h>

#include "ui/event_wait.hpp"

namespace hushlink::test {
namespace {

TEST(VideoDriverOrder, WaylandSessionsGetWaylandAndTheUserDecides) {
    struct Case {
        const char* display;
        const char* wayland_display;
        const char* user_choice;
        std::optional<std::string> order;
    };
    const Case cases[] = {
        {nullptr, "wayland-0", nullptr, "wayland,x11"},
        {":0", "wayland-1", "", "wayland,x11"},
        {":0", nullptr, nullptr, "x11"},
        {":0", "", nullptr, "x11"},
        {":0", "wayland-0", "x11", std::nullopt},
        {nullptr, nullptr, "wayland", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.display ? c.display : "(unset)") + " / " +
                     (c.wayland_display ? c.wayland_display : "(unset)") + " / " +
                     (c.user_choice ? c.user_choice : "(unset)"));
        const auto order = ui::video_driver_order(c.display, c.wayland_display, c.user_choice);
        ASSERT_TRUE(order) << order.error().full_text();
        EXPECT_EQ(*order, c.order);
    }
}

TEST(VideoDriverOrder, NoDisplayOfEitherKindIsNoSession) {
    for (const char* display : {static_cast<const char*>(nullptr), ""}) {
        for (const char* wayland_display : {static_cast<const char*>(nullptr), ""}) {
            const auto order = ui::video_driver_order(display, wayland_display, nullptr);
            ASSERT_FALSE(order);
            EXPECT_EQ(order.error().full_text(),
                      "нет графического сеанса (не заданы DISPLAY и WAYLAND_DISPLAY); для терминала — --cli");
        }
    }
}

}  // namespace
}  // namespace hushlink::test
