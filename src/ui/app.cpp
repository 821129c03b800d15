/*
 * Maps the session's connection status to the header badge's text and colour, and wires GuiApp to
 * the session and to the program that shows the window. The constructor copies the session's state
 * and then subscribes, so later state reports refresh the window's copy and settle the equalizer
 * and noise panels' local edits. A repaint is asked for when those edits change or when the
 * program asks. Every WindowRequests entry is optional: a call through an empty one does nothing,
 * and a query on one returns false or an empty list.
 */
#include "ui/app.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "common/overloaded.hpp"

namespace hushlink::ui {

std::string badge_text(const ConnectionStatus& status) {
    return std::visit(overloaded{
                          [](const status::Idle&) -> std::string { return "не подключено"; },
                          [](const status::Connecting& s) { return fmt::format("подключение к {}…", s.mac); },
                          [](const status::Connected& s) {
                              return fmt::format("{} · подключено", protocol::short_name(s.model));
                          },
                          [](const status::Failed& s) -> std::string {
                              // A failure with `lost` set reads "соединение потеряно"; any other
                              // failure reads "ошибка".
                              return s.lost ? "соединение потеряно" : "ошибка";
                          },
                      },
                      status);
}

ImU32 badge_colour(const ConnectionStatus& status) {
    return std::visit(overloaded{
                          [](const status::Idle&) { return colour::grey; },
                          [](const status::Connecting&) { return colour::amber; },
                          [](const status::Connected&) { return colour::status_green; },
                          [](const status::Failed&) { return colour::red; },
                      },
                      status);
}

GuiApp::GuiApp(session::SessionView& session, WindowRequests requests, bool emulated)
    : session(session), requests_(std::move(requests)), emulated_(emulated) {
    // The state is read before subscribing, so the first frame has a copy before any change
    // arrives.
    device_state = session.state();
    session.observe([this](session::Change change) { on_session_change(change); });
}

void GuiApp::on_session_change(session::Change change) {
    // Only state reports touch the window's copies; other kinds of change are ignored here.
    if (change != session::Change::State) return;
    const EqualizerState eq_before = eq;
    const NoiseSliders noise_before = noise;
    device_state = session.state();
    if (device_state) {
        equalizer_on_state(eq, device_state, Clock::now());
        // The noise sliders are updated only when the report carries a noise part; otherwise they
        // keep their values.
        if (device_state->noise) noise_on_state(noise, *device_state);
    }
    // A report equal to the last one is no news to the session, but it can
    // settle the window's own copies: a pending preset confirmed or expired,
    // a slider let go that the device did not follow.
    if (eq != eq_before || noise != noise_before) repaint_now_ = true;
}

bool GuiApp::take_repaint_request() {
    // The program's flag is taken first, so both flags are cleared on every call. Checking the own
    // flag first with `||` would leave a program request pending for the next call.
    const bool program = requests_.take_repaint && requests_.take_repaint();
    return std::exchange(repaint_now_, false) || program;
}

void GuiApp::window_moved(std::optional<Point> position, Size size, Clock::time_point now) {
    if (requests_.moved) requests_.moved(position, size, now);
}

void GuiApp::use_window_prefs(const WindowPrefs& prefs) {
    protocol_panel_shown = prefs.exchange_panel;
    protocol_panel_width = static_cast<float>(prefs.exchange_panel_width);
}

void GuiApp::use_curves(std::vector<config::SavedCurve> list) {
    // An identical list changes nothing and asks for no repaint.
    if (list == curves) return;
    curves = std::move(list);
    repaint_now_ = true;
}

// After a frame's layout: the exchange panel as the user left it.
void GuiApp::note_preferences(Clock::time_point now) {
    if (requests_.exchange_panel) {
        // The width is rounded to whole points, e.g. 312.6 becomes 313.
        requests_.exchange_panel(protocol_panel_shown, static_cast<int>(std::lround(protocol_panel_width)), now);
    }
}

void GuiApp::hide_or_quit(WindowShell& shell) {
    if (requests_.hide) requests_.hide(shell);
}

void GuiApp::quit(WindowShell& shell) {
    if (requests_.quit) requests_.quit(shell);
}

// False while no can_hide was given.
bool GuiApp::tray_running() const { return requests_.can_hide && requests_.can_hide(); }

std::vector<ProgramSwitch> GuiApp::program_switches() const {
    return requests_.program_switches ? requests_.program_switches() : std::vector<ProgramSwitch>{};
}

void GuiApp::set_program_switch(ProgramSwitchId id, bool on) {
    if (requests_.set_program_switch) requests_.set_program_switch(id, on);
}

PanelContext GuiApp::panel_context() {
    return PanelContext{
        .state = *device_state,
        .eq = eq,
        .noise = noise,
        .send = [this](Command c) { send(std::move(c)); },
        .log = [this](std::string line) { log(std::move(line)); },
        .now = Clock::now(),
        .small_font = fonts.small,
        .curves = &curves,
        .edit_curve = requests_.edit_curve ? std::function<void(CurveEdit)>([this](CurveEdit edit) {
            requests_.edit_curve(edit);
        })
                                           : std::function<void(CurveEdit)>(),
    };
}

}  // namespace hushlink::ui
