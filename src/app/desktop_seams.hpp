#pragma once
// The bus seams of the window as both executables plug them in: the tray, the
// single-instance service, the window as the
// terminal mode finds it, the BlueZ watcher on the system bus and the desktop
// notifications.

#include <string>

#include "cli/window_link.hpp"
#include "resident/platform.hpp"

namespace hushlink::app {

// The tray on the session bus, with the entries the program hands it.
resident::TrayStarter session_tray();

// The single-instance service under the bus name `app_id`.
resident::InstanceClaimer session_instance(std::string app_id);

// The window under the bus name `app_id`, for the terminal mode.
cli::WindowFinder session_window(std::string app_id);
// Watches the session bus for a window taking `app_id`.
cli::WindowWaiterStarter session_window_waiter(std::string app_id);

// The system bus (DBUS_SYSTEM_BUS_ADDRESS when set): BlueZ, logind's sleep,
// and the battery published to BlueZ under `battery_root` (none when empty).
// `program` names the program to logind and the battery's source to BlueZ.
resident::SystemBusStarter system_bus(std::string program, std::string battery_root);

// Desktop notifications on the session bus, with the desktop entry's icon.
resident::NotifierStarter session_notifier();

}  // namespace hushlink::app
