#pragma once
// The window's application object.
//
// GuiApp owns everything the window shows; every frame it drains its three
// channels (tray requests, worker events, scan events), handles a close
// request and lays out the panels from its fields. Other threads reach it only
// through those channels and through the tray handle.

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
#include "scan/scanner.hpp"
#include "transport/events.hpp"
#include "transport/worker.hpp"
#include "tray/tray.hpp"
#include "ui/draw.hpp"
#include "ui/panels.hpp"
#include "ui/platform.hpp"
#include "ui/shell.hpp"

namespace hushlink::ui {

namespace status {
struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
};
struct Connecting {
    std::string mac;
    friend bool operator==(const Connecting&, const Connecting&) = default;
};
struct Connected {
    protocol::Model model;
    std::uint8_t channel = 0;
    friend bool operator==(const Connected&, const Connected&) = default;
};
struct Failed {
    std::string error;
    friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace status

using ConnectionStatus = std::variant<status::Idle, status::Connecting, status::Connected, status::Failed>;

inline constexpr std::size_t kLogLimit = 600;
inline constexpr int kProtocolPanelDefaultWidth = 430;

// The one-line tray status: "не подключено", "подключение к {}…",
// "{} · канал {}{}" (with " · {}% / {}%" when both batteries are known),
// "ошибка подключения".
std::string tray_status_text(const ConnectionStatus& status, const std::optional<protocol::DeviceState>& state);
// The header badge's text: "не подключено", "подключение к {}…", "{} · канал {}", "ошибка".
std::string badge_text(const ConnectionStatus& status);
ImU32 badge_colour(const ConnectionStatus& status);
// Reads the channel text: empty = search; otherwise an optional "+" and
// decimal digits with a value of 1..30. Anything else is invalid.
struct ChannelText {
    bool valid = false;
    std::optional<std::uint8_t> channel;  // none = search
};
ChannelText parse_channel_text(std::string_view text);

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
    void send(Command command);
    void log(std::string line);
    void start_scan();
    void select_device(const scan::FoundDevice& device);
    void connect();
    void auto_connect();
    // The "×" of the device list: cancel the attempt or disconnect.
    void drop_connection();
    void show_window(WindowShell& shell);
    void hide_or_quit(WindowShell& shell);
    void quit(WindowShell& shell);
    void update_tray_status();
    bool tray_running() const;
    bool connecting_or_connected() const;
    PanelContext panel_context();

    // Fields (the sections read and change them directly).
    Sender<Command> commands;
    Receiver<WorkerEvent> events;
    Receiver<tray::TrayRequest> tray_requests;
    std::optional<Receiver<scan::ScanEvent>> scan_receiver;
    config::SavedDevice saved;
    std::optional<protocol::Model> model_choice;
    std::optional<protocol::DeviceState> device_state;
    std::string mac_text;
    std::string channel_text;
    std::deque<std::string> log_lines;
    std::vector<scan::FoundDevice> found_devices;
    std::string tray_text = "не подключено";
    std::optional<std::string> scan_error;
    ConnectionStatus status = status::Idle{};
    EqualizerState eq;
    NoiseSliders noise;
    bool scanning = false;
    bool auto_connect_done = false;
    bool protocol_panel_shown = false;
    bool autoscroll = true;
    bool hidden = false;
    bool quitting = false;
    std::unique_ptr<tray::TrayHandle> tray;
    float protocol_panel_width = kProtocolPanelDefaultWidth;
    Fonts fonts;

private:
    void drain_tray(WindowShell& shell);
    void drain_worker();
    void drain_scan();
    void handle_close_request(WindowShell& shell);
    void handle(WorkerEvent event);
    void send_shutdown();

    bool connect_at_start_;
    WindowPlatform platform_;
    Sender<tray::TrayRequest> tray_sender_;  // handed to the tray at start
    bool repaint_now_ = false;
    float header_height_ = 66.0f;  // measured by the last frame's header
};

}  // namespace hushlink::ui
