#pragma once
// What BlueZ says about the devices, heard on the system bus: which devices
// are connected at the Bluetooth level now, and every change of that, so the
// program can follow the saved earbuds when they come out of their case.
// The system-bus connection that hears it is desktop/system_bus.hpp.

#include <cstdint>
#include <string>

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

}  // namespace hushlink::desktop
