#pragma once
// Fakes for the resident program's tests: a window shell that records what
// it is told, a tray handle, a BlueZ watcher, a notifier, and a Resident
// wired to channels the test holds (the scanner and worker fakes are the
// session tests').

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/channel.hpp"
#include "desktop/notifications.hpp"
#include "config/config.hpp"
#include "scan/scanner.hpp"
#include "session/fakes.hpp"
#include "transport/events.hpp"
#include "tray/tray.hpp"
#include "resident/resident.hpp"
#include "ui/shell.hpp"

namespace hushlink::test {

class FakeShell final : public ui::WindowShell {
public:
    void show() override {
        calls.push_back("show");
        if (on_show) on_show();
    }
    void hide() override {
        calls.push_back("hide");
        is_focused = false;
    }
    void restore() override { calls.push_back("restore"); }
    // Focusing gives the keyboard, as a window manager does.
    void focus() override {
        calls.push_back("focus");
        is_focused = true;
    }
    void close() override {
        calls.push_back("close");
        closed = true;
    }
    void cancel_close() override {
        calls.push_back("cancel_close");
        close_request = false;
    }
    bool close_requested() const override { return close_request; }
    bool minimized() const override { return is_minimized; }
    bool focused() const override { return is_focused; }
    void set_clipboard(const std::string& text) override { clipboard = text; }

    std::vector<std::string> calls;
    std::function<void()> on_show;  // a window that cannot open tells the program here
    bool close_request = false;
    bool is_minimized = false;
    bool is_focused = true;
    bool closed = false;
    std::optional<std::string> clipboard;
};

// A saved device as the configuration file gives it.
inline config::SavedDevice saved_device(protocol::Model model, std::string mac, std::uint8_t channel) {
    config::SavedDevice d;
    d.model = model;
    d.mac = std::move(mac);
    d.channel = channel;
    return d;
}

// What a fake tray saw; shared with the test after the handle moved into the app.
struct TrayRecord {
    std::vector<std::string> statuses;
    std::vector<tray::TrayIcon> icons;
    std::vector<tray::DeviceMenu> menus;  // every device menu handed over
    bool running = true;
    bool host = true;  // a tray host has the icon at start-up
    int shutdowns = 0;
    int starts = 0;
    std::optional<Sender<tray::TrayRequest>> requests;
    tray::MenuSwitch autostart;  // the program's entries, as the tray's thread would use them
    tray::MenuSwitch reconnect;
    tray::MenuSwitch notifications;
    std::optional<bool> window_shown;  // what the first entry last heard of the window
    std::optional<Sender<tray::DeviceAction>> device_actions;  // as a click on a device entry sends
};

// The system bus's channel (BlueZ, sleep), held by the test; what the
// program asked of the bus.
struct BluezRecord {
    std::optional<Sender<desktop::SystemEvent>> events;
    std::vector<std::optional<desktop::BatteryLevel>> batteries;  // every battery handed over
    int sleeps_allowed = 0;
    int shutdowns = 0;
};

class FakeSystemBus final : public desktop::SystemBus {
public:
    explicit FakeSystemBus(std::shared_ptr<BluezRecord> record) : record_(std::move(record)) {}
    int fd() const override { return -1; }
    std::optional<std::chrono::steady_clock::time_point> due() const override { return std::nullopt; }
    void process() override {}
    void publish_battery(std::optional<desktop::BatteryLevel> level) override {
        if (record_->batteries.empty() || record_->batteries.back() != level) record_->batteries.push_back(level);
    }
    void allow_sleep() override { ++record_->sleeps_allowed; }
    void shutdown() override { ++record_->shutdowns; }

private:
    std::shared_ptr<BluezRecord> record_;
};

class FakeTray final : public tray::TrayHandle {
public:
    explicit FakeTray(std::shared_ptr<TrayRecord> record) : record_(std::move(record)) {}
    void show(const tray::TrayShow& show) override {
        if (show.status) record_->statuses.push_back(*show.status);
        if (show.icon) record_->icons.push_back(*show.icon);
        if (show.menu) record_->menus.push_back(*show.menu);
        if (show.window_shown) record_->window_shown = show.window_shown;
    }
    bool running() const override { return record_->running; }
    bool host_present() const override { return record_->host; }
    void shutdown() override {
        ++record_->shutdowns;
        record_->running = false;
    }

private:
    std::shared_ptr<TrayRecord> record_;
};

// What a fake notifier was given; shared with the test.
struct NotifierRecord {
    std::vector<desktop::Notification> shown;
    std::optional<Sender<std::string>> log;  // the notifier's lines for the window's log
    std::optional<Sender<desktop::NotificationClicked>> clicked;  // as a click on a notification sends
};

class FakeNotifier final : public desktop::Notifier {
public:
    explicit FakeNotifier(std::shared_ptr<NotifierRecord> record) : record_(std::move(record)) {}
    void show(desktop::Notification notification) override { record_->shown.push_back(std::move(notification)); }

