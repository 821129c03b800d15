#pragma once
// What BlueZ says about the devices, heard on the system bus: which devices
// are connected at the Bluetooth level now, and every change of that, so the
// window can connect by itself when the earbuds come out of their case.
//
// The watcher asks org.bluez for its objects once (ObjectManager's
// GetManagedObjects on "/"), then follows InterfacesAdded, InterfacesRemoved
// and the PropertiesChanged signals of org.bluez.Device1 through match rules,
// and the owner of org.bluez (bluetoothd restarting); it never polls. It runs
// on a thread of its own and only sends BluezEvent values; it never waits
// for the window.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/channel.hpp"
#include "common/error.hpp"

namespace hushlink::desktop {

// Why nothing can be heard from BlueZ.
enum class BluezAbsence : std::uint8_t {
    NoSystemBus,  // no system bus, or it went away
    NoBluez,      // the bus has no org.bluez (bluetoothd not running), or it does not answer
};

namespace bluez_ev {
// org.bluez answered: every device it knows follows as a Device event.
struct Ready {
    friend bool operator==(const Ready&, const Ready&) = default;
};
// A device's Connected property, at start and on every change; a device that
// BlueZ forgets is reported not connected.
struct Device {
    std::string address;  // as BlueZ writes it (upper case, with colons)
    bool connected = false;
    friend bool operator==(const Device&, const Device&) = default;
};
// BlueZ cannot be heard (any more): nothing is known to be connected. A
// Ready follows when it comes back.
struct Unavailable {
    BluezAbsence why = BluezAbsence::NoBluez;
    Error reason;
};
}  // namespace bluez_ev

using BluezEvent = std::variant<bluez_ev::Ready, bluez_ev::Device, bluez_ev::Unavailable>;

// The running watcher, as the window holds it.
class BluezWatch {
public:
    virtual ~BluezWatch() = default;
    // Stops the watcher and closes its bus connection; idempotent.
    virtual void shutdown() = 0;
};

struct BluezOptions {
    std::optional<std::string> bus_address;  // a private bus (tests); none: the system bus
};

// Starts watching. Always returns a watcher; when the system bus cannot be
// reached, the first event is Unavailable{NoSystemBus} and nothing follows.
// Bus calls give up after 2 s.
std::unique_ptr<BluezWatch> watch_bluez(Sender<BluezEvent> events, BluezOptions options = {});

}  // namespace hushlink::desktop
