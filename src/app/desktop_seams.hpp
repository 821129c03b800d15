#pragma once
// The session-bus seams of the window as both executables plug them in: the
// tray with its "start at login" entry, and the single-instance service.

#include <string>

#include "cli/window_link.hpp"
#include "ui/platform.hpp"

namespace hushlink::app {

// The tray on the session bus; its autostart entry starts `program --hidden`
// from $XDG_CONFIG_HOME/autostart/<program>.desktop.
ui::TrayStarter session_tray(std::string program);

// The single-instance service under the bus name `app_id`.
ui::InstanceClaimer session_instance(std::string app_id);

// The window under the bus name `app_id`, for the terminal mode.
cli::WindowFinder session_window(std::string app_id);

}  // namespace hushlink::app
