/*
 * Gives the executables each bus seam as a thin wrapper that fetches the bus module's table only
 * when the seam is called, then forwards to the factory of the same name. The table is loaded at
 * most once per process through a function-local static. A failed load is kept as well, so later
 * calls get the same error without trying again. When the table is missing, each wrapper gives
 * that seam's no-bus answer: an error Result, a Standalone claim, a null pointer, or an
 * Unavailable event sent before returning null.
 */
#include "app/desktop_seams.hpp"

#include <utility>

#include "app/bus_module.hpp"
#include "app/module_loader.hpp"

// Each seam loads the bus module when it is first called, not when it is
// made: a terminal mode that never looks for a window, --help and --version
// never load it. Without the module every seam answers as without a bus.

namespace hushlink::app {
namespace {

Result<const BusSeams*> bus_seams() {
    // C++ initialises a function-local static once, even with concurrent first callers, so the
    // module is opened at most once and its outcome, error included, is reused.
    static const Result<const BusSeams*> seams = []() -> Result<const BusSeams*> {
        auto entry = load_module_entry(kBusModule, kBusSeamsEntry, "модуль шины D-Bus не найден");
        if (!entry) return std::unexpected(Error(std::move(entry.error())));
        // The symbol's address is cast to the entry's signature and called once; the pointer it
        // returns is the module's constant table.
        return reinterpret_cast<BusSeamsEntry>(*entry)();
    }();
    return seams;
}

}  // namespace

resident::TrayStarter session_tray() {
    return [](Sender<tray::TrayRequest> requests, std::string status,
              tray::TrayOptions options) -> Result<std::unique_ptr<tray::TrayHandle>> {
        auto seams = bus_seams();
        if (!seams) return std::unexpected(seams.error());
        return (*seams)->session_tray()(std::move(requests), std::move(status), std::move(options));
    };
}

resident::InstanceClaimer session_instance(std::string app_id) {
    return [app_id = std::move(app_id)](Sender<desktop::AppRequest> requests,
                                        std::optional<desktop::AppRequest> forward) -> desktop::Claim {
        auto seams = bus_seams();
        // Without the module the process runs as a standalone instance that carries the load
        // error.
        if (!seams) return desktop::Standalone{seams.error()};
        return (*seams)->session_instance(app_id)(std::move(requests), std::move(forward));
    };
}

cli::WindowFinder session_window(std::string app_id) {
    return [app_id = std::move(app_id)]() -> std::unique_ptr<cli::WindowLink> {
        auto seams = bus_seams();
        if (!seams) return nullptr;
        // Each search calls the module's factory again, building a finder for app_id and running
        // it at once.
        return (*seams)->session_window(app_id)();
    };
}

cli::WindowWaiterStarter session_window_waiter(std::string app_id) {
    return [app_id = std::move(app_id)]() -> std::unique_ptr<cli::WindowWaiter> {
        auto seams = bus_seams();
        if (!seams) return nullptr;
        return (*seams)->session_window_waiter(app_id)();
    };
}

resident::SystemBusStarter system_bus(std::string program, std::string battery_root) {
    return [program = std::move(program), root = std::move(battery_root)](
               Sender<desktop::SystemEvent> events) -> std::unique_ptr<desktop::SystemBus> {
        auto seams = bus_seams();
        if (!seams) {
            // This seam returns only a handle, so the watcher learns of the missing bus through
            // its event channel before the null handle comes back.
            events.send(desktop::bluez_ev::Unavailable{desktop::BluezAbsence::NoSystemBus, seams.error()});
            return nullptr;
        }
        return (*seams)->system_bus(program, root)(std::move(events));
    };
}

resident::NotifierStarter session_notifier() {
    return [](Sender<std::string> log,
              Sender<desktop::NotificationClicked> clicked) -> Result<std::unique_ptr<desktop::Notifier>> {
        auto seams = bus_seams();
        if (!seams) return std::unexpected(seams.error());
        return (*seams)->session_notifier()(std::move(log), std::move(clicked));
    };
}

}  // namespace hushlink::app
