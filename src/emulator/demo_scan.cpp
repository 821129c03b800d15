#include "emulator/demo_scan.hpp"

#include <thread>

namespace hushlink::emulator {

scan::ScanFunction demo_scan(protocol::Model model, std::chrono::milliseconds pause) {
    return [model, pause](Sender<scan::ScanEvent> out) {
        out.send(scan::scan_ev::Started{});
        std::this_thread::sleep_for(pause);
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
