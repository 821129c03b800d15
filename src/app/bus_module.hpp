#pragma once
// The bus module (hushlink-bus.so): everything this program does on D-Bus, with
// sdbus-c++ and the system libraries it pulls in, loaded at the first call of
// one of the seams of desktop_seams.hpp. --help, --version and the model list
// load no bus library; the window loads the module at start-up, the terminal
// mode and the status bar when they look for a window.
//
// The module's one entry gives a table of the seams; each makes the seam of
// the same name in desktop_seams.hpp. Values cross the boundary only as the
// seams' own types (std::function, the abstract handles, Result); no
// exception crosses it.

#include <string>

#include "cli/window_link.hpp"
#include "resident/platform.hpp"

namespace hushlink::app {

struct BusSeams {
    resident::TrayStarter (*session_tray)();
    resident::InstanceClaimer (*session_instance)(std::string app_id);
    cli::WindowFinder (*session_window)(std::string app_id);
    cli::WindowWaiterStarter (*session_window_waiter)(std::string app_id);
    resident::SystemBusStarter (*system_bus)(std::string program, std::string battery_root);
    resident::NotifierStarter (*session_notifier)();
};

inline constexpr const char* kBusModule = "hushlink-bus.so";
inline constexpr const char* kBusSeamsEntry = "hushlink_bus_seams";
using BusSeamsEntry = const BusSeams* (*)();

}  // namespace hushlink::app
