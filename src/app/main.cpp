// hushlink: the window by default, the terminal mode with --cli.

#include "cli/entry.hpp"
#include "config/preferences.hpp"
#include "config/curves.hpp"
#include "cli/terminal.hpp"
#include "config/config.hpp"
#include "transport/dialer.hpp"
#ifdef HUSHLINK_WINDOW
#include "app/desktop_seams.hpp"
#include "app/window_process.hpp"
#include "scan/scanner.hpp"
#include "resident/loop.hpp"
#include "resident/resident.hpp"
#endif

namespace {

using namespace hushlink;

// The real seams: RFCOMM sockets, the user's configuration file and the session bus.
cli::Modes production_modes() {
    cli::Modes modes;
    modes.run_terminal = [](const cli::CliOptions& options) {
        // The terminal mode dials RFCOMM and is handed config::load_config as the function that
        // reads the saved device.
        cli::TerminalPlatform platform{transport::rfcomm_dialer(), config::load_config};
        platform.load_curves = config::load_curves;
        platform.save_curves = config::save_curves;
#ifdef HUSHLINK_WINDOW
        // A running window holds the link: the terminal mode goes through it.
        platform.find_window = app::session_window(std::string(desktop::kAppId));
        // When no window is running yet, the waiter watches the session bus for one taking the
        // same app id.
        platform.watch_for_window = app::session_window_waiter(std::string(desktop::kAppId));
#endif
        return cli::run_cli(options, platform);
    };
#ifdef HUSHLINK_WINDOW
    // Unlike the demo's window mode, this one uses the real scanner and has a save_config seam to
    // store the configuration.
    modes.run_window = [](const cli::CliOptions& options) {
        resident::Platform platform;
        platform.dialer = transport::rfcomm_dialer();
        platform.scan = scan::run_scan;
        platform.save_config = config::save_config;
        platform.start_tray = app::session_tray();
        platform.autostart = resident::autostart_switch("hushlink");
        // A non-empty battery root makes the system bus seam publish the headset's battery to
        // BlueZ; the demo passes an empty one.
        platform.start_system_bus = app::system_bus("hushlink", std::string(desktop::kBatteryRoot));
        platform.claim_instance = app::session_instance(std::string(desktop::kAppId));
        platform.start_notifier = app::session_notifier();
        platform.spawn_window = app::window_process();
        platform.load_preferences = config::load_preferences;
        platform.save_preferences = config::save_preferences;
        platform.load_curves = config::load_curves;
        platform.save_curves = config::save_curves;
        // The saved configuration is read once, here, before the resident loop starts.
        return resident::run_resident(options, config::load_config(), platform);
    };
#endif
    return modes;
}

}  // namespace

// run_main picks one of the modes built above from the command line.
int main(int argc, char** argv) { return cli::run_main(argc, argv, production_modes()); }
