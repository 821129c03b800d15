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
    virtual bool running() const = 0;
    // Removes the icon and stops the service; idempotent.
    virtual void shutdown() = 0;
};

// Starts the tray service on the session bus (or on `bus_address` when given,
// for tests). Errors carry the message "не удалось подключиться к службе
// StatusNotifierItem (D-Bus)" with the library's own error as the cause.
Result<std::unique_ptr<TrayHandle>> start_tray(Sender<TrayRequest> requests, std::string status,
                                                std::optional<std::string> bus_address = std::nullopt);

}  // namespace hushlink::tray
