#pragma once
// Discovery through the BlueZ command-line tool `bluetoothctl`.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/channel.hpp"
#include "protocol/catalogue.hpp"

namespace hushlink::scan {

struct FoundDevice {
    std::optional<protocol::Model> model;  // read from the name; none when no entry matches
    std::string mac;                       // upper case, AA:BB:CC:DD:EE:FF
    std::string name;
    bool paired = false;
    bool connected = false;
    friend bool operator==(const FoundDevice&, const FoundDevice&) = default;
};

namespace scan_ev {
struct Started {};
struct Devices { std::vector<FoundDevice> devices; };  // the complete current result, sorted
struct Finished { std::optional<std::string> error; };
struct Log { std::string text; };  // a notable step for the window's log

}  // namespace scan_ev

using ScanEvent = std::variant<scan_ev::Started, scan_ev::Devices, scan_ev::Finished, scan_ev::Log>;

// The body of one scan (runs on its own thread, reports through `out`, then
// returns). Asked to stop through `stop`, it returns at once, its tool
// killed, and reports nothing more.
using ScanFunction = std::function<void(Sender<ScanEvent> out, std::stop_token stop)>;

// The real scanner: runs `bluetoothctl` found through PATH.
void run_scan(Sender<ScanEvent> out, std::stop_token stop);

std::optional<FoundDevice> parse_device_line(std::string_view line, bool paired);
bool is_recognised(const FoundDevice& device);
void sort_devices(std::vector<FoundDevice>& devices);

}  // namespace hushlink::scan
