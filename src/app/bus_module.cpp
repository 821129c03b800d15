/*
 * Builds, inside the bus module, the concrete seams the executables otherwise reach through
 * desktop_seams.cpp. Each factory returns a callable that copies its captured strings into an
 * options struct and calls the matching desktop or tray starter directly. The factories are
 * gathered into one constant table, kSeams, whose address the exported entry hands out. A loader
 * looks that entry up by name and reads each factory from the table. Strings are captured by move,
 * so each returned callable owns its copies for as long as it lives.
 */
#include "app/bus_module.hpp"

#include <utility>

#include "cli/options.hpp"
#include "desktop/application.hpp"
#include "desktop/notifications.hpp"
#include "desktop/window_client.hpp"
#include "desktop/system_bus.hpp"
#include "tray/tray.hpp"

namespace hushlink::app {
namespace {

resident::TrayStarter session_tray() {
    return [](Sender<tray::TrayRequest> requests, std::string status, tray::TrayOptions options) {
        return tray::start_tray(std::move(requests), std::move(status), std::move(options));
    };
}

resident::InstanceClaimer session_instance(std::string app_id) {
    return [app_id = std::move(app_id)](Sender<desktop::AppRequest> requests,
                                        std::optional<desktop::AppRequest> forward) {
        desktop::ClaimOptions options;
        options.app_id = app_id;
        // The claimed instance gets the option code's parser for named settings as a function
        // value.
        options.parse_settings = cli::parse_named_settings;
        return desktop::claim_instance(std::move(requests), std::move(forward), std::move(options));
    };
}

cli::WindowFinder session_window(std::string app_id) {
    return [app_id = std::move(app_id)] { return desktop::find_window(app_id); };
}

cli::WindowWaiterStarter session_window_waiter(std::string app_id) {
    return [app_id = std::move(app_id)] { return desktop::watch_for_window(app_id); };
}

resident::SystemBusStarter system_bus(std::string program, std::string battery_root) {
    return [program = std::move(program), root = std::move(battery_root)](Sender<desktop::SystemEvent> events) {
        desktop::SystemBusOptions options;
        options.program = program;
        options.battery_root = root;
        return desktop::connect_system_bus(std::move(events), std::move(options));
    };
}

resident::NotifierStarter session_notifier() {
    return [](Sender<std::string> log, Sender<desktop::NotificationClicked> clicked) {
        desktop::NotifierOptions options;
        options.clicked = std::move(clicked);
        return desktop::start_notifier(std::move(log), std::move(options));
    };
}

// Aggregate initialisation fills fields in declaration order, so this list must follow the field
// order of BusSeams; each name decays to a plain function pointer, which lets the table be
// constexpr.
constexpr BusSeams kSeams{session_tray,  session_instance, session_window, session_window_waiter,
                          system_bus, session_notifier};

}  // namespace
}  // namespace hushlink::app

// The module's only exported symbol.
extern "C" __attribute__((visibility("default"))) const hushlink::app::BusSeams* hushlink_bus_seams() {
    // The table has static storage, so the pointer stays valid while the module stays loaded.
    return &hushlink::app::kSeams;
}
