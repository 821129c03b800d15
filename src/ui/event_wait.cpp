// Kept apart from the window's code: Xlib's header defines macros (None,
// Status, Bool) that clash with ordinary names.

#include "ui/event_wait.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace hushlink::ui {

void wait_for_events(std::span<const int> fds, std::optional<std::chrono::milliseconds> timeout) {
    constexpr std::chrono::milliseconds kFallback{200};
    Display* display = glfwGetX11Display();
    if (display == nullptr) {
        glfwWaitEventsTimeout(std::chrono::duration<double>(timeout ? std::min(*timeout, kFallback) : kFallback).count());
        return;
    }
    // Events Xlib has already read (during the last frame's round trips) would
    // not make the connection readable again. XPending also flushes requests.
    if (XPending(display) == 0) {
        std::vector<pollfd> watched;
        watched.reserve(fds.size() + 1);
        watched.push_back(pollfd{ConnectionNumber(display), POLLIN, 0});
        for (const int fd : fds) watched.push_back(pollfd{fd, POLLIN, 0});
        const int ms = timeout ? static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout->count(), 0, 60'000))
                               : -1;
        while (::poll(watched.data(), watched.size(), ms) < 0 && errno == EINTR) {
        }
    }
    glfwPollEvents();
}

}  // namespace hushlink::ui
