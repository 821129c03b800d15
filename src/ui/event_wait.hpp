#pragma once
// The frame loop's sleep: until the window system has an event, one of the
// given descriptors turns readable, or the time-out passes.

#include <chrono>
#include <optional>
#include <span>

namespace hushlink::ui {

// Handles the window system's events (glfwPollEvents) before it returns.
// No time-out: sleeps until an event or a descriptor. Where the window system
// gives no descriptor to wait on, wakes at least every 200 ms.
void wait_for_events(std::span<const int> fds, std::optional<std::chrono::milliseconds> timeout);

}  // namespace hushlink::ui
