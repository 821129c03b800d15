#pragma once
// The resident program: the one owner of the session (with the I/O worker and
// the scans), the reconnector, the preferences, the tray, the single-instance
// service with the device interface, the system bus (BlueZ, logind, the
// battery given to the desktop) and the desktop notifications. The window (ui::GuiApp), the tray, the bus interface and the
// notifications are its views: they observe the session and send it
// requests. Other threads reach it only through its channels, whose senders
// wake the main loop (inbox_fds), and through the tray handle.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/options.hpp"
#include "common/backoff.hpp"
#include "common/channel.hpp"
#include "config/config.hpp"
#include "config/curves.hpp"
#include "config/preferences.hpp"
#include "desktop/application.hpp"
#include "desktop/system_bus.hpp"
#include "desktop/notifications.hpp"
#include "resident/platform.hpp"
#include "session/alerts.hpp"
#include "session/reconnect.hpp"
#include "session/session.hpp"
#include "transport/worker.hpp"
#include "tray/tray.hpp"
#include "ui/geometry.hpp"
#include "ui/program.hpp"
#include "ui/shell.hpp"

namespace hushlink::resident {

using Clock = session::Clock;
using ui::WindowShell;

// The session's starting values from the command line and the saved device.
session::Start session_start(const cli::CliOptions& options, const config::SavedDevice& saved);

// What activating the tray icon does to the window: a hidden or minimised
// window is shown; a visible one without the keyboard focus (behind or under
// other windows) is raised and focused; only the focused window is hidden.
enum class Activation : std::uint8_t { Show, Raise, Hide };
Activation respond_to_activation(bool hidden, bool minimized, bool focused);

// What a start asks of an instance already running: to connect to --mac,
// else to bring its window forward; nothing for a start hidden in the tray
// without --mac (a login start must not pop the window up).
std::optional<desktop::AppRequest> forwarded_request(const cli::CliOptions& options);

// The preference that turns the desktop notifications off ("notifications=false").
inline constexpr std::string_view kNotificationsKey = "notifications";

// What the tray icon shows for a session: the lowest battery level of the
// connected device and whether any battery charges; the program's icon while
// not connected or while no level is known.
tray::TrayIcon tray_icon(const session::Session& session);

// A start with --hidden shows the window after this long without a tray host.
inline constexpr std::chrono::seconds kHiddenStartGrace{5};
// A window hidden in the tray comes back this long after the tray host went
// away, unless a host is back by then (a panel restarting) or the session
// has ended meanwhile (at logout the panel quits before the program).
inline constexpr std::chrono::seconds kHostGoneGrace{2};

// The machine going to sleep waits at most this long for the worker to close
// the link before the program lets it sleep (logind's own limit is longer).
inline constexpr std::chrono::milliseconds kSleepGrace{1500};

// The preferences are written once the window's place, size and exchange
// panel have not changed for this long.
inline constexpr std::chrono::seconds kPreferencesSettle{1};

// The single-instance service's outcome, claimed before anything starts.
struct InstanceStart {
    std::optional<desktop::Claim> claim;  // none: this build or test has no such service
    Receiver<desktop::AppRequest> requests;
    // Shared by the device interface and the I/O worker; none without the interface.
    std::shared_ptr<transport::SettingsBacklog> settings_backlog;

