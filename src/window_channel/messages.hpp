#pragma once
// The private channel between the resident program and its window process:
// every message either side sends, described once. Both executables are
// built from this file; codec.cpp names each message's fields for the
// encoder, in the order they are declared here.
//
// The resident program starts the window process when the window is to be
// shown, with one end of a socketpair, and sends it a Snapshot: the session
// as it is (status, state, devices, log, battery history), the program's
// state the window shows, where the window was and the view state the last
// window handed back. Then every change, as it happens. The window sends
// back what the user asks (session operations, the program's requests, the
// switches), what the window system tells of the window (opened, moved,
// minimised, focused, closed), and, asked to hide, its view state before it
// ends.
//
// On the stream each message is a frame: a 4-byte little-endian length, then
// a JSON object {"t": <the message's index in its variant>, "v": <fields>}.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/command.hpp"
#include "protocol/state.hpp"
#include "scan/scanner.hpp"
#include "session/packet_log.hpp"
#include "config/curves.hpp"
#include "session/session.hpp"
#include "ui/geometry.hpp"
#include "ui/program.hpp"

namespace hushlink::window_channel {

// What a window keeps of itself from one showing to the next, handed back
// before it ends: which sections are open, where the central panel was
// scrolled, the exchange panel's own switches and filter, and ImGui's own
// settings (as SaveIniSettingsToMemory writes them).
struct ViewState {
    std::map<std::string, bool> sections;  // by title: open
    float central_scroll = 0.0f;           // pixels
    bool autoscroll = true;
    bool hide_quiet_polls = true;
    std::string log_filter;
    std::string imgui_settings;
    friend bool operator==(const ViewState&, const ViewState&) = default;
};

// The program's side of what the window shows beside the session.
struct ProgramState {
    bool can_hide = false;  // a tray host shows the icon: closing only hides
    bool emulated = false;  // the demo's device
    std::vector<ui::ProgramSwitch> switches;  // the "Программа" section's, as the tray has them
    friend bool operator==(const ProgramState&, const ProgramState&) = default;
};

// The session as the window starts from it.
struct SessionCopy {
    session::ConnectionStatus status;
    std::string address;  // the connected device's
    std::optional<protocol::DeviceState> state;
    std::vector<scan::FoundDevice> devices;
    bool scanning = false;
    std::optional<std::string> scan_error;
    std::string target_address;
    session::PacketLog::Saved log;
    std::vector<session::BatteryPoint> battery_history;
    friend bool operator==(const SessionCopy&, const SessionCopy&) = default;
};

// A saved curve's edit asked in the equalizer panel (ui::CurveEdit).
enum class CurveEditKind : std::uint8_t { Save, Rename, Delete };

// --- from the resident program to the window ---
namespace to_window {
// The first message: everything the window shows, and how to open it.
struct Snapshot {
    SessionCopy session;
    ProgramState program;
    ui::WindowPrefs prefs;           // the window's place, size and exchange panel
    std::optional<ViewState> view;   // none: the first showing of this run
    std::vector<config::SavedCurve> curves;
    bool font_told = false;  // a window of this run already said that no face has Cyrillic
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
struct Status {
    session::ConnectionStatus status;
    std::string address;  // the connected device's; empty while not connected
    friend bool operator==(const Status&, const Status&) = default;
};
struct State {
    std::optional<protocol::DeviceState> state;
    friend bool operator==(const State&, const State&) = default;
};
struct Devices {
    std::vector<scan::FoundDevice> devices;
    bool scanning = false;
    std::optional<std::string> scan_error;
    friend bool operator==(const Devices&, const Devices&) = default;
};
struct Target {
    std::string address;
    friend bool operator==(const Target&, const Target&) = default;
};
// A change of the packet log, replayed on the window's copy.
struct Log {
    session::LogOp op;
    friend bool operator==(const Log&, const Log&) = default;
};
// One more battery point, or (`whole`) the history anew (it was thinned or cleared).
struct Batteries {
    std::vector<session::BatteryPoint> points;
    bool whole = false;
    friend bool operator==(const Batteries&, const Batteries&) = default;
};
struct Program {
    ProgramState program;
    friend bool operator==(const Program&, const Program&) = default;
};
// The saved equalizer curves, after every change.
struct Curves {
    std::vector<config::SavedCurve> curves;
    friend bool operator==(const Curves&, const Curves&) = default;
};
// Show the window, un-minimise it and give it the keyboard.
struct Show {
    friend bool operator==(const Show&, const Show&) = default;
};
// Raise it and give it the keyboard.
struct Focus {
    friend bool operator==(const Focus&, const Focus&) = default;
};
// Something changed that the picture shows: draw a frame now.
struct Repaint {
    friend bool operator==(const Repaint&, const Repaint&) = default;
};
// Into the tray: hand the view state back (ViewSaved), then end.
struct Hide {
    friend bool operator==(const Hide&, const Hide&) = default;
};
// The program quits: end now.
struct Close {
    friend bool operator==(const Close&, const Close&) = default;
};
}  // namespace to_window

using ToWindow = std::variant<to_window::Snapshot, to_window::Status, to_window::State, to_window::Devices,
                              to_window::Target, to_window::Log, to_window::Batteries, to_window::Program,
                              to_window::Show, to_window::Focus, to_window::Repaint, to_window::Hide,
                              to_window::Close, to_window::Curves>;

// --- from the window to the resident program ---
namespace to_resident {
// The window is on screen, at this place (none on Wayland) and size (points).
struct Opened {
    std::optional<ui::Point> position;
    ui::Size size;
    bool builtin_font = false;  // no font with Cyrillic was found
    friend bool operator==(const Opened&, const Opened&) = default;
};
// No window could be opened; the process ends after this.
struct OpenFailed {
    std::string error;
    friend bool operator==(const OpenFailed&, const OpenFailed&) = default;
};
// The window system moved or resized the window.
struct Moved {
    std::optional<ui::Point> position;
    ui::Size size;
    friend bool operator==(const Moved&, const Moved&) = default;
};
// Minimised or not, with the keyboard or not: what a click on the tray icon does depends on it.
struct Presence {
    bool minimized = false;
    bool focused = false;
    friend bool operator==(const Presence&, const Presence&) = default;
};
// The exchange panel as the user left it (width in points).
struct ExchangePanel {
    bool shown = false;
    int width = 0;
    friend bool operator==(const ExchangePanel&, const ExchangePanel&) = default;
};
// The title bar's close button or the window manager.
struct CloseRequested {
    friend bool operator==(const CloseRequested&, const CloseRequested&) = default;
};
// Esc: into the tray.
struct HideRequested {
    friend bool operator==(const HideRequested&, const HideRequested&) = default;
};
// Ctrl+Q: the program ends.
struct QuitRequested {
    friend bool operator==(const QuitRequested&, const QuitRequested&) = default;
};
// The session's operations.
struct Send {
    Command command;
    friend bool operator==(const Send&, const Send&) = default;
};
struct Log {
    std::string line;
    friend bool operator==(const Log&, const Log&) = default;
};
struct ClearLog {
    friend bool operator==(const ClearLog&, const ClearLog&) = default;
};
struct StartScan {
    friend bool operator==(const StartScan&, const StartScan&) = default;
};
struct SelectDevice {
    scan::FoundDevice device;
    friend bool operator==(const SelectDevice&, const SelectDevice&) = default;
};
struct Connect {
    friend bool operator==(const Connect&, const Connect&) = default;
};
struct Disconnect {
    friend bool operator==(const Disconnect&, const Disconnect&) = default;
};
// A click on one of the "Программа" section's switches.
struct SetSwitch {
    ui::ProgramSwitchId id = ui::ProgramSwitchId::Notifications;
    bool on = false;
    friend bool operator==(const SetSwitch&, const SetSwitch&) = default;
};
struct EditCurve {
    CurveEditKind kind = CurveEditKind::Save;
    config::SavedCurve curve;
    std::string new_name;
    friend bool operator==(const EditCurve&, const EditCurve&) = default;
};
// After Hide: what the next window starts from. The window ends after it.
struct ViewSaved {
    ViewState view;
    friend bool operator==(const ViewSaved&, const ViewSaved&) = default;
};
}  // namespace to_resident

using ToResident = std::variant<to_resident::Opened, to_resident::OpenFailed, to_resident::Moved,
                                to_resident::Presence, to_resident::ExchangePanel, to_resident::CloseRequested,
                                to_resident::HideRequested, to_resident::QuitRequested, to_resident::Send,
                                to_resident::Log, to_resident::ClearLog, to_resident::StartScan,
                                to_resident::SelectDevice, to_resident::Connect, to_resident::Disconnect,
                                to_resident::ViewSaved, to_resident::EditCurve, to_resident::SetSwitch>;

}  // namespace hushlink::window_channel
