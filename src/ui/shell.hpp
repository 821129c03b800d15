#pragma once
// The window operations the resident program relies on. Its shell
// (resident/run.cpp) implements them over the window module's surface (SDL,
// sdl_window.cpp); the tests use a fake that records the calls.

#include <string>

namespace hushlink::ui {

class WindowShell {
public:
    virtual ~WindowShell() = default;

    virtual void show() = 0;        // make the window visible
    virtual void hide() = 0;        // make it invisible (it stays open)
    virtual void restore() = 0;     // un-minimize
    virtual void focus() = 0;       // raise the window and give it the keyboard
    virtual void close() = 0;       // close the window: the frame loop ends
    virtual void cancel_close() = 0;  // forget the user's close request

    // The user asked to close the window (title-bar button, window manager).
    virtual bool close_requested() const = 0;
    virtual bool minimized() const = 0;
    // The window has the keyboard focus.
    virtual bool focused() const = 0;

    virtual void set_clipboard(const std::string& text) = 0;
};

}  // namespace hushlink::ui