    // Another instance took this start's request: the process ends.
    bool forwarded() const { return claim && std::holds_alternative<desktop::Forwarded>(*claim); }
};
InstanceStart claim_instance(const cli::CliOptions& options, const Platform& platform);

// The device interface's properties for the session as it is now; `reports`
// counts the state reports so far.
desktop::DeviceSnapshot device_snapshot(const session::Session& session, std::uint64_t reports);

// The preferences key that keeps that the user was told, at the first close
// of the window into the tray, that the program goes on there
// ("tray_hint_shown=true"): told once for the user, not once per run.
inline constexpr std::string_view kTrayHintKey = "tray_hint_shown";

// The preferences key of "Переподключаться автоматически": following the
// saved device, on unless the file says "reconnect=false".
inline constexpr std::string_view kReconnectKey = "reconnect";

// What a tray check entry for a setting the program keeps shows.
struct SwitchShown {
    bool on = false;
    std::optional<std::string> unavailable;  // the entry is disabled, for this reason
    friend bool operator==(const SwitchShown&, const SwitchShown&) = default;
};

// The tray's check entry for a setting the program keeps: the tray's thread
// shows the latest value the program sent through `shown`; a click sends `on`
// or `off` to the program (which writes the setting, then sends it back
// through `shown`) and shows the new state at once.
tray::MenuSwitch window_menu_switch(Receiver<SwitchShown> shown, Sender<tray::TrayRequest> requests,
                                    tray::TrayRequest on, tray::TrayRequest off);

// "Запускать при входе в систему" for `program`: its XDG autostart entry.
tray::MenuSwitch autostart_switch(std::string_view program);

// What a middle click on the tray icon sends: the next noise-control mode
// (as --anc next) while a device that takes it is connected; else nothing.
std::optional<Command> middle_click_setting(const session::Session& session);

// Why "Переподключаться автоматически" cannot be used, after its label:
// "нет системной шины D-Bus", "нет доступа к BlueZ".
std::string_view reconnect_unavailable_text(desktop::BluezAbsence why);

class Resident {
public:
    // Holds the worker's channel ends and creates the tray channel; the
    // starting values come from the options and the saved device.
    Resident(const cli::CliOptions& options, const config::SavedDevice& saved, transport::WorkerHandle worker,
             Platform platform);
    Resident(const Resident&) = delete;
    Resident& operator=(const Resident&) = delete;

    // The single-instance service, the tray, the notifier, the first scan,
    // the connection to --mac.
    void start(InstanceStart instance = {});

    // Tray requests, requests of later starts, the notifier's log, worker
    // and scan events, the system bus (BlueZ, sleep), a reconnect that is
    // due, the graces before a hidden window is shown without a tray host,
    // the window's close request.
    void process_messages(WindowShell& shell);
    // The end: preferences written, the worker told to stop, the tray, the
    // service and the BlueZ watcher shut down, the notifier's queue dropped.
    void on_exit();

    // True once since the last call when something asked for a frame at once.
    bool take_repaint_request();
    // The descriptors that turn readable when another thread sent something
    // (tray, later starts, notifier, worker, scan) or the system bus has a
    // message: the main loop sleeps on them and the window system alone.
    std::vector<int> inbox_fds();
    // The earliest of the program's own timers: the graces before a hidden
    // window is shown without a tray host, the preferences' settling, the
    // reconnect's next retry, the sleep's grace, the system bus's own
    // time-out; none when nothing is due.
    std::optional<Clock::time_point> next_due() const;

    // The preferences and the saved curves, read through the platform at start.
    void read_saved_files();
    // The preferences file's contents, loaded at start.
    void use_preferences(config::Preferences loaded);
    const config::Preferences& preferences() const { return preferences_; }
    // What the preferences keep of the window, as last noted.
    const ui::WindowPrefs& window_prefs() const { return window_prefs_; }
    // The window's place and inner size as it opened, and as the window
    // system reports them after a move or a resize (position in screen
    // coordinates, size in points). Only a change after the opening is saved.
    void window_opened(std::optional<ui::Point> position, ui::Size size);
    void window_moved(std::optional<ui::Point> position, ui::Size size, Clock::time_point now);
    // The exchange panel as the user left it after a frame.
    void exchange_panel(bool shown, int width, Clock::time_point now);
    // Writes the preferences once a second has passed without a change to
    // the window's place, size or exchange panel; after a failed save, when
    // its retry is due.
    void save_preferences_when_settled(Clock::time_point now);
    // Writes them now when anything is not in the file yet (on hide and on
    // quit); a failure leaves it so, to be tried again.
    void save_preferences();
    bool preferences_save_failed_ = false;  // told in the log, until a save succeeds

