#pragma once
// The scanner with its program and time bounds as parameters; run_scan uses
// the defaults. Tests shorten the bounds where the waiting is not the point.

#include <chrono>
#include <string>

#include "scan/scanner.hpp"

namespace hushlink::scan {

struct ScanOptions {
    std::string program = "bluetoothctl";
    // A listing query still running after this is ended and counts as failed.
    std::chrono::milliseconds query_timeout{3000};
    // Time between SIGTERM and SIGKILL when a hung tool is ended.
    std::chrono::milliseconds kill_grace{1000};
    // The scan process (told to stop after 8 s) is ended this long after its start.
    std::chrono::milliseconds scan_deadline{13000};
};

// The scan error when the scan process outlives its deadline.
inline constexpr const char* kScanHangError =
    "bluetoothctl не отвечает; проверьте, что служба bluetooth запущена (systemctl status bluetooth)";

void run_scan_with(Sender<ScanEvent> out, const ScanOptions& options);

}  // namespace hushlink::scan
