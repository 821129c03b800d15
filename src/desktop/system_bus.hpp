#pragma once
// The program's one connection to the system bus, served by the main loop
// itself (no thread of its own): the loop waits on fd() until due(), then
// calls process(), and every handler runs on the loop's thread.
//
// On it the program
//  - follows BlueZ: which devices are connected at the Bluetooth level now,
//    and every change (ObjectManager's GetManagedObjects once, then
//    InterfacesAdded, InterfacesRemoved, Device1's PropertiesChanged and the
//    owner of org.bluez; it never polls);
//  - holds a "delay" sleep inhibitor from logind and hears PrepareForSleep,
//    so the earbuds' link is let go cleanly before the machine sleeps;
//  - publishes the connected device's battery to BlueZ as a battery
//    provider (org.bluez.BatteryProviderManager1 on the device's adapter,
//    org.bluez.BatteryProvider1 objects under an ObjectManager of its own),
//    which bluetoothd turns into the device's org.bluez.Battery1: UPower,
//    GNOME's Power panel and its low-battery notice, KDE's Bluetooth applet,
//    blueman and waybar's upower module read it there.
// Calls give up after 2 s; none of them blocks the loop.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/channel.hpp"
#include "desktop/bluez.hpp"

namespace hushlink::desktop {

namespace system_ev {
// logind's PrepareForSleep: the machine is about to sleep (true) or has
// woken up (false).
struct Sleep {
    bool starting = false;
    friend bool operator==(const Sleep&, const Sleep&) = default;
};
// A line for the program's log.
struct Log {
    std::string line;
    friend bool operator==(const Log&, const Log&) = default;
};
}  // namespace system_ev

using SystemEvent =
    std::variant<bluez_ev::Ready, bluez_ev::Device, bluez_ev::Unavailable, system_ev::Sleep, system_ev::Log>;

// A device's battery as the desktop should show it.
struct BatteryLevel {
    std::string address;  // the device's address, in any case
    std::uint8_t percentage = 0;
    friend bool operator==(const BatteryLevel&, const BatteryLevel&) = default;
};

class SystemBus {
public:
    virtual ~SystemBus() = default;
    // The descriptor the loop waits on for reading; -1 when there is none
    // (no bus, or it went away).
    virtual int fd() const = 0;
    // When process() is due even without input: a call timing out, a
    // message still to be written. None when nothing is.
    virtual std::optional<std::chrono::steady_clock::time_point> due() const = 0;
    // Handles everything the bus has for the program; what it learns goes
    // out as events.
    virtual void process() = 0;
    // The connected device's battery; none: nothing to show (disconnected).
    // Published while BlueZ knows the device and its adapter takes battery
    // providers, unless another source already gives the device a battery.
    virtual void publish_battery(std::optional<BatteryLevel> level) = 0;
    // Gives logind's sleep delay back: the link has been let go and the
    // machine may sleep now. A new delay is taken when it wakes up.
    virtual void allow_sleep() = 0;
    // Withdraws the battery and unregisters, releases the inhibitor and
    // closes the connection; idempotent.
    virtual void shutdown() = 0;
};

// Where hushlink's battery provider lives on its system-bus connection.
inline constexpr std::string_view kBatteryRoot = "/io/github/hushlink/battery";

struct SystemBusOptions {
    std::optional<std::string> bus_address;  // a private bus (tests); none: the system bus
    // The battery provider's root object; empty: no battery is published
    // (the demo's device is not a real one).
    std::string battery_root;
    // Named to logind as the inhibitor's owner and to BlueZ as the battery's source.
    std::string program = "hushlink";
};

// Connects and starts listening. Always returns a handle; when the system
// bus cannot be reached, the first event is bluez_ev::Unavailable{NoSystemBus}
// and the handle has no descriptor.
std::unique_ptr<SystemBus> connect_system_bus(Sender<SystemEvent> events, SystemBusOptions options = {});

}  // namespace hushlink::desktop