    // --- the saved equalizer curves: the curves file, read at start and
    // written at every change; the window, the tray and the bus interface
    // are its views ---
    void use_curves(config::CurveBook loaded);
    const std::vector<config::SavedCurve>& curves() const { return curves_.curves(); }
    // Called at once with the list, then after every change.
    void observe_curves(std::function<void(const std::vector<config::SavedCurve>&)> observer);
    // Keeps `curve` under its name (the window's "Сохранить как…").
    void keep_curve(config::SavedCurve curve);
    // Keeps the connected device's own curve under `name` (the bus interface, the terminal mode).
    void save_device_curve(std::string_view name);
    void rename_curve(std::string_view from, std::string_view to);
    void delete_curve(std::string_view name);

    void send(Command command) { session.send(std::move(command)); }
    void log(std::string line) { session.log(std::move(line)); }
    void show_window(WindowShell& shell);
    // The window could not be shown (its module missing or broken, no
    // display). With a tray host it stays hidden, so that the next show
    // tries again: the reason goes to the log, to standard error (again only
    // when it changes) and into a notification, at every show asked for.
    // Without one nothing would ever show the program, which may hold the
    // earbuds' one channel: it ends, failing with the reason (failure()).
    void window_unavailable(const Error& error);
    // Why the program ended by itself: no window could open and no tray
    // host shows its icon.
    const std::optional<Error>& failure() const { return failure_; }
    // A window opened: a later failure is told afresh.
    void window_available() { window_failure_.reset(); }
    // Why the window last failed to show, since it last showed.
    const std::optional<std::string>& window_failure() const { return window_failure_; }
    // The window's process ended by itself (`how`: "сигнал 11 (SIGSEGV)"):
    // logged; the link stays, and the tray shows the window again. Without a
    // tray nothing could, and the program ends.
    void window_lost(const std::string& how, WindowShell& shell);
    void hide_or_quit(WindowShell& shell);
    // The user closed the window (its close button, Esc): hide or quit, and
    // the first time it hides into the tray, a notification says how the
    // program goes on there and how to end it.
    void close_window(WindowShell& shell);
    void quit(WindowShell& shell);
    // The tray's status text (with_status), icon and device menu, as the session is now.
    void update_tray(bool with_status);
    // The device's part of the tray menu, as the session is now.
    tray::DeviceMenu tray_menu() const;
    // Desktop notifications are on (the preference; on when it is absent).
    bool notifications_enabled() const;
    // The tray's "Уведомления": sets the preference and writes it at once.
    void set_notifications(bool on);
    // "Переподключаться автоматически" (the preference; on when it is absent).
    bool reconnect_enabled() const;
    // The switches the tray menu has, as the window's "Программа" shows
    // them, and a click there: written here, as a click in the tray is.
    std::vector<ui::ProgramSwitch> program_switches() const;
    void set_program_switch(ui::ProgramSwitchId id, bool on);
    // A tray host shows the icon: closing the window then only hides it.
    bool tray_running() const;
    // The device is emulated (the demo).
    bool emulated() const { return platform_.emulated; }

    // The connection, the device list and the log.
    session::Session session;
    // Connects by itself to the saved device (the "reconnect" preference).
    session::Reconnector reconnector;

