#include "ui/app.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <type_traits>

#include "common/text.hpp"

namespace hushlink::ui {

template <class... F>
struct overloaded : F... {
    using F::operator()...;
};

std::string tray_status_text(const ConnectionStatus& status, const std::optional<protocol::DeviceState>& state) {
    return std::visit(
        overloaded{
            [](const status::Idle&) -> std::string { return "не подключено"; },
            [](const status::Connecting& s) { return fmt::format("подключение к {}…", s.mac); },
            [&](const status::Connected& s) {
                std::string batteries;
                if (state && state->battery1 && state->battery2) {
                    batteries = fmt::format(" · {}% / {}%", *state->battery1, *state->battery2);
                }
                return fmt::format("{} · канал {}{}", protocol::short_name(s.model), s.channel, batteries);
            },
            [](const status::Failed&) -> std::string { return "ошибка подключения"; },
        },
        status);
}

std::string badge_text(const ConnectionStatus& status) {
    return std::visit(overloaded{
                          [](const status::Idle&) -> std::string { return "не подключено"; },
                          [](const status::Connecting& s) { return fmt::format("подключение к {}…", s.mac); },
                          [](const status::Connected& s) {
                              return fmt::format("{} · канал {}", protocol::short_name(s.model), s.channel);
                          },
                          [](const status::Failed&) -> std::string { return "ошибка"; },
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

ChannelText parse_channel_text(std::string_view text) {
    text = text::trim(text);
    if (text.empty()) return {true, std::nullopt};
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return {false, std::nullopt};
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return {false, std::nullopt};
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return {false, std::nullopt};
    }
    if (value < 1 || value > 30) return {false, std::nullopt};
    return {true, static_cast<std::uint8_t>(value)};
}

GuiApp::GuiApp(const cli::CliOptions& options, const config::SavedDevice& saved_device,
               transport::WorkerHandle worker, WindowPlatform platform)
    : commands(std::move(worker.commands)),
      events(std::move(worker.events)),
      saved(saved_device),
      connect_at_start_(options.mac.has_value()),
      platform_(std::move(platform)) {
    auto [tray_tx, tray_rx] = make_channel<tray::TrayRequest>();
    tray_requests = std::move(tray_rx);
    tray_sender_ = std::move(tray_tx);
    model_choice = options.model ? options.model : saved.model;
    mac_text = options.mac ? *options.mac : saved.mac.value_or("");
    if (options.channel) {
        channel_text = std::to_string(*options.channel);
    } else if (saved.channel) {
        channel_text = std::to_string(*saved.channel);
    }
}

void GuiApp::start() {
    if (platform_.start_tray) {
        auto started = platform_.start_tray(std::move(tray_sender_), "не подключено");
        if (started) {
            tray = std::move(*started);
            tray_text = "не подключено";
            log("Значок в системном лотке создан");
        } else {
            log(fmt::format("Системный лоток недоступен: {}", started.error().full_text()));
        }
    }
    tray_sender_ = Sender<tray::TrayRequest>();
    start_scan();
    if (connect_at_start_) {
        connect();
    } else if (!mac_text.empty()) {
        log(fmt::format("Сохранённое устройство: {} — выберите его в списке или нажмите «Подключиться»", mac_text));
    }
}

void GuiApp::frame(WindowShell& shell) {
    process_messages(shell);
    layout(shell);
}

void GuiApp::process_messages(WindowShell& shell) {
    drain_tray(shell);
    drain_worker();
    drain_scan();
    handle_close_request(shell);
}

bool GuiApp::take_repaint_request() { return std::exchange(repaint_now_, false); }

void GuiApp::send(Command command) {
    if (!commands.send(std::move(command))) log("Поток ввода-вывода завершился");
}

void GuiApp::send_shutdown() { (void)commands.send(cmd::Shutdown{}); }

void GuiApp::log(std::string line) {
    log_lines.push_back(std::move(line));
    while (log_lines.size() > kLogLimit) log_lines.pop_front();
}

bool GuiApp::tray_running() const { return tray != nullptr && tray->running(); }

bool GuiApp::connecting_or_connected() const {
    return std::holds_alternative<status::Connecting>(status) || std::holds_alternative<status::Connected>(status);
}

// --- tray requests, close, exit ---

void GuiApp::drain_tray(WindowShell& shell) {
    while (auto request = tray_requests.try_recv()) {
        switch (*request) {
            case tray::TrayRequest::Show:
                show_window(shell);
                break;
            case tray::TrayRequest::Quit:
                quit(shell);
                break;
            case tray::TrayRequest::Toggle:
                if (shell.minimized() || hidden) {
                    show_window(shell);
                } else {
                    hide_or_quit(shell);
                }
                break;
        }
    }
}

void GuiApp::show_window(WindowShell& shell) {
    hidden = false;
    shell.show();
    shell.restore();
    shell.focus();
    repaint_now_ = true;
}

void GuiApp::hide_or_quit(WindowShell& shell) {
    if (tray_running()) {
        hidden = true;
        shell.hide();
        repaint_now_ = true;
    } else {
        quit(shell);
    }
}

void GuiApp::quit(WindowShell& shell) {
    if (quitting) return;
    quitting = true;
    send_shutdown();
    shell.close();
}

void GuiApp::handle_close_request(WindowShell& shell) {
    if (!shell.close_requested()) return;
    if (!quitting && tray_running()) {
        shell.cancel_close();
        hide_or_quit(shell);
    } else if (!quitting) {
        quitting = true;
        send_shutdown();
    }
}

void GuiApp::on_exit() {
    send_shutdown();
    if (tray) tray->shutdown();
}

// --- worker events ---

void GuiApp::drain_worker() {
    bool handled = false;
    while (auto event = events.try_recv()) {
        handle(std::move(*event));
        handled = true;
    }
    if (handled) repaint_now_ = true;
}

void GuiApp::handle(WorkerEvent event) {
    std::visit(overloaded{
                   [&](ev::Connecting& e) { status = status::Connecting{std::move(e.mac)}; },
                   [&](ev::Connected& e) {
                       status = status::Connected{e.model, e.channel};
                       mac_text = e.mac;
                       channel_text = std::to_string(e.channel);
                       saved.model = e.model;
                       saved.mac = e.mac;
                       saved.channel = e.channel;
                       if (platform_.save_config) platform_.save_config(saved);
                       log(fmt::format("Подключено: {} (канал {})", protocol::display_name(e.model), e.channel));
                       update_tray_status();
                   },
                   [&](ev::State& e) {
                       device_state = std::move(e.state);
                       equalizer_on_state(eq, device_state, Clock::now());
                       if (device_state->noise) noise_on_state(noise, *device_state);
                       update_tray_status();
                   },
                   [&](ev::Closed& e) {
                       device_state.reset();
                       if (e.error) {
                           log(fmt::format("Ошибка: {}", *e.error));
                           status = status::Failed{std::move(*e.error)};
                       } else {
                           log("Соединение закрыто");
                           status = status::Idle{};
                       }
                       update_tray_status();
                   },
                   [&](ev::Log& e) { log(std::move(e.line)); },
               },
               event);
}

void GuiApp::update_tray_status() {
    std::string text = tray_status_text(status, device_state);
    if (text == tray_text) return;
    tray_text = std::move(text);
    if (tray) tray->update_status(tray_text);
}

// --- scanning and connecting ---

void GuiApp::start_scan() {
    if (scanning) return;
    scanning = true;
    scan_error.reset();
    auto [tx, rx] = make_channel<scan::ScanEvent>();
    scan_receiver = std::move(rx);
    try {
        std::thread thread([scan = platform_.scan, out = std::move(tx)]() mutable {
            pthread_setname_np(pthread_self(), "soundcore-scan");
            if (scan) scan(std::move(out));
        });
        thread.detach();
    } catch (const std::system_error&) {
        // The sender went with the thread's state: the receiver sees the
        // channel closed and the scan ends with nothing found.
    }
    log("Поиск Bluetooth-устройств…");
}

void GuiApp::drain_scan() {
    if (!scan_receiver) return;
    bool took = false;
    bool finished = false;
    while (true) {
        auto message = scan_receiver->try_recv();
        if (!message) {
            if (message.error() == RecvError::Disconnected) finished = true;
            break;
        }
        took = true;
        std::visit(overloaded{
                       [](scan::scan_ev::Started&) {},
                       [&](scan::scan_ev::Devices& d) {
                           found_devices = std::move(d.devices);
                           if (!text::trim(mac_text).empty()) return;
                           const auto known = std::count_if(found_devices.begin(), found_devices.end(),
                                                            [](const auto& f) { return f.model.has_value(); });
                           if (known != 1) return;
                           const auto it = std::find_if(found_devices.begin(), found_devices.end(),
                                                        [](const auto& f) { return f.model.has_value(); });
                           select_device(scan::FoundDevice(*it));
                       },
                       [&](scan::scan_ev::Finished& f) {
                           scanning = false;
                           scan_error = std::move(f.error);
                           finished = true;
                       },
                   },
                   *message);
    }
    if (finished) {
        scanning = false;
        scan_receiver.reset();
        if (scan_error) {
            log(fmt::format("Поиск устройств: {}", *scan_error));
        } else {
            log(fmt::format("Поиск завершён: {}", found_devices.empty()
                                                      ? std::string("ничего не найдено")
                                                      : fmt::format("устройств — {}", found_devices.size())));
        }
    }
    auto_connect();
    if (took || finished) repaint_now_ = true;
}

void GuiApp::select_device(const scan::FoundDevice& device) {
    mac_text = device.mac;
    if (device.model) model_choice = device.model;
    channel_text.clear();
    log(fmt::format("Выбрано: {} ({})", device.name, device.mac));
}

void GuiApp::connect() {
    auto_connect_done = true;
    const std::string mac(text::trim(mac_text));
    if (mac.empty()) {
        log("Укажите MAC-адрес наушников");
        return;
    }
    const ChannelText channel = parse_channel_text(channel_text);
    if (!channel.valid) {
        log("Канал должен быть числом от 1 до 30");
        return;
    }
    status = status::Connecting{mac};
    device_state.reset();
    log(fmt::format("Подключение к {}…", mac));
    send(cmd::Connect{mac, model_choice, channel.channel});
}

void GuiApp::auto_connect() {
    if (auto_connect_done) return;
    if (connecting_or_connected()) {
        auto_connect_done = true;
        return;
    }
    const auto online = std::count_if(found_devices.begin(), found_devices.end(),
                                      [](const auto& f) { return f.connected; });
    if (online != 1) return;
    const scan::FoundDevice device =
        *std::find_if(found_devices.begin(), found_devices.end(), [](const auto& f) { return f.connected; });
    auto_connect_done = true;
    select_device(device);
    log(fmt::format("Одно подключённое устройство — подключаюсь сразу: {}", device.name));
    connect();
}

void GuiApp::drop_connection() {
    send(cmd::Disconnect{});
    status = status::Idle{};
    device_state.reset();
    auto_connect_done = true;
    for (auto& device : found_devices) device.connected = false;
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
    };
}

}  // namespace hushlink::ui
