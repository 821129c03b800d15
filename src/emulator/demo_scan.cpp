/*
 * Builds a scan that stands in for real hardware. It reports that it started, then pauses for
 * `pause` unless the scan is stopped first. It then sends one found device of the given model,
 * marked paired and connected, and finishes.
 */
#include "emulator/demo_scan.hpp"

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace hushlink::emulator {

scan::ScanFunction demo_scan(protocol::Model model, std::chrono::milliseconds pause) {
    return [model, pause](Sender<scan::ScanEvent> out, std::stop_token stop) {
        out.send(scan::scan_ev::Started{});
        // The pause ends early when the scan is asked to stop.
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        // The predicate never holds, so the wait ends only when the pause runs out or a stop is
        // requested.
        never.wait_for(lock, stop, pause, [] { return false; });
        if (stop.stop_requested()) return;
        scan::FoundDevice device;
        device.model = model;
        device.mac = kDemoDeviceMac;
        device.name = "soundcore " + protocol::short_name(model);
        device.paired = true;
        device.connected = true;
        out.send(scan::scan_ev::Devices{{device}});
        out.send(scan::scan_ev::Finished{});
    };
}

}  // namespace hushlink::emulator
