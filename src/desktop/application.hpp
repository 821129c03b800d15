#pragma once
// The program's one instance on the session bus: it owns the well-known name
// of its application id (io.github.hushlink) and serves
// org.freedesktop.Application on the object path made from it
// (/io/github/hushlink), as desktop launchers speak it. A second start finds
// the name taken, hands its wish to the running instance and ends.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/channel.hpp"
#include "common/error.hpp"

namespace sdbus {
class IObject;
}

namespace hushlink::desktop {

// The AppStream id of the program, its bus name and the base of its object path.
inline constexpr std::string_view kAppId = "io.github.hushlink";

// "/" and the id with every "." turned into "/": /io/github/hushlink.
std::string object_path(std::string_view app_id);

// What the running instance is asked to do; the window takes these each frame.
struct AppRequest {
    enum class Kind : std::uint8_t {
        Activate,  // Activate or Open: bring the window forward
        Connect,   // ActivateAction("connect", [address]): bring it forward and connect
    };
    Kind kind = Kind::Activate;
    std::string address;  // Connect: the address exactly as the caller gave it
    friend bool operator==(const AppRequest&, const AppRequest&) = default;
};

// The service while this process owns the name.
class AppService {
public:
    virtual ~AppService() = default;
    // False once the bus loop has ended (the bus went away) or after shutdown().
    virtual bool running() const = 0;
    // Gives the name up and stops the service; idempotent.
    virtual void shutdown() = 0;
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
