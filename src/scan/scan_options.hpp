#pragma once
// The scanner with its program and time bounds as parameters; run_scan uses
// the defaults. Tests shorten the bounds where the waiting is not the point.

#include <chrono>
#include <cstddef>
#include <string>

#include "scan/scanner.hpp"

namespace hushlink::scan {

struct ScanOptions {
    std::string program = "bluetoothctl";
    // A listing query still running after this is ended and counts as failed. A freshly
    // started bluetoothd may take seconds to answer.
    std::chrono::milliseconds query_timeout{10000};
    // Time between SIGTERM and SIGKILL when a hung tool is ended.
    std::chrono::milliseconds kill_grace{1000};
    // The scan process (told to stop after 8 s) is ended this long after its start.
    std::chrono::milliseconds scan_deadline{13000};
    // One scan ends this long after its start (apart from the grace of ending a hung tool):
    // the queries before the scan end in time to leave the scan its whole deadline, the
    // query after it ends at this bound. A query with no time left is not started.
    std::chrono::milliseconds overall_deadline{25000};
    // Output kept of a listing, and of one line of the scan; the rest is dropped.
    std::size_t max_listing_bytes = 1024 * 1024;
    std::size_t max_line_bytes = 4096;
};

// The scan error when the scan process outlives its deadline.
inline constexpr const char* kScanHangError =
    "bluetoothctl не отвечает; проверьте, что служба bluetooth запущена (systemctl status bluetooth)";

// The scan error when bluetoothctl aborts: it does so when it finds no system
// D-Bus, without which the Bluetooth service cannot run either.
inline constexpr const char* kNoSystemBusError =
    "служба Bluetooth недоступна: bluetoothctl не нашёл системную шину D-Bus; проверьте, что запущены dbus и "
    "bluetooth (systemctl status dbus bluetooth)";

void run_scan_with(Sender<ScanEvent> out, const ScanOptions& options, std::stop_token stop = {});

}  // namespace hushlink::scan
