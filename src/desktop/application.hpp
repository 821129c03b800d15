#pragma once
// The program's one instance on the session bus: it owns the well-known name
// of its application id (io.github.hushlink) and serves
// org.freedesktop.Application on the object path made from it
// (/io/github/hushlink), as desktop launchers speak it. A second start finds
// the name taken, hands its wish to the running instance and ends.
//
// On the same object, io.github.hushlink.Device1 lets scripts, status bars
// and the terminal mode read and change the device the window holds: the
// properties Connected, Address, Model, State (the state as a JSON object),
// Reports and Error come from a snapshot the window replaces whenever its
// session changes; the methods Apply, Refresh, Connect and Disconnect only
// put a request into the window's channel.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/channel.hpp"
#include "common/error.hpp"
#include "config/curves.hpp"
#include "protocol/command.hpp"
#include "protocol/state.hpp"

namespace sdbus {
class IObject;
}

namespace hushlink::transport {
class SettingsBacklog;
}

namespace hushlink::desktop {

// The AppStream id of the program, its bus name and the base of its object path.
inline constexpr std::string_view kAppId = "io.github.hushlink";

// "/" and the id with every "." turned into "/": /io/github/hushlink.
std::string object_path(std::string_view app_id);

// The device interface's name and its error names.
inline constexpr std::string_view kDeviceInterface = "io.github.hushlink.Device1";
inline constexpr std::string_view kInvalidArgsError = "io.github.hushlink.Error.InvalidArgs";
inline constexpr std::string_view kRefusedError = "io.github.hushlink.Error.Refused";
inline constexpr std::string_view kNotConnectedError = "io.github.hushlink.Error.NotConnected";
inline constexpr std::string_view kBusyError = "io.github.hushlink.Error.Busy";

// What the running instance is asked to do; the window takes these each frame.
struct AppRequest {
    enum class Kind : std::uint8_t {
        Activate,    // Activate or Open: bring the window forward
        Connect,     // ActivateAction("connect", [address]): bring it forward and connect
        Link,        // Device1.Connect(address): connect as the device list does, window left as it is
        Disconnect,  // Device1.Disconnect(): the user's disconnect
        Refresh,     // Device1.Refresh(): ask the device for its state
        Apply,       // Device1.Apply(settings): send these settings, in this order
        BusClosed,   // the session bus went away under the running service: the desktop session is over
        SaveCurve,   // Device1.SaveCurve(name): keep the device's own curve under `curve`
        DeleteCurve, // Device1.DeleteCurve(name): delete the saved curve `curve`
    };
    Kind kind = Kind::Activate;
    std::string address;            // Connect, Link: the address exactly as the caller gave it
    std::vector<Command> settings = {};  // Apply
    std::string curve = {};         // SaveCurve, DeleteCurve: the curve's name, trimmed
    friend bool operator==(const AppRequest&, const AppRequest&) = default;
};

// The device interface's properties, as the window last set them.
struct DeviceSnapshot {
    bool connected = false;
    std::string address;        // canonical; empty while not connected
    std::string model;          // display name; empty while not connected
    std::string state = "{}";   // the --json object of the current state; "{}" without one
    std::uint64_t reports = 0;  // grows by one with every state report
    std::string error;          // why the last connection failed; empty otherwise
    // The state itself, for Apply's check that the device takes a setting.
    std::optional<protocol::DeviceState> device_state;
    // The saved equalizer curves (Apply's "curve", SaveCurve, DeleteCurve), connected or not.
    std::vector<config::SavedCurve> curves;
    friend bool operator==(const DeviceSnapshot&, const DeviceSnapshot&) = default;
};

// Reads Apply's settings (names and values as the terminal mode's options
// take them, "curve" one of the saved curves) into commands in their order of
// application, or the option error the terminal mode would print.
using SettingsParser = std::function<Result<std::vector<Command>>(const std::map<std::string, std::string>&,
                                                                  std::span<const config::SavedCurve> curves)>;

// The service while this process owns the name.
class AppService {
public:
    virtual ~AppService() = default;
    // False once the bus loop has ended (the bus went away) or after shutdown().
    virtual bool running() const = 0;
    // Gives the name up and stops the service; idempotent.
    virtual void shutdown() = 0;
    // Replaces the device interface's snapshot and emits PropertiesChanged
    // for the properties whose values changed. Called by the window's thread;
    // never waits for the bus thread beyond the snapshot's lock.
    virtual void update_device(DeviceSnapshot) {}
    // The settings Apply has accepted and the I/O worker not yet sent: the
    // worker started after the claim settles them. None without the device interface.
    virtual std::shared_ptr<transport::SettingsBacklog> settings_backlog() const { return nullptr; }
};

// How a start went:
struct Claimed {  // this process is the instance and serves the name
    std::unique_ptr<AppService> service;
};
struct Forwarded {};  // another instance took the request: this one ends
struct Standalone {   // no session bus, or the bus failed: run alone, as without a bus
    Error reason;
};
using Claim = std::variant<Claimed, Forwarded, Standalone>;

// Adds one more interface to the application's object before its
// registration is finished (the device interface, for example).
using InterfaceExporter = std::function<void(sdbus::IObject& object)>;

struct ClaimOptions {
    std::string app_id = std::string(kAppId);
    std::optional<std::string> bus_address;  // a private bus (tests); none: the session bus
    std::vector<InterfaceExporter> interfaces;
    // Set: the object also serves io.github.hushlink.Device1.
    SettingsParser parse_settings;
};

// Tries to own the application id's name (not queueing, not replacing).
// Owned: the object is exported and served on a thread of its own; every bus
// call it answers puts one AppRequest into `requests` and never waits for the
// window. Owned by another process: `forward` is sent there (Activate, or
// ActivateAction "connect" with the address; nothing when absent) and the
// result is Forwarded. No bus, or any bus failure on the way: Standalone with
// the reason. Every bus call gives up after 2 s.
Claim claim_instance(Sender<AppRequest> requests, std::optional<AppRequest> forward, ClaimOptions options = {});

}  // namespace hushlink::desktop
