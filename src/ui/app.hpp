#pragma once
// The window's application object: the window's view of the program.
//
// GuiApp draws the session (the connection, the device list, the log) and
// the window's own fields (its copy of the device state, the panels' edits,
// the exchange panel), and turns input into requests: commands to the
// session, and what only the program that shows the window decides (hide,
// quit, where the window was) through WindowRequests. It owns nothing but
// what it draws.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/state.hpp"
#include "session/session.hpp"
#include "ui/draw.hpp"
#include "ui/geometry.hpp"
#include "ui/keyboard.hpp"
#include "ui/log_view.hpp"
#include "ui/panels.hpp"
#include "ui/program.hpp"
#include "ui/shell.hpp"

namespace hushlink::ui {

using session::ConnectionStatus;
namespace status = session::status;

// The header badge's text: "не подключено", "подключение к {}…", "{} · подключено", "ошибка"
// ("соединение потеряно" for a link that dropped).
std::string badge_text(const ConnectionStatus& status);
ImU32 badge_colour(const ConnectionStatus& status);

// What the window asks of the program that shows it; an empty entry does nothing.
struct WindowRequests {
    // Ctrl+Q: the program ends; Esc: into the tray, or the end without one.
    // Both act on the shell the layout was given.
    std::function<void(WindowShell& shell)> quit;
    std::function<void(WindowShell& shell)> hide;
    std::function<bool()> can_hide;  // a tray host shows the icon
    // The window's place and inner size after a move or a resize.
    std::function<void(std::optional<Point> position, Size size, Clock::time_point now)> moved;  // no position: Wayland tells none
    // The exchange panel as the user left it after a frame (width in points).
    std::function<void(bool shown, int width, Clock::time_point now)> exchange_panel;
    // The program asked for a frame at once (true once per request).
    std::function<bool()> take_repaint;
    // The program's own switches, in the tray menu's order (those this
    // program has), and a click on one: the program writes it.
    std::function<std::vector<ProgramSwitch>()> program_switches;
    std::function<void(ProgramSwitchId id, bool on)> set_program_switch;
    // The equalizer panel saves, renames or deletes a saved curve; the
    // program sends the new list back through GuiApp::use_curves.
    std::function<void(const CurveEdit& edit)> edit_curve;
};

class GuiApp {
public:
    GuiApp(session::SessionView& session, WindowRequests requests, bool emulated = false);
    GuiApp(const GuiApp&) = delete;
    GuiApp& operator=(const GuiApp&) = delete;

    // The layout part of a frame (inside an ImGui frame).
    void layout(WindowShell& shell);
    // True once since the last call when something asked for a frame at once.
    bool take_repaint_request();
    // The window system reports a move or a resize.
    void window_moved(std::optional<Point> position, Size size, Clock::time_point now);
    // The exchange panel opens as it was left.
    void use_window_prefs(const WindowPrefs& prefs);
    // The saved equalizer curves, at first and after every change.
    void use_curves(std::vector<config::SavedCurve> list);

    // Operations used by the sections.
    void send(Command command) { session.send(std::move(command)); }
    void log(std::string line) { session.log(std::move(line)); }
    void hide_or_quit(WindowShell& shell);
    void quit(WindowShell& shell);
    // Closing the window only hides it.
    bool tray_running() const;
    // The program's switches, as the program has them now; a click on one.
    std::vector<ProgramSwitch> program_switches() const;
    void set_program_switch(ProgramSwitchId id, bool on);
    // The device is emulated (the demo).
    bool emulated() const { return emulated_; }
    PanelContext panel_context();

    // The connection, the device list and the log.
    session::SessionView& session;

    // Fields (the sections read and change them directly).
    // The window's copy of the device state: the panels write their local
    // changes into it until the next state report replaces it.
    std::optional<protocol::DeviceState> device_state;
    EqualizerState eq;
    NoiseSliders noise;
    std::vector<config::SavedCurve> curves;  // as the program last sent them
    bool protocol_panel_shown = false;
    bool autoscroll = true;
    bool hide_quiet_polls = true;  // the exchange panel leaves out unchanged polls
    ImGuiTextFilter log_filter;
    bool focus_log_filter = false;  // the filter takes the keyboard in the next frame (Ctrl+L)
    LogView log_view;
    float protocol_panel_width = kExchangePanelDefaultWidth;  // points
    Fonts fonts;
    // Which sections are open, by title, as the last frame left them; a
    // section named here before it is first drawn opens (or not) so.
    std::map<std::string, bool> sections_open;
    // How far the central panel is scrolled (points), as the last frame left it.
    float central_scroll = 0.0f;
    // The central panel is scrolled to central_scroll in the next frame (a window that starts as the last one was left).
    bool restore_scroll = false;

private:
    void shortcuts(WindowShell& shell);
    void note_preferences(Clock::time_point now);
    void on_session_change(session::Change change);

    WindowRequests requests_;
    KeyboardFocus keyboard_;  // Tab through every control, Enter to press
    bool emulated_ = false;
    bool repaint_now_ = false;
    float header_height_ = 0.0f;  // measured by the last frame's header; 0 before the first
    bool nothing_focused_ = true;  // as the last frame ended: no field, popup or keyboard focus
    bool keyboard_placed_ = false;  // the central panel took the keyboard in the first frame
};

}  // namespace hushlink::ui
