#pragma once
// The window's application object.
//
// GuiApp is the window over a session: every frame it drains the tray
// requests, lets the session drain the worker's and the scanner's channels,
// handles a close request and lays out the panels from the session and its
// own fields. Other threads reach it only through those channels and through
// the tray handle.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/options.hpp"
#include "common/channel.hpp"
#include "config/config.hpp"
#include "protocol/state.hpp"
#include "session/session.hpp"
#include "transport/worker.hpp"
#include "tray/tray.hpp"
#include "ui/draw.hpp"
#include "ui/panels.hpp"
#include "ui/platform.hpp"
#include "ui/shell.hpp"

namespace hushlink::ui {

using session::ConnectionStatus;
namespace status = session::status;

inline constexpr int kProtocolPanelDefaultWidth = 430;

// The header badge's text: "не подключено", "подключение к {}…", "{} · канал {}", "ошибка".
std::string badge_text(const ConnectionStatus& status);
ImU32 badge_colour(const ConnectionStatus& status);

// The session's starting values from the command line and the saved device.
session::Start session_start(const cli::CliOptions& options, const config::SavedDevice& saved);

class GuiApp {
public:
    // Start-up step 1: holds the worker's channel ends and creates the tray
    // channel; the starting values come from the options and the saved device.
    GuiApp(const cli::CliOptions& options, const config::SavedDevice& saved, transport::WorkerHandle worker,
           WindowPlatform platform);
    GuiApp(const GuiApp&) = delete;
    GuiApp& operator=(const GuiApp&) = delete;

    // Start-up steps 2-4: the tray, the first scan, the connection to --mac.
    void start();

    // The frame callback: messages, then the layout (inside an ImGui frame).
    void frame(WindowShell& shell);
    // The message part of a frame: tray requests, worker events, scan events,
    // close request. Needs no ImGui frame.
    void process_messages(WindowShell& shell);
    // The layout part of a frame.
    void layout(WindowShell& shell);
    // The exit callback.
    void on_exit();

    // True once since the last call when something asked for a frame at once.
    bool take_repaint_request();

    // Operations used by the sections.
    void send(Command command) { session.send(std::move(command)); }
    void log(std::string line) { session.log(std::move(line)); }
    void show_window(WindowShell& shell);
    void hide_or_quit(WindowShell& shell);
    void quit(WindowShell& shell);
    void update_tray_status();
    bool tray_running() const;
    PanelContext panel_context();

    // The connection, the device list and the log.
    session::Session session;

    // Fields (the sections read and change them directly).
    Receiver<tray::TrayRequest> tray_requests;
    // The window's copy of the device state: the panels write their local
    // changes into it until the next state report replaces it.
    std::optional<protocol::DeviceState> device_state;
    std::string tray_text = "не подключено";
    EqualizerState eq;
    NoiseSliders noise;
    bool protocol_panel_shown = false;
    bool autoscroll = true;
    bool hidden = false;
    bool quitting = false;
    std::unique_ptr<tray::TrayHandle> tray;
    float protocol_panel_width = kProtocolPanelDefaultWidth;
    Fonts fonts;

private:
    void drain_tray(WindowShell& shell);
    void handle_close_request(WindowShell& shell);
    void on_session_change(session::Change change);

    WindowPlatform platform_;
    Sender<tray::TrayRequest> tray_sender_;  // handed to the tray at start
    bool repaint_now_ = false;
    float header_height_ = 66.0f;  // measured by the last frame's header
};

}  // namespace hushlink::ui
