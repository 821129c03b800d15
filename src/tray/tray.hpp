#pragma once
// The system-tray icon (StatusNotifierItem with a dbusmenu menu on the session bus).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/channel.hpp"
#include "common/error.hpp"

namespace hushlink::tray {

enum class TrayRequest : std::uint8_t { Toggle = 0, Show = 1, Quit = 2 };

// The running tray service, as the window sees it.
class TrayHandle {
public:
    virtual ~TrayHandle() = default;
    // Replaces the tooltip's status text; waits until the service has taken it.
    virtual void update_status(const std::string& status) = 0;
    // False once the service's bus loop has ended (the bus went away) or after shutdown().
    virtual bool running() const = 0;
    // Removes the icon and stops the service; idempotent.
    virtual void shutdown() = 0;
};

// Starts the tray service on the session bus (or on `bus_address` when given,
// for tests): owns org.kde.StatusNotifierItem-{pid}-{n}, exports the item and its
// menu and registers with the StatusNotifierWatcher, then serves the bus on a
// thread of its own. Without a session bus, without a watcher or when any of
// these steps fails (each bus call gives up after 2 s), the error carries the
// message "не удалось подключиться к службе StatusNotifierItem (D-Bus)" with the
// bus library's own error as the cause. A watcher that comes back later (a
// restarted panel) gets the item registered again.
// The handle is used from one thread (the window's).
Result<std::unique_ptr<TrayHandle>> start_tray(Sender<TrayRequest> requests, std::string status,
                                                std::optional<std::string> bus_address = std::nullopt);

}  // namespace hushlink::tray