    Receiver<tray::TrayRequest> tray_requests;
    // Clicks on the tray menu's device entries (tray::DeviceAction).
    Receiver<tray::DeviceAction> tray_actions;
    std::string tray_text = "не подключено";
    bool hidden = false;
    bool quitting = false;
    std::unique_ptr<tray::TrayHandle> tray;
    bool tray_host = false;  // a tray host has the icon (HostAppeared, HostGone)
    std::unique_ptr<desktop::AppService> app_service;
    std::unique_ptr<desktop::Notifier> notifier;  // none: no desktop notifications
    tray::TrayIcon tray_icon_shown;  // as last handed to the tray
    Receiver<desktop::AppRequest> app_requests;
    // BlueZ, logind and the battery for the desktop, on the loop's thread;
    // absent: no following, no sleep handling, no battery published.
    std::unique_ptr<desktop::SystemBus> system_bus;
    Receiver<desktop::SystemEvent> system_events;
    std::optional<desktop::BluezAbsence> bluez_absent;  // BlueZ cannot be heard, for this reason

private:
    void create_tray();
    void tray_lost();
    void restart_tray();
    void change_window_prefs(const ui::WindowPrefs& next, Clock::time_point now);
    void drain_tray(WindowShell& shell);
    void drain_tray_actions();
    void show_notifications();
    void drain_app_requests(WindowShell& shell);
    void drain_system();
    void on_sleep(bool starting);
    void release_sleep(bool force);
    void publish_battery();
    void tell_channel_busy();
    void tell_tray_once();
    void set_reconnect(bool on);
    void show_reconnect();
    void set_autostart(bool on);
    void read_autostart();
    // The tray's first entry follows the window: "Скрыть окно" while it is on screen.
    void show_window_state(const WindowShell& shell);
    void drain_notifier_log();
    void drain_notification_clicks(WindowShell& shell);
    void start_notifier();
    void notify(const session::Alert& alert);
    bool already_connected_to(std::string_view address) const;
    void activate(WindowShell& shell);
    void host_appeared();
    void host_gone();
    void show_without_host(WindowShell& shell);
    void handle_close_request(WindowShell& shell);
    void on_session_change(session::Change change);
    void publish_device();
    Clock::time_point now() const;

    Platform platform_;
    session::AlertRules alerts_;
    Receiver<std::string> notifier_log_;
    Receiver<desktop::NotificationClicked> notification_clicks_;
    Sender<tray::TrayRequest> tray_sender_;  // handed to each tray made
    // A tray whose connection dropped is made again at this time.
    std::optional<Clock::time_point> tray_restart_at_;
    std::optional<Clock::time_point> tray_made_at_;
    Backoff tray_restart_{std::chrono::seconds(1), std::chrono::seconds(60)};  // armed by a tray lost
    static constexpr std::chrono::seconds kTrayServedWell{60};  // lost after this long: made again at once
    Sender<SwitchShown> reconnect_shown_;     // to the tray's reconnect entry, when it has one
    Sender<SwitchShown> notifications_shown_;  // to the tray's notifications entry
    bool start_hidden_ = false;
    bool autostart_on_ = false;  // as last read from its file
    bool window_shown_ = false;  // as the tray's first entry last showed it
    // A hidden window is shown at this time unless a tray host is there by
    // then: after a start in the tray that found none yet (at_start), or after
    // the host went away. Never both: the second needs a host that came.
    struct HostlessShow {
        Clock::time_point at;
        bool at_start = false;
    };
    std::optional<HostlessShow> hostless_show_;
    bool repaint_now_ = false;
    // The machine is going to sleep: it may once the link is closed, or at this time.
    std::optional<Clock::time_point> sleep_release_at_;
    std::optional<std::string> window_failure_;  // why the window last failed to show, since it last showed
    std::optional<Error> failure_;               // see failure()
    std::uint64_t state_reports_ = 0;  // state reports since the start, for the bus interface

    void curves_changed(std::string line);
    void write_curves();

    config::CurveBook curves_;                        // the one copy of the curves file
    bool curves_unsaved_ = false;                     // a change not written yet (a write failed)
    bool curves_save_failed_ = false;                 // told in the log, until a write succeeds
    std::vector<std::function<void(const std::vector<config::SavedCurve>&)>> curve_observers_;

    config::Preferences preferences_;                 // the one copy of every setting kept in the file
    ui::WindowPrefs window_prefs_;                    // as last written into preferences_
    std::optional<Clock::time_point> unsaved_since_;  // a change not written to the file yet
    Backoff preferences_retry_{session::kSaveRetryFirst, session::kSaveRetryLimit};  // after a failed save
};

}  // namespace hushlink::resident
