// Which window system the window asks SDL for: Wayland first in a Wayland
// session (X11 through Xwayland only when the compositor cannot be reached),
// X11 first elsewhere, and the user's SDL_VIDEODRIVER left to SDL.

#include <gtest/gtest.h>

#include "ui/event_wait.hpp"

namespace hushlink::test {
namespace {

TEST(VideoDriverOrder, WaylandSessionsGetWaylandAndTheUserDecides) {
    struct Case {
        const char* wayland_display;
        const char* user_choice;
        std::optional<std::string> order;
    };
    const Case cases[] = {
        {"wayland-0", nullptr, "wayland,x11"},
        {"wayland-1", "", "wayland,x11"},
        {nullptr, nullptr, "x11,wayland"},
        {"", nullptr, "x11,wayland"},
        {"wayland-0", "x11", std::nullopt},
        {nullptr, "wayland", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wayland_display ? c.wayland_display : "(unset)") + " / " +
                     (c.user_choice ? c.user_choice : "(unset)"));
        EXPECT_EQ(ui::video_driver_order(c.wayland_display, c.user_choice), c.order);
    }
}

}  // namespace
}  // namespace hushlink::test
