// hushlink-demo: hushlink without Bluetooth. Every dial, on any address and
// channel, reaches an in-process emulated device of the --model choice (P30i
// when automatic); the configuration file is neither read nor written, the
// window's preferences (its place and size, the exchange panel) are shared
// with hushlink. The demo is an application of its own on the session bus (its
// own single instance, its own autostart entry), so it never hands a start to
// a running hushlink. BlueZ is watched on the system bus as by hushlink; with
// no saved device, the device it reconnects to is the one it connected to in
// this run.

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>

#include "cli/entry.hpp"
#include "cli/help.hpp"
#include "config/preferences.hpp"
#include "config/curves.hpp"
#include "cli/terminal.hpp"
#include "emulator/emulated_device.hpp"
#ifdef HUSHLINK_WINDOW
#include "app/desktop_seams.hpp"
#include "app/window_process.hpp"
#include "emulator/demo_scan.hpp"
#include "resident/loop.hpp"
#include "resident/resident.hpp"
#endif

namespace {

using namespace hushlink;

#ifdef HUSHLINK_WINDOW
constexpr std::string_view kDemoAppId = "io.github.hushlink.Demo";
#endif

std::shared_ptr<transport::Dialer> emulator_dialer(const cli::CliOptions& options,
                                                   std::chrono::milliseconds drain = std::chrono::milliseconds(0)) {
    auto device = std::make_shared<emulator::EmulatedDevice>(options.model.value_or(protocol::Model::p30i()));
    device->set_battery_drain(drain);
    auto dialer = std::make_shared<emulator::EmulatorDialer>();
    dialer->set_default(emulator::EmulatorDialer::Answer{device});
    return dialer;
}

// hushlink's help between a first line that names the demo and two lines on
// what the demo's device does differently.
std::string demo_help() {
    return fmt::format(
        "hushlink-demo — hushlink с эмулятором наушников soundcore вместо Bluetooth\n"
        "\n"
        "{}"
        "\n"
        "В демо любой --mac (и любой канал) ведёт к эмулированному устройству, а не к наушникам.\n"
        "В окне его батарея разряжается — примерно на 1 % за 3 с, — чтобы были видны график и уведомления.\n",
        cli::help_text());
}

cli::Modes demo_modes() {
    cli::Modes modes;
    modes.help = demo_help;
    modes.run_terminal = [](const cli::CliOptions& options) {
        cli::TerminalPlatform platform{emulator_dialer(options), [] { return config::SavedDevice{}; }};
        platform.load_curves = config::load_curves;
        platform.save_curves = config::save_curves;
#ifdef HUSHLINK_WINDOW
        // The demo's terminal mode talks to a running demo window, never to hushlink's.
        platform.find_window = app::session_window(std::string(kDemoAppId));
        platform.watch_for_window = app::session_window_waiter(std::string(kDemoAppId));
#endif
        return cli::run_cli(options, platform);
    };
#ifdef HUSHLINK_WINDOW
    // The scanner finds one connected device of the chosen model; no device is saved.
    modes.run_window = [](const cli::CliOptions& options) {
        resident::Platform platform;
        // In the window the batteries run down (a percent every 3 s), so the
        // battery history and the low-battery warnings can be watched.
        platform.dialer = emulator_dialer(options, std::chrono::seconds(3));
        platform.scan = emulator::demo_scan(options.model.value_or(protocol::Model::p30i()));
        platform.autostart = resident::autostart_switch("hushlink-demo");
        platform.start_tray = [start = app::session_tray()](
                                  Sender<tray::TrayRequest> requests, std::string status, tray::TrayOptions tray) {
            tray.title = "hushlink (демо)";
            return start(std::move(requests), std::move(status), std::move(tray));
        };
        platform.emulated = true;
        // The emulated device's battery is no real one: nothing is published to BlueZ.
        platform.start_system_bus = app::system_bus("hushlink-demo", "");
        platform.claim_instance = app::session_instance(std::string(kDemoAppId));
        platform.start_notifier = app::session_notifier();
        platform.spawn_window = app::window_process();
        platform.load_preferences = config::load_preferences;
        platform.save_preferences = config::save_preferences;
        platform.load_curves = config::load_curves;
        platform.save_curves = config::save_curves;
        return resident::run_resident(options, config::SavedDevice{}, platform);
    };
#endif
    return modes;
}

}  // namespace

int main(int argc, char** argv) { return cli::run_main(argc, argv, demo_modes()); }
