#pragma once
// The X server as a window manager sees it, for whole-program tests: finding
// a process's top-level window, whether it is mapped, moving it and asking it
// to close.
// Xlib's headers stay in x_display.cpp (their macros clash with GoogleTest).

#include <sys/types.h>

#include <optional>
#include <string>

struct _XDisplay;

namespace hushlink::test {

class XDisplay {
public:
    XDisplay();  // the display of $DISPLAY; see open()
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;
    ~XDisplay();

    bool open() const { return display_ != nullptr; }

    // The top-level window of process `pid` or of a process it started (by
    // _NET_WM_PID: the window process) with this WM_CLASS class.
    std::optional<unsigned long> window_of(pid_t pid, const std::string& wm_class);
    // The window exists and is mapped.
    bool viewable(pid_t pid, const std::string& wm_class);
    // Sends WM_DELETE_WINDOW, as a title bar's close button does; false without a window.
    bool request_close(pid_t pid, const std::string& wm_class);
    // Moves the window to (x, y) on the screen, as a window manager does; false without a window.
    bool move(pid_t pid, const std::string& wm_class, int x, int y);

private:
    _XDisplay* display_ = nullptr;
};

}  // namespace hushlink::test
