#pragma once
// What the resident program needs from the rest of the system, passed in by
// the entry point: the real program plugs in the RFCOMM dialer, bluetoothctl,
// the configuration file, the D-Bus tray, the single-instance service, the
// system bus (BlueZ, logind) and the window module; the demo plugs in an emulated device,
// a canned scanner and no configuration; the tests plug in fakes.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/channel.hpp"
#include "common/error.hpp"
#include "common/fd.hpp"
#include "config/config.hpp"
#include "config/curves.hpp"
#include "config/preferences.hpp"
#include "desktop/application.hpp"
#include "desktop/system_bus.hpp"
#include "desktop/notifications.hpp"
#include "scan/scanner.hpp"
#include "transport/dialer.hpp"
#include "tray/tray.hpp"

struct ImGuiContext;

namespace hushlink::ui {
class WindowSurface;
struct WindowPrefs;
}  // namespace hushlink::ui

namespace hushlink::resident {

// `options` carries the entries the program keeps (the reconnect switch); the
// starter adds its own (bus, autostart).
using TrayStarter = std::function<Result<std::unique_ptr<tray::TrayHandle>>(
    Sender<tray::TrayRequest> requests, std::string status, tray::TrayOptions options)>;

// Connects to the system bus (desktop::connect_system_bus): BlueZ, logind's
// sleep and the battery published to BlueZ, sending to the program's channel.
using SystemBusStarter = std::function<std::unique_ptr<desktop::SystemBus>(Sender<desktop::SystemEvent> events)>;

// Starts the desktop notifications; the notifier's lines for the log go to
// `log`, a click on a notification to `clicked`.
using NotifierStarter = std::function<Result<std::unique_ptr<desktop::Notifier>>(
    Sender<std::string> log, Sender<desktop::NotificationClicked> clicked)>;

// Called before anything starts: become the one instance, or hand `forward`
// to the running one (desktop::claim_instance).
using InstanceClaimer = std::function<desktop::Claim(Sender<desktop::AppRequest> requests,
                                                     std::optional<desktop::AppRequest> forward)>;

// Opens the window (ui::WindowOpener, through the window module).
using WindowOpener =
    std::function<Result<std::unique_ptr<ui::WindowSurface>>(const ui::WindowPrefs& prefs, ImGuiContext*& context)>;

// A window process the program started (see window_host.hpp).
class WindowChild {
public:
    virtual ~WindowChild() = default;  // a process still running is killed and reaped
    // Readable once the process has ended; -1: none (the channel's end tells).
    virtual int exit_fd() const = 0;
    // Waits up to `grace` for the process to end and tells how it ended
    // ("сигнал 11 (SIGSEGV)", "код выхода 1"); none when it still runs.
    virtual std::optional<std::string> finish(std::chrono::milliseconds grace) = 0;
};

// Starts the window's process with `channel`, its end of the window channel.
using WindowSpawner = std::function<Result<std::unique_ptr<WindowChild>>(UniqueFd channel)>;

struct Platform {
    std::shared_ptr<transport::Dialer> dialer;                      // for the I/O worker
    scan::ScanFunction scan;                                        // body of each scan thread
    std::function<Result<void>(const config::SavedDevice&)> save_config;    // empty: nothing is saved
    TrayStarter start_tray;                                         // empty: no tray
    InstanceClaimer claim_instance;                                 // empty: no single-instance service
    SystemBusStarter start_system_bus;  // empty: no following BlueZ, no sleep, no battery for the desktop
    NotifierStarter start_notifier;                                 // empty: no desktop notifications
    WindowOpener open_window;   // the window in this process (run_window); empty: none
    WindowSpawner spawn_window;  // the window as a process of its own (run_resident); empty: none
    // "Запускать при входе в систему", read and written where the tray's
    // entry and the window's "Программа" both go; empty: neither has it.
    tray::MenuSwitch autostart;
    std::function<std::chrono::steady_clock::time_point()> now;     // empty: the steady clock
    std::function<config::Preferences()> load_preferences;          // empty: the defaults
    std::function<Result<void>(const config::Preferences&)> save_preferences;  // empty: nothing is kept
    std::function<config::CurveBook()> load_curves;                            // empty: no curves saved
    std::function<Result<void>(const config::CurveBook&)> save_curves;        // empty: curves are not kept
    bool emulated = false;  // the dialer reaches an emulated device (the demo): the window says so
    std::FILE* err = stderr;  // what the program cannot show in its window (the window itself failing)
};

}  // namespace hushlink::resident
