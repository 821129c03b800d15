#include "resident/resident.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "common/overloaded.hpp"
#include "common/text.hpp"
#include "config/autostart.hpp"
#include "protocol/battery.hpp"
#include "protocol/capabilities.hpp"
#include "resident/window_prefs.hpp"
#include "state_json/json.hpp"
#include "transport/mac.hpp"
#include "tray/device_menu.hpp"
#include "tray/item.hpp"

namespace hushlink::resident {

namespace status = session::status;

session::Start session_start(const cli::CliOptions& options, const config::SavedDevice& saved) {
    session::Start start;
    // An explicit "--model auto" detects the model for this run, whatever was saved.
    start.model = options.model || options.model_auto ? options.model : saved.model;
    start.mac = options.mac ? *options.mac : saved.mac.value_or("");
    if (options.channel) {
        start.channel = std::to_string(*options.channel);
    } else if (saved.channel) {
        start.channel = std::to_string(*saved.channel);
    }
    start.connect_now = options.mac.has_value();
    // A start hidden in the tray scans nothing (a discovery at every login
    // can disturb earbuds already playing): the device list is filled when
    // the window is first shown, and the saved device is followed through BlueZ.
    start.scan_now = !options.hidden;
    start.saved = saved;
    return start;
}

Activation respond_to_activation(bool hidden, bool minimized, bool focused) {
    if (hidden || minimized) return Activation::Show;
    if (!focused) return Activation::Raise;
    return Activation::Hide;
}

std::optional<desktop::AppRequest> forwarded_request(const cli::CliOptions& options) {
    if (options.mac) return desktop::AppRequest{desktop::AppRequest::Kind::Connect, *options.mac, {}};
    if (options.hidden) return std::nullopt;
    return desktop::AppRequest{};
}

InstanceStart claim_instance(const cli::CliOptions& options, const Platform& platform) {
    InstanceStart instance;
    if (!platform.claim_instance) return instance;
    auto [sender, receiver] = make_channel<desktop::AppRequest>();
    instance.requests = std::move(receiver);
    instance.claim = platform.claim_instance(std::move(sender), forwarded_request(options));
    if (auto* claimed = std::get_if<desktop::Claimed>(&*instance.claim); claimed && claimed->service) {
        instance.settings_backlog = claimed->service->settings_backlog();
    }
    return instance;
}

tray::MenuSwitch window_menu_switch(Receiver<SwitchShown> shown, Sender<tray::TrayRequest> requests,
                                    tray::TrayRequest on, tray::TrayRequest off) {
    // Used by the tray's thread alone (and before that by its start-up).
    struct Latest {
        Receiver<SwitchShown> shown;
        Sender<tray::TrayRequest> requests;
        SwitchShown value;

        const SwitchShown& current() {
            while (auto next = shown.try_recv()) value = std::move(*next);
            return value;
        }
    };
    auto latest = std::make_shared<Latest>(Latest{std::move(shown), std::move(requests), {}});
    tray::MenuSwitch entry;
    entry.read = [latest] { return latest->current().on; };
    entry.unavailable = [latest] { return latest->current().unavailable; };
    entry.write = [latest, on, off](bool value) -> Result<void> {
        if (!latest->requests.send(value ? on : off)) return std::unexpected(Error("окно уже закрыто"));
        latest->current();
        latest->value.on = value;
        return {};
    };
    return entry;
}

tray::MenuSwitch autostart_switch(std::string_view program) {
    // The places are looked up once; the file itself at every read.
    auto places = std::make_shared<const config::AutostartPlaces>(config::autostart_places(program));
    tray::MenuSwitch entry;
    entry.read = [places] { return config::autostart_enabled(*places); };
    entry.write = [places](bool on) { return config::set_autostart(*places, on); };
    return entry;
}

std::optional<Command> middle_click_setting(const session::Session& session) {
    const auto& state = session.state();
    if (!session.connected() || !state || !state->noise) return std::nullopt;
    const protocol::Capabilities caps = protocol::capabilities(state->model);
    if (!caps.writable || !caps.has_noise()) return std::nullopt;
    return cmd::NextAmbient{};
}

std::string_view reconnect_unavailable_text(desktop::BluezAbsence why) {
    switch (why) {
        case desktop::BluezAbsence::NoSystemBus:
            return "нет системной шины D-Bus";
        case desktop::BluezAbsence::NoBluez:
            return "нет доступа к BlueZ";
    }
    return "нет доступа к BlueZ";
}

tray::TrayIcon tray_icon(const session::Session& session) {
    const auto& state = session.state();
    if (!session.connected() || !state) return {};
    const auto lowest = protocol::lowest_level(*state);
    if (!lowest) return {};
    return tray::TrayIcon{lowest, protocol::any_charging(*state)};
}

Resident::Resident(const cli::CliOptions& options, const config::SavedDevice& saved, transport::WorkerHandle worker,
                   Platform platform)
    : session(session_start(options, saved), std::move(worker),
              session::SessionPlatform{platform.scan, platform.save_config, platform.now}),
      reconnector(session, [this] { return reconnect_enabled(); }),
      platform_(std::move(platform)),
      start_hidden_(options.hidden) {
    auto [tray_tx, tray_rx] = make_channel<tray::TrayRequest>();
    tray_requests = std::move(tray_rx);
    tray_sender_ = std::move(tray_tx);
    session.observe([this](session::Change change) { on_session_change(change); });
}

void Resident::read_saved_files() {
    use_preferences(platform_.load_preferences ? platform_.load_preferences() : config::Preferences{});
    use_curves(platform_.load_curves ? platform_.load_curves() : config::CurveBook{});
}

void Resident::start(InstanceStart instance) {
    app_requests = std::move(instance.requests);
    if (instance.claim) {
        std::visit(overloaded{
                       [this](desktop::Claimed& claimed) { app_service = std::move(claimed.service); },
                       [](desktop::Forwarded&) {},
                       [this](desktop::Standalone& alone) {
                           log(fmt::format("Служба единственного экземпляра недоступна: {}",
                                           alone.reason.full_text()));
                       },
                   },
                   *instance.claim);
    }
    if (platform_.start_system_bus) {
        auto [sender, receiver] = make_channel<desktop::SystemEvent>();
        system_events = std::move(receiver);
        system_bus = platform_.start_system_bus(std::move(sender));
        // A missing system bus is known at once: the tray starts with it.
        drain_system();
    }
    read_autostart();
    create_tray();
    start_notifier();
    publish_device();  // the saved curves, before any device
    if (start_hidden_) {
        // The window opened invisible. Without a tray at all it is shown at
        // once; without a host yet, after the grace time.
        hidden = true;
        if (!tray) {
            hostless_show_ = HostlessShow{now(), true};
        } else if (!tray_host) {
            hostless_show_ = HostlessShow{now() + kHiddenStartGrace, true};
        }
    }
    session.start();
}

// The tray, at start and again after its own bus connection dropped: the
// entries the program keeps, the device's entries and what the icon shows
// are handed over as the session is now.
void Resident::create_tray() {
    if (!platform_.start_tray) return;
    tray::TrayOptions options;
    if (platform_.autostart.present()) {
        // The tray writes the file on its own thread; the window's copy of
        // the value is read again once it has.
        options.autostart = platform_.autostart;
        options.autostart.write = [write = platform_.autostart.write, requests = tray_sender_](bool on) {
            auto written = write(on);
            if (written) requests.send(tray::TrayRequest::AutostartChanged);
            return written;
        };
    }
    if (system_bus) {
        auto [sender, receiver] = make_channel<SwitchShown>();
        reconnect_shown_ = std::move(sender);
        show_reconnect();
        options.reconnect = window_menu_switch(std::move(receiver), tray_sender_, tray::TrayRequest::ReconnectOn,
                                               tray::TrayRequest::ReconnectOff);
    }
    {
        auto [sender, receiver] = make_channel<SwitchShown>();
        notifications_shown_ = std::move(sender);
        show_notifications();
        options.notifications = window_menu_switch(std::move(receiver), tray_sender_,
                                                   tray::TrayRequest::NotificationsOn,
                                                   tray::TrayRequest::NotificationsOff);
    }
    auto [actions_tx, actions_rx] = make_channel<tray::DeviceAction>();
    tray_actions = std::move(actions_rx);
    options.device_actions = std::move(actions_tx);
    std::string status = session.tray_text();
    auto started = platform_.start_tray(tray_sender_, status, std::move(options));
    if (started) {
        tray = std::move(*started);
        tray_made_at_ = now();
        tray_text = std::move(status);
        tray_icon_shown = {};
        tray_host = tray->host_present();
        if (tray_host) hostless_show_.reset();
        update_tray(true);
        log(tray_host ? "Значок в системном лотке создан"
                      : "Системный лоток пока не найден: значок появится, когда запустится панель с ним");
    } else {
        log(fmt::format("Системный лоток недоступен: {}", started.error().full_text()));
    }
}

// The tray's own connection to the session bus dropped (a call it could not
// answer within the bus's limits, say) while the program goes on: the icon
// is gone for good unless a new tray is made. Made at once after a tray that
// served a while; after one lost soon again, only after a growing wait.
void Resident::tray_lost() {
    if (!tray || quitting) return;
    log("Значок в системном лотке потерял связь с шиной D-Bus — он будет создан заново");
    tray->shutdown();
    tray.reset();
    const Clock::time_point at = now();
    if (tray_made_at_ && at - *tray_made_at_ >= kTrayServedWell) tray_restart_.succeeded();
    const bool again = tray_restart_.due().has_value();
    tray_restart_.failed(at);
    tray_restart_at_ = again ? *tray_restart_.due() : at;
}

void Resident::restart_tray() {
    if (!tray_restart_at_ || now() < *tray_restart_at_) return;
    tray_restart_at_.reset();
    if (quitting || tray) return;
    create_tray();
}

void Resident::process_messages(WindowShell& shell) {
    drain_tray(shell);
    drain_tray_actions();
    drain_app_requests(shell);
    drain_notifier_log();
    drain_notification_clicks(shell);
    const std::uint64_t log_before = session.packet_log().revision();
    if (session.process_messages()) {
        // The idle poll's report, equal to the last one, draws nothing new:
        // only its lines in the exchange log, which show with the panel open.
        const bool logged = session.packet_log().revision() != log_before;
        if (session.take_shown_change() || (logged && window_prefs_.exchange_panel)) repaint_now_ = true;
    }
    if (system_bus) system_bus->process();
    drain_system();
    reconnector.tick(now());
    release_sleep(false);
    session.save_config(now());
    restart_tray();
    show_without_host(shell);
    handle_close_request(shell);
    // Minimized or restored by the window manager, shown or hidden above.
    show_window_state(shell);
    if (failure_) quit(shell);
}

bool Resident::take_repaint_request() { return std::exchange(repaint_now_, false); }

std::vector<int> Resident::inbox_fds() {
    std::vector<int> fds;
    for (const int fd : {tray_requests.wake_fd(), tray_actions.wake_fd(), app_requests.wake_fd(), notifier_log_.wake_fd(),
                         notification_clicks_.wake_fd(), system_events.wake_fd(), system_bus ? system_bus->fd() : -1}) {
        if (fd >= 0) fds.push_back(fd);
    }
    session.wake_fds(fds);
    return fds;
}

std::optional<Clock::time_point> Resident::next_due() const {
    std::optional<Clock::time_point> due;
    if (hostless_show_) due = hostless_show_->at;
    auto earliest = [&due](std::optional<Clock::time_point> at) {
        if (at && (!due || *at < *due)) due = at;
    };
    if (unsaved_since_) {
        const Clock::time_point settled = *unsaved_since_ + kPreferencesSettle;
        const auto retry = preferences_retry_.due();
        earliest(retry && *retry > settled ? *retry : settled);
    }
    earliest(session.next_config_save());
    earliest(tray_restart_at_);
    earliest(reconnector.next_retry());
    earliest(sleep_release_at_);
    if (system_bus) earliest(system_bus->due());
    return due;
}

bool Resident::tray_running() const { return tray != nullptr && tray->running() && tray_host; }

Clock::time_point Resident::now() const { return platform_.now ? platform_.now() : Clock::now(); }

// --- what the window keeps of the session ---

void Resident::on_session_change(session::Change change) {
    reconnector.on_change(change, now());
    for (const session::Alert& alert : alerts_.on_change(session, change)) notify(alert);
    switch (change) {
        case session::Change::State:
            if (session.state()) ++state_reports_;
            update_tray(true);
            publish_battery();
            break;
        case session::Change::Status:
            // The tray follows connections, states and their end, not the
            // attempts: an attempt shows only once its first state arrives.
            update_tray(!std::holds_alternative<status::Connecting>(session.status()));
            publish_battery();
            if (const auto* failed = std::get_if<status::Failed>(&session.status()); failed && failed->channel_busy) {
                tell_channel_busy();
            }
            break;
        case session::Change::Devices:
        case session::Change::Target:
            return;
    }
    publish_device();
}

desktop::DeviceSnapshot device_snapshot(const session::Session& session, std::uint64_t reports) {
    desktop::DeviceSnapshot snapshot;
    snapshot.reports = reports;
    if (const auto* failed = std::get_if<status::Failed>(&session.status())) snapshot.error = failed->error;
    const auto* connected = std::get_if<status::Connected>(&session.status());
    if (connected == nullptr) return snapshot;
    snapshot.connected = true;
    snapshot.address = session.address();
    snapshot.model = protocol::display_name(connected->model);
    if (session.state()) {
        snapshot.state = state_json::json_line(state_json::state_to_json(*session.state(), {session.address(), connected->channel}));
        snapshot.device_state = session.state();
    }
    return snapshot;
}

void Resident::publish_device() {
    if (!app_service) return;
    desktop::DeviceSnapshot snapshot = device_snapshot(session, state_reports_);
    snapshot.curves = curves_.curves();
    app_service->update_device(std::move(snapshot));
}

// What the tray shows, in one piece, so that its signals go out in a row:
// the status text when it changed (not for a connection attempt: see
// on_session_change), the icon when its level or charging changed, and the
// device's part of the menu, which the tray compares with the last one
// itself: a poll that changed nothing costs no signal.
void Resident::update_tray(bool with_status) {
    tray::TrayShow show;
    if (with_status) {
        if (std::string text = session.tray_text(); text != tray_text) {
            tray_text = std::move(text);
            show.status = tray_text;
        }
    }
    if (const tray::TrayIcon icon = tray_icon(session); icon != tray_icon_shown) {
        tray_icon_shown = icon;
        show.icon = icon;
    }
    if (!tray) return;
    show.menu = tray_menu();
    show.window_shown = window_shown_;
    tray->show(show);
}

tray::DeviceMenu Resident::tray_menu() const {
    return tray::device_menu(session.status(), session.state(), session.saved(), curves_.curves());
}

// A click on a device entry: straight to the worker, no timer in between.
void Resident::drain_tray_actions() {
    tray_actions.clear_wake();
    while (auto action = tray_actions.try_recv()) {
        switch (action->kind) {
            case tray::DeviceAction::Kind::Apply:
                if (action->setting) send(std::move(*action->setting));
                break;
            case tray::DeviceAction::Kind::Disconnect:
                session.disconnect();
                break;
            case tray::DeviceAction::Kind::Connect:
                session.connect_saved();
                break;
        }
        repaint_now_ = true;
    }
}

// --- desktop notifications ---

void Resident::start_notifier() {
    if (!platform_.start_notifier) return;
    auto [sender, receiver] = make_channel<std::string>();
    notifier_log_ = std::move(receiver);
    auto [clicks_tx, clicks_rx] = make_channel<desktop::NotificationClicked>();
    notification_clicks_ = std::move(clicks_rx);
    auto started = platform_.start_notifier(std::move(sender), std::move(clicks_tx));
    if (started) {
        notifier = std::move(*started);
    } else {
        log(fmt::format("Уведомления недоступны: {}", started.error().full_text()));
    }
}

void Resident::drain_notifier_log() {
    notifier_log_.clear_wake();
    while (auto line = notifier_log_.try_recv()) log(std::move(*line));
}

// A click on one of the program's notifications: the window comes forward,
// as from the tray's "Показать окно".
void Resident::drain_notification_clicks(WindowShell& shell) {
    notification_clicks_.clear_wake();
    while (notification_clicks_.try_recv()) {
        if (!quitting) show_window(shell);
    }
}

bool Resident::notifications_enabled() const { return preferences_.get_bool(kNotificationsKey, true); }

void Resident::notify(const session::Alert& alert) {
    if (!notifier || !notifications_enabled()) return;
    notifier->show(desktop::Notification{alert.device, alert.summary, alert.body, alert.critical});
}

// The tray's entry was clicked: the preference is written at once.
void Resident::set_notifications(bool on) {
    if (on != notifications_enabled()) {
        preferences_.set_bool(kNotificationsKey, on);
        unsaved_since_ = now();
        save_preferences();
        log(on ? "Уведомления включены" : "Уведомления выключены");
    }
    show_notifications();
}

void Resident::show_notifications() {
    if (notifications_shown_.valid()) notifications_shown_.send(SwitchShown{notifications_enabled(), std::nullopt});
}

// --- tray requests, close, exit ---

void Resident::drain_tray(WindowShell& shell) {
    tray_requests.clear_wake();
    while (auto request = tray_requests.try_recv()) {
        switch (*request) {
            case tray::TrayRequest::Show:
                show_window(shell);
                break;
            case tray::TrayRequest::Quit:
                quit(shell);
                break;
            case tray::TrayRequest::Toggle:
                activate(shell);
                break;
            case tray::TrayRequest::HostAppeared:
                host_appeared();
                break;
            case tray::TrayRequest::HostGone:
                host_gone();
                break;
            case tray::TrayRequest::AutostartFailed:
                log("Не удалось изменить запуск при входе в систему");
                break;
            case tray::TrayRequest::ReconnectOn:
                set_reconnect(true);
                break;
            case tray::TrayRequest::ReconnectOff:
                set_reconnect(false);
                break;
            case tray::TrayRequest::NotificationsOn:
                set_notifications(true);
                break;
            case tray::TrayRequest::NotificationsOff:
                set_notifications(false);
                break;
            case tray::TrayRequest::Lost:
                tray_lost();
                break;
            case tray::TrayRequest::Hide:
                // Never the end of the program: the entry said "Скрыть окно".
                if (!hidden && tray_running()) hide_or_quit(shell);
                break;
            case tray::TrayRequest::NextNoiseMode:
                if (auto setting = middle_click_setting(session)) send(std::move(*setting));
                break;
            case tray::TrayRequest::AutostartChanged:
                read_autostart();
                repaint_now_ = true;
                break;
        }
    }
}

// --- the system bus: BlueZ, sleep, the battery for the desktop ---

void Resident::drain_system() {
    system_events.clear_wake();
    while (auto event = system_events.try_recv()) {
        repaint_now_ = true;
        std::visit(overloaded{
                       [this](desktop::bluez_ev::Ready&) {
                           if (!bluez_absent) return;
                           bluez_absent.reset();
                           log("Служба BlueZ снова доступна");
                           show_reconnect();
                       },
                       [this](desktop::bluez_ev::Device& device) {
                           reconnector.on_bluez(device.address, device.connected, now());
                       },
                       [this](desktop::bluez_ev::Unavailable& gone) {
                           reconnector.on_bluez_gone();
                           if (bluez_absent == gone.why) return;
                           bluez_absent = gone.why;
                           log(fmt::format("Автоматическое переподключение недоступно: {}", gone.reason.full_text()));
                           show_reconnect();
                       },
                       [this](desktop::system_ev::Sleep& sleep) { on_sleep(sleep.starting); },
                       [this](desktop::system_ev::Log& line) { log(std::move(line.line)); },
                   },
                   *event);
    }
}

// Before the machine sleeps the link is let go cleanly (the earbuds would
// lose it anyway, and a half-open channel can keep them from connecting to
// the phone meanwhile); logind waits for that, within its own limit. Not the
// user's doing: after the wake-up the earbuds are taken again as BlueZ
// reports them.
void Resident::on_sleep(bool starting) {
    reconnector.on_sleep(starting);
    if (!starting) {
        sleep_release_at_.reset();
        log("Компьютер проснулся");
        return;
    }
    log("Компьютер засыпает");
    session.let_go();
    sleep_release_at_ = now() + kSleepGrace;
    release_sleep(false);
}

void Resident::release_sleep(bool force) {
    if (!sleep_release_at_) return;
    if (!force && session.closing() && now() < *sleep_release_at_) return;
    sleep_release_at_.reset();
    if (system_bus) system_bus->allow_sleep();
}

// The desktop's own battery indicators (BlueZ's Battery1, read by UPower)
// show what the tray icon shows: the lowest battery in use.
void Resident::publish_battery() {
    if (!system_bus) return;
    std::optional<desktop::BatteryLevel> level;
    if (const tray::TrayIcon icon = tray_icon(session); icon.lowest_level && session.connected()) {
        level = desktop::BatteryLevel{session.address(), *icon.lowest_level};
    }
    system_bus->publish_battery(std::move(level));
}

// Another program holds the device's control channel: said in the status
// and the tooltip at every try, notified once per connection of the earbuds.
void Resident::tell_channel_busy() {
    if (!reconnector.take_busy_notice()) return;
    const bool following = reconnector.enabled() && reconnector.saved_device_present();
    log(following ? "Канал управления занят другой программой — подключусь, когда он освободится"
                  : "Канал управления занят другой программой");
    const auto& saved = session.saved();
    const std::string name = saved.model ? protocol::short_name(*saved.model) : std::string("Наушники");
    notify(session::Alert{
        .kind = session::AlertKind::ChannelBusy,
        .device = std::string(text::trim(session.mac_text)),
        .summary = fmt::format("{}: канал управления занят", name),
        .body = following ? "Его держит другая программа — например, приложение на телефоне. hushlink подключится "
                            "сам, как только канал освободится."
                          : "Его держит другая программа — например, приложение на телефоне. Закройте её и "
                            "подключитесь снова.",
    });
}

// The tray's entry was clicked: the preference is written at once.
void Resident::set_reconnect(bool on) {
    if (on != reconnect_enabled()) {
        preferences_.set_bool(kReconnectKey, on);
        unsaved_since_ = now();
        save_preferences();
        log(on ? "Автоматическое переподключение включено" : "Автоматическое переподключение выключено");
        reconnector.switched();
    }
    show_reconnect();
}

bool Resident::reconnect_enabled() const { return preferences_.get_bool(kReconnectKey, true); }

// The tray menu's switches, the same ones: autostart where the platform has
// it, reconnecting where a system bus was reached, notifications always.
std::vector<ui::ProgramSwitch> Resident::program_switches() const {
    using ui::ProgramSwitchId;
    auto title = [](tray::SwitchId which) { return std::string(tray::switch_title(which)); };
    std::vector<ui::ProgramSwitch> out;
    if (platform_.autostart.present()) {
        out.push_back({ProgramSwitchId::Autostart, title(tray::SwitchId::Autostart), autostart_on_, std::nullopt});
    }
    if (system_bus) {
        std::optional<std::string> why;
        if (bluez_absent) why = std::string(reconnect_unavailable_text(*bluez_absent));
        out.push_back({ProgramSwitchId::Reconnect, title(tray::SwitchId::Reconnect), reconnect_enabled(), why});
    }
    out.push_back(
        {ProgramSwitchId::Notifications, title(tray::SwitchId::Notifications), notifications_enabled(), std::nullopt});
    return out;
}

void Resident::set_program_switch(ui::ProgramSwitchId id, bool on) {
    switch (id) {
        case ui::ProgramSwitchId::Autostart:
            set_autostart(on);
            break;
        case ui::ProgramSwitchId::Reconnect:
            if (system_bus && !bluez_absent) set_reconnect(on);
            break;
        case ui::ProgramSwitchId::Notifications:
            set_notifications(on);
            break;
    }
    repaint_now_ = true;
}

void Resident::set_autostart(bool on) {
    if (!platform_.autostart.present()) return;
    if (!platform_.autostart.write(on)) log("Не удалось изменить запуск при входе в систему");
    read_autostart();
}

void Resident::read_autostart() {
    if (platform_.autostart.present()) autostart_on_ = platform_.autostart.read();
}

void Resident::show_reconnect() {
    if (!reconnect_shown_.valid()) return;
    SwitchShown shown{reconnect_enabled(), std::nullopt};
    if (bluez_absent) shown.unavailable = std::string(reconnect_unavailable_text(*bluez_absent));
    reconnect_shown_.send(std::move(shown));
}

void Resident::activate(WindowShell& shell) {
    switch (respond_to_activation(hidden, shell.minimized(), shell.focused())) {
        case Activation::Show:
            show_window(shell);
            break;
        case Activation::Raise:
            shell.focus();
            repaint_now_ = true;
            break;
        case Activation::Hide:
            hide_or_quit(shell);
            break;
    }
}

void Resident::host_appeared() {
    if (tray_host) return;
    tray_host = true;
    hostless_show_.reset();
    log("Значок в системном лотке появился");
}

void Resident::host_gone() {
    if (!tray_host) return;
    tray_host = false;
    log("Системный лоток пропал: пока он не вернётся, закрытие окна завершит программу");
    // Nothing would bring a hidden window back now: it comes back itself
    // after a grace time.
    if (hidden) hostless_show_ = HostlessShow{now() + kHostGoneGrace, false};
}

void Resident::show_without_host(WindowShell& shell) {
    if (!hostless_show_ || now() < hostless_show_->at) return;
    const bool at_start = hostless_show_->at_start;
    hostless_show_.reset();
    if (!hidden || quitting || tray_running()) return;
    show_window(shell);
    // A lost host has been logged when it went.
    if (at_start && !hidden) log("Значок в системном лотке не появился — окно показано");
}

// The device at this address (as typed) is connected now: asking for it again
// changes nothing.
bool Resident::already_connected_to(std::string_view address) const {
    const auto mac = transport::parse_mac(address);
    return mac && session.connected() && mac->text() == session.address();
}

// A later start of the program asks for the window, and perhaps a device.
void Resident::drain_app_requests(WindowShell& shell) {
    app_requests.clear_wake();
    while (auto request = app_requests.try_recv()) {
        switch (request->kind) {
            case desktop::AppRequest::Kind::Activate:
                show_window(shell);
                break;
            case desktop::AppRequest::Kind::Connect:
                show_window(shell);
                [[fallthrough]];
            case desktop::AppRequest::Kind::Link:
                if (already_connected_to(request->address)) break;
                session.mac_text = request->address;
                session.connect();
                break;
            case desktop::AppRequest::Kind::Disconnect:
                session.disconnect();
                break;
            case desktop::AppRequest::Kind::Refresh:
                send(cmd::Refresh{});
                break;
            case desktop::AppRequest::Kind::Apply:
                for (Command& setting : request->settings) send(std::move(setting));
                break;
            case desktop::AppRequest::Kind::BusClosed:
                quit(shell);
                break;
            case desktop::AppRequest::Kind::SaveCurve:
                save_device_curve(request->curve);
                break;
            case desktop::AppRequest::Kind::DeleteCurve:
                delete_curve(request->curve);
                break;
        }
        repaint_now_ = true;
    }
}

void Resident::show_window(WindowShell& shell) {
    hidden = false;
    // A start in the tray left the device list empty until now.
    if (!session.scanned()) session.start_scan();
    // Changed elsewhere meanwhile, perhaps (the desktop's session settings).
    read_autostart();
    shell.show();
    shell.restore();
    shell.focus();
    repaint_now_ = true;
    show_window_state(shell);
}

void Resident::show_window_state(const WindowShell& shell) {
    const bool shown = !hidden && !quitting && !shell.minimized();
    if (shown == window_shown_) return;
    window_shown_ = shown;
    if (tray) tray->show(tray::TrayShow{.window_shown = shown});
}

void Resident::window_unavailable(const Error& error) {
    hidden = true;
    std::string text = error.full_text();
    log(text);
    if (!tray_running()) {
        // Said once, by the entry point, as for a start that shows the window.
        if (!failure_) failure_ = error;
        return;
    }
    if (window_failure_ != text) std::fprintf(platform_.err, "ошибка: %s\n", text.c_str());
    // Each show asked for is answered: the icon was clicked for nothing.
    if (notifier && notifications_enabled()) {
        notifier->show(desktop::Notification{"", "Окно hushlink не открылось", text, false});
    }
    window_failure_ = std::move(text);
}

void Resident::window_lost(const std::string& how, WindowShell& shell) {
    hidden = true;
    const std::string text = fmt::format("Окно hushlink аварийно завершилось ({})", how);
    std::fprintf(platform_.err, "ошибка: %s\n", text.c_str());
    if (tray_running()) {
        log(text + "; подключение сохранено, окно снова откроется из значка в лотке");
        repaint_now_ = true;
    } else {
        log(text + "; значка в лотке нет, программа завершается");
        failure_ = Error(text);
        quit(shell);
    }
}

void Resident::hide_or_quit(WindowShell& shell) {
    if (tray_running()) {
        hidden = true;
        save_preferences();
        shell.hide();
        repaint_now_ = true;
        show_window_state(shell);
    } else {
        quit(shell);
    }
}

void Resident::close_window(WindowShell& shell) {
    hide_or_quit(shell);
    if (hidden && !quitting) tell_tray_once();
}

// Once for the user: a window that vanishes at its close button looks like a
// program that ended, while the program goes on holding the earbuds.
void Resident::tell_tray_once() {
    if (preferences_.get_bool(kTrayHintKey, false) || !notifier || !notifications_enabled()) return;
    notifier->show(desktop::Notification{
        "", "hushlink работает в системном лотке",
        "Окно скрыто, соединение с наушниками сохраняется. Щелчок по значку открывает окно снова; чтобы выйти, "
        "выберите «Выход» в меню значка или нажмите Ctrl+Q в окне.",
        false});
    preferences_.set_bool(kTrayHintKey, true);
    unsaved_since_ = now();
    save_preferences();
}

void Resident::quit(WindowShell& shell) {
    if (quitting) return;
    quitting = true;
    save_preferences();
    session.shutdown();
    shell.close();
}

void Resident::handle_close_request(WindowShell& shell) {
    if (!shell.close_requested()) return;
    if (!quitting && tray_running()) {
        shell.cancel_close();
        close_window(shell);
    } else if (!quitting) {
        quitting = true;
        save_preferences();
        session.shutdown();
    }
}

void Resident::on_exit() {
    save_preferences();
    session.save_config();
    if (curves_unsaved_) write_curves();
    session.shutdown();
    if (tray) tray->shutdown();
    if (app_service) app_service->shutdown();
    if (system_bus) system_bus->shutdown();
    notifier.reset();
}

// --- preferences ---

void Resident::use_preferences(config::Preferences loaded) {
    preferences_ = std::move(loaded);
    window_prefs_ = read_window_prefs(preferences_);
    reconnector.switched();
    show_reconnect();
    show_notifications();
    unsaved_since_.reset();
    if (preferences_.unreadable()) {
        log(fmt::format("Файл настроек окна не прочитан, он не будет перезаписан: {}", *preferences_.unreadable()));
    }
}

// No position (Wayland): the place saved in an X11 session stays.
void Resident::window_opened(std::optional<ui::Point> position, ui::Size size) {
    if (position) window_prefs_.position = position;
    window_prefs_.size = size;
}

void Resident::window_moved(std::optional<ui::Point> position, ui::Size size, Clock::time_point now) {
    ui::WindowPrefs next = window_prefs_;
    if (position) next.position = position;
    next.size = size;
    change_window_prefs(next, now);
}

// After a frame's layout: the exchange panel as the user left it.
void Resident::exchange_panel(bool shown, int width, Clock::time_point now) {
    ui::WindowPrefs next = window_prefs_;
    next.exchange_panel = shown;
    next.exchange_panel_width = width;
    change_window_prefs(next, now);
}

void Resident::change_window_prefs(const ui::WindowPrefs& next, Clock::time_point now) {
    if (next == window_prefs_) return;
    window_prefs_ = next;
    write_window_prefs(preferences_, window_prefs_);
    unsaved_since_ = now;
}

void Resident::save_preferences_when_settled(Clock::time_point now) {
    if (unsaved_since_ && now - *unsaved_since_ >= kPreferencesSettle && preferences_retry_.is_due(now)) {
        save_preferences();
    }
}

void Resident::save_preferences() {
    if (!unsaved_since_) return;
    if (!platform_.save_preferences) {
        unsaved_since_.reset();
        return;
    }
    // A failed save is told once, until a save succeeds again. What it did
    // not write stays unsaved and is tried again later (and at quit); a file
    // that could not be read is never written, so it is not tried again.
    if (auto saved = platform_.save_preferences(preferences_); !saved) {
        if (!preferences_save_failed_) log(fmt::format("Настройки окна не сохранены: {}", saved.error().full_text()));
        preferences_save_failed_ = true;
        if (preferences_.unreadable()) {
            unsaved_since_.reset();
        } else {
            preferences_retry_.failed(now());
        }
    } else {
        unsaved_since_.reset();
        preferences_save_failed_ = false;
        preferences_retry_.succeeded();
    }
}

// --- the saved equalizer curves ---

void Resident::use_curves(config::CurveBook loaded) {
    curves_ = std::move(loaded);
    curves_unsaved_ = false;
    if (curves_.unreadable()) {
        log(fmt::format("Файл кривых эквалайзера не прочитан, он не будет перезаписан: {}", *curves_.unreadable()));
    }
    for (const auto& observer : curve_observers_) observer(curves_.curves());
}

void Resident::observe_curves(std::function<void(const std::vector<config::SavedCurve>&)> observer) {
    observer(curves_.curves());
    curve_observers_.push_back(std::move(observer));
}

void Resident::keep_curve(config::SavedCurve curve) {
    const std::string name(text::trim(curve.name));
    if (auto put = curves_.put(std::move(curve)); !put) {
        log(fmt::format("Кривая «{}» не сохранена: {}", name, put.error().full_text()));
        return;
    }
    curves_changed(fmt::format("Кривая «{}» сохранена", name));
}

void Resident::save_device_curve(std::string_view name) {
    const auto& state = session.state();
    if (!session.connected() || !state) {
        log(fmt::format("Кривая «{}» не сохранена: нет подключения", text::trim(name)));
        return;
    }
    auto curve = config::device_curve_named(*state, name);
    if (!curve) {
        log(fmt::format("Кривая «{}» не сохранена: {}", text::trim(name), curve.error().full_text()));
        return;
    }
    keep_curve(std::move(*curve));
}

void Resident::rename_curve(std::string_view from, std::string_view to) {
    if (auto renamed = curves_.rename(from, to); !renamed) {
        log(fmt::format("Кривая «{}» не переименована: {}", from, renamed.error().full_text()));
        return;
    }
    curves_changed(fmt::format("Кривая «{}» переименована в «{}»", from, text::trim(to)));
}

void Resident::delete_curve(std::string_view name) {
    if (auto erased = curves_.erase(name); !erased) {
        log(fmt::format("Кривая «{}» не удалена: {}", name, erased.error().full_text()));
        return;
    }
    curves_changed(fmt::format("Кривая «{}» удалена", text::trim(name)));
}

// Every view gets the new list; the file is written at once.
void Resident::curves_changed(std::string line) {
    log(std::move(line));
    curves_unsaved_ = true;
    write_curves();
    for (const auto& observer : curve_observers_) observer(curves_.curves());
    publish_device();
    update_tray(false);
    repaint_now_ = true;
}

// A failed write is told once, until one succeeds; the curves stay in
// memory and the next change (or the end) tries again.
void Resident::write_curves() {
    if (!platform_.save_curves) {
        curves_unsaved_ = false;
        return;
    }
    if (auto saved = platform_.save_curves(curves_); !saved) {
        if (!curves_save_failed_) log(fmt::format("Кривые эквалайзера не сохранены в файл: {}", saved.error().full_text()));
        curves_save_failed_ = true;
        return;
    }
    curves_unsaved_ = false;
    curves_save_failed_ = false;
}

}  // namespace hushlink::resident