    static resident::NotifierStarter starter(std::shared_ptr<NotifierRecord> record) {
        return [record](Sender<std::string> log,
                        Sender<desktop::NotificationClicked> clicked) -> Result<std::unique_ptr<desktop::Notifier>> {
            record->log = std::move(log);
            record->clicked = std::move(clicked);
            return std::make_unique<FakeNotifier>(record);
        };
    }

private:
    std::shared_ptr<NotifierRecord> record_;
};

// A Resident whose worker channels, scanner, configuration and tray are fakes.
struct ResidentRig {
    struct Options {
        cli::CliOptions cli;
        config::SavedDevice saved;
        bool tray = false;
        bool tray_host = true;                  // a tray host has the icon when the tray starts
        std::optional<std::string> tray_error;  // the tray fails to start with this cause
        bool bluez = false;                     // a system bus whose events (BlueZ, sleep) the test sends
        resident::NotifierStarter start_notifier;     // empty: no notifications
        config::Preferences preferences;        // as loaded from the file
        bool emulated = false;                  // the demo's platform
        bool files = false;  // the real configuration and preferences files (where XDG_CONFIG_HOME says)
        tray::MenuSwitch autostart;  // "Запускать при входе в систему"; empty: none
    };

    ResidentRig() : ResidentRig(Options{}) {}
    // With a tray that starts.
    static Options with_tray() {
        Options options;
        options.tray = true;
        return options;
    }
    explicit ResidentRig(Options options) {
        auto [cmd_tx, cmd_rx] = make_channel<Command>();
        auto [ev_tx, ev_rx] = make_channel<WorkerEvent>();
        worker_commands = std::move(cmd_rx);
        worker_events = std::move(ev_tx);
        resident::Platform platform;
        platform.scan = [slot = scans](Sender<scan::ScanEvent> out, std::stop_token) { slot->put(std::move(out)); };
        platform.save_config = [saves = saves](const config::SavedDevice& d) -> Result<void> {
            saves->push_back(d);
            return {};
        };
        platform.now = [clock = clock] { return *clock; };
        tray->host = options.tray_host;
        platform.save_preferences = [saved = preference_saves](const config::Preferences& p) -> Result<void> {
            saved->push_back(p);
            return {};
        };
        if (options.files) {
            platform.save_config = config::save_config;
            platform.save_preferences = config::save_preferences;
        }
        platform.save_curves = [file = curves_file](const config::CurveBook& book) -> Result<void> {
            if (file->fail) return std::unexpected(Error("нет места на диске"));
            file->text = book.format();
            ++file->writes;
            return {};
        };
        if (options.tray || options.tray_error) {
            platform.start_tray = [record = tray, error = options.tray_error](Sender<tray::TrayRequest> requests,
                                                                              std::string status,
                                                                              tray::TrayOptions tray_options)
                -> Result<std::unique_ptr<tray::TrayHandle>> {
                if (error) {
                    return std::unexpected(
                        Error("не удалось подключиться к службе StatusNotifierItem (D-Bus)").caused_by(Error(*error)));
                }
                record->statuses.push_back(status);
                record->running = true;
                ++record->starts;
                record->requests = std::move(requests);
                record->autostart = std::move(tray_options.autostart);
                record->reconnect = std::move(tray_options.reconnect);
                record->notifications = std::move(tray_options.notifications);
                record->device_actions = std::move(tray_options.device_actions);
                return std::make_unique<FakeTray>(record);
            };
        }
        if (options.bluez) {
            platform.start_system_bus = [record = bluez](Sender<desktop::SystemEvent> events) {
                record->events = std::move(events);
                return std::make_unique<FakeSystemBus>(record);
            };
        }
        platform.start_notifier = std::move(options.start_notifier);
        platform.autostart = std::move(options.autostart);
        platform.emulated = options.emulated;
        resident = std::make_unique<resident::Resident>(
            options.cli, options.saved, transport::WorkerHandle{std::move(cmd_tx), std::move(ev_rx), {}, {}},
            std::move(platform));
        if (!options.preferences.entries().empty()) resident->use_preferences(std::move(options.preferences));
    }

    // Every command the app has sent so far.
    std::vector<Command> sent() {
        std::vector<Command> out;
        while (auto c = worker_commands.try_recv()) out.push_back(std::move(*c));
        return out;
    }
    void event(WorkerEvent e) { worker_events.send(std::move(e)); }
    void frame() { resident->process_messages(shell); }
    bool logged(std::string_view line) const { return test::logged(resident->session.log_lines(), line); }
    void tray_request(tray::TrayRequest r) { tray->requests->send(r); }
    void advance(std::chrono::milliseconds by) { *clock += by; }

    std::shared_ptr<ScanSlot> scans = std::make_shared<ScanSlot>();
    std::shared_ptr<std::vector<config::SavedDevice>> saves = std::make_shared<std::vector<config::SavedDevice>>();
    std::shared_ptr<std::vector<config::Preferences>> preference_saves =
        std::make_shared<std::vector<config::Preferences>>();
    std::shared_ptr<TrayRecord> tray = std::make_shared<TrayRecord>();
    // The curves file as last written; `fail` makes the writes fail.
    struct CurvesFile {
        std::string text;
        int writes = 0;
        bool fail = false;
    };
    std::shared_ptr<CurvesFile> curves_file = std::make_shared<CurvesFile>();
    std::shared_ptr<BluezRecord> bluez = std::make_shared<BluezRecord>();
    // The window's clock: it moves only when the test says so.
    std::shared_ptr<resident::Clock::time_point> clock = std::make_shared<resident::Clock::time_point>(std::chrono::hours(1));
    Receiver<Command> worker_commands;
    Sender<WorkerEvent> worker_events;
    FakeShell shell;
    std::unique_ptr<resident::Resident> resident;
};

}  // namespace hushlink::test
