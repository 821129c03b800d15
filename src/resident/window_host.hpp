#pragma once
// The window as a process of its own. Showing the window starts the window
// process (hushlink-window) with one end of a socketpair; the host sends it
// the session as it is and then every change, and turns what it sends back
// into the program's operations. Hiding asks the process to hand back its
// view state (open sections, scroll, the exchange panel's filter) and end:
// the next window starts from it, and the program maps no window library
// while hidden. A window process that ends by itself (a crash in a GL driver
// or a font) is logged; the link and the tray stay, and the window can be
// shown again.

#include <chrono>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "resident/platform.hpp"
#include "ui/geometry.hpp"
#include "ui/shell.hpp"
#include "window_channel/endpoint.hpp"
#include "window_channel/session_copy.hpp"

namespace hushlink::resident {

class Resident;

class WindowHost final : public ui::WindowShell {
public:
    WindowHost(WindowSpawner spawn, Resident& resident);
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;
    // A window still there is told to close and given a moment to end.
    ~WindowHost() override;

    // Starts the window process and waits until its window is on screen or
    // could not open (the start of a program not hidden in the tray).
    Result<void> open_now(std::chrono::milliseconds limit);

    // --- ui::WindowShell, as the program drives it ---
    void show() override;
    void hide() override;
    void restore() override;
    void focus() override;
    void close() override;
    void cancel_close() override { close_requested_ = false; }
    bool close_requested() const override { return !closing_ && close_requested_; }
    bool minimized() const override { return presence_.minimized; }
    bool focused() const override { return presence_.focused; }
    void set_clipboard(const std::string&) override {}  // the window process has the clipboard

    // --- the main loop's part ---
    // What to watch: the channel (for writing too while frames wait) and the process's end.
    void add_watches(std::vector<pollfd>& fds) const;
    // After a wake: what the window sent, handled; a process that ended, noticed.
    void serve();
    // After the program handled its messages: a frame it asked for, and what
    // the window shows of the program (whether closing only hides).
    void sync(bool repaint);
    bool should_close() const { return closing_ || close_requested_; }
    // A process that closed its channel must have ended by then.
    std::optional<std::chrono::steady_clock::time_point> next_due() const { return ending_by_; }
    // The program quits: what the window says as it ends (a move of its last
    // moment) is taken, for at most `limit`.
    void wind_down(std::chrono::milliseconds limit);
    // A window process runs (shown, or handing back its view before it ends).
    bool running() const { return static_cast<bool>(child_); }

private:
    enum class Phase {
        None,     // no window process
        Shown,    // the window process runs and shows the window
        Leaving,  // it was asked to hide or close, or could not open: it ends by itself
    };

    void start();
    void send(const window_channel::ToWindow& message);
    void handle(window_channel::ToResident message);
    // The process has ended (or is killed after `grace`): what it means for the program.
    void gone(std::chrono::milliseconds grace);
    window_channel::ProgramState program() const;

    WindowSpawner spawn_;
    Resident& resident_;
    window_channel::SessionFeed feed_;
    std::unique_ptr<WindowChild> child_;
    window_channel::ResidentEnd channel_;
    Phase phase_ = Phase::None;
    std::optional<window_channel::ViewState> view_;  // as the last window handed it back
    std::optional<ui::Point> last_position_;         // where the last window was
    window_channel::to_resident::Presence presence_;
    window_channel::ProgramState program_sent_;
    bool opened_ = false;           // the window process said Opened (or OpenFailed)
    std::optional<std::string> open_failure_;
    bool show_after_leaving_ = false;
    bool first_open_ = false;
    bool font_told_ = false;  // a window said that no face has Cyrillic: the next ones do not
    std::optional<std::chrono::steady_clock::time_point> ending_by_;  // the channel closed: the process ends by then  // open_now() waits: a failure is its result, not told again
    bool closing_ = false;
    bool close_requested_ = false;
};

}  // namespace hushlink::resident
