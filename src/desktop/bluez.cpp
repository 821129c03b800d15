// The BlueZ watcher on sdbus-c++: its own system-bus connection, served by
// the thread "hushlink-bluez". The match rules are added and the first
// GetManagedObjects is sent before the loop starts; its reply, the signals and
// the owner changes of org.bluez are all handled on the loop thread, which
// alone touches the map of device paths. Every handler only sends events.

#include "desktop/bluez.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bus/bus.hpp"

namespace hushlink::desktop {
namespace {

constexpr const char* kBluezName = "org.bluez";
constexpr const char* kDeviceInterface = "org.bluez.Device1";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

using PropertyMap = std::map<std::string, sdbus::Variant>;
using InterfaceMap = std::map<std::string, PropertyMap>;
using ManagedObjects = std::map<sdbus::ObjectPath, InterfaceMap>;

// A device's address from its object path, /org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF,
// for a device whose Address property was never seen.
std::string address_from_path(const std::string& path) {
    const auto at = path.rfind("/dev_");
    if (at == std::string::npos) return {};
    std::string address = path.substr(at + 5);
    for (char& c : address) {
        if (c == '_') c = ':';
    }
    return address;
}

std::optional<bool> bool_property(const PropertyMap& props, const char* name) {
    const auto it = props.find(name);
    if (it == props.end() || !it->second.containsValueOfType<bool>()) return std::nullopt;
    return it->second.get<bool>();
}

std::optional<std::string> string_property(const PropertyMap& props, const char* name) {
    const auto it = props.find(name);
    if (it == props.end() || !it->second.containsValueOfType<std::string>()) return std::nullopt;
    return it->second.get<std::string>();
}

// Nothing to watch: the reason was sent at start.
class NoWatch final : public BluezWatch {
public:
    void shutdown() override {}
};

class SystemBusWatch final : public BluezWatch {
public:
    SystemBusWatch(Sender<BluezEvent> events, std::unique_ptr<sdbus::IConnection> connection)
        : events_(std::move(events)), connection_(std::move(connection)) {}
    SystemBusWatch(const SystemBusWatch&) = delete;
    SystemBusWatch& operator=(const SystemBusWatch&) = delete;
    ~SystemBusWatch() override { shutdown(); }

    // Subscribes, asks for the objects and starts the loop. Throws sdbus::Error,
    // or std::system_error when no thread can be made.
    void start() {
        const std::string from = fmt::format("type='signal',sender='{}'", kBluezName);
        added_ = connection_->addMatch(
            fmt::format("{},path='/',interface='{}',member='InterfacesAdded'", from, kObjectManager),
            [this](sdbus::Message& m) { guarded([&] { interfaces_added(m); }); });
        removed_ = connection_->addMatch(
            fmt::format("{},path='/',interface='{}',member='InterfacesRemoved'", from, kObjectManager),
            [this](sdbus::Message& m) { guarded([&] { interfaces_removed(m); }); });
        changed_ = connection_->addMatch(
            fmt::format("{},interface='{}',member='PropertiesChanged',arg0='{}'", from, kProperties, kDeviceInterface),
            [this](sdbus::Message& m) { guarded([&] { properties_changed(m); }); });
        owner_ = bus::watch_name_owner(*connection_, kBluezName, [this](const std::string& owner) {
            if (owner.empty()) {
                gone(Error("служба BlueZ (org.bluez) завершилась"));
            } else {
                ask_for_objects();
            }
        });
        bluez_ = sdbus::createProxy(*connection_, kBluezName, "/");
        ask_for_objects();
        loop_.start(*connection_, "hushlink-bluez", [this] {
            events_.send(bluez_ev::Unavailable{BluezAbsence::NoSystemBus,
                                               Error("системная шина D-Bus закрыла соединение")});
        });
    }

    void shutdown() override {
        if (stopped_) return;
        stopped_ = true;
        loop_.stop();
        owner_.reset();
        changed_.reset();
        removed_.reset();
        added_.reset();
        bluez_.reset();
        connection_.reset();
    }

private:
    // A malformed message is no reason to end the loop.
    template <class F>
    static void guarded(F&& handle) {
        try {
            handle();
        } catch (...) {
        }
    }

    void ask_for_objects() {
        bluez_->callMethodAsync("GetManagedObjects")
            .onInterface(kObjectManager)
            .withTimeout(bus::kCallTimeout)
            .uponReplyInvoke([this](const sdbus::Error* error, const ManagedObjects& objects) {
                if (error != nullptr) {
                    gone(Error("служба BlueZ (org.bluez) не отвечает").caused_by(bus::error_of(*error)));
                    return;
                }
                events_.send(bluez_ev::Ready{});
                paths_.clear();
                for (const auto& [path, interfaces] : objects) device_seen(path, interfaces);
            });
    }

    void gone(Error reason) {
        paths_.clear();
        events_.send(bluez_ev::Unavailable{BluezAbsence::NoBluez, std::move(reason)});
    }

    void device_seen(const std::string& path, const InterfaceMap& interfaces) {
        const auto device = interfaces.find(kDeviceInterface);
        if (device == interfaces.end()) return;
        std::string address = string_property(device->second, "Address").value_or(address_from_path(path));
        if (address.empty()) return;
        paths_[path] = address;
        if (const auto connected = bool_property(device->second, "Connected")) {
            events_.send(bluez_ev::Device{std::move(address), *connected});
        }
    }

    void interfaces_added(sdbus::Message& message) {
        sdbus::ObjectPath path;
        InterfaceMap interfaces;
        message >> path >> interfaces;
        device_seen(path, interfaces);
    }

    void interfaces_removed(sdbus::Message& message) {
        sdbus::ObjectPath path;
        std::vector<std::string> interfaces;
        message >> path >> interfaces;
        if (std::find(interfaces.begin(), interfaces.end(), kDeviceInterface) == interfaces.end()) return;
        const auto it = paths_.find(path);
        std::string address = it != paths_.end() ? it->second : address_from_path(path);
        if (it != paths_.end()) paths_.erase(it);
        if (!address.empty()) events_.send(bluez_ev::Device{std::move(address), false});
    }

    void properties_changed(sdbus::Message& message) {
        std::string interface;
        PropertyMap changed;
        message >> interface >> changed;
        if (interface != kDeviceInterface) return;
        const auto connected = bool_property(changed, "Connected");
        if (!connected) return;
        const std::string path = message.getPath();
        const auto it = paths_.find(path);
        std::string address = it != paths_.end() ? it->second : address_from_path(path);
        if (!address.empty()) events_.send(bluez_ev::Device{std::move(address), *connected});
    }

    Sender<BluezEvent> events_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> bluez_;
    sdbus::Slot added_, removed_, changed_, owner_;
    std::map<std::string, std::string> paths_;  // device object path → address; loop thread only
    bus::LoopThread loop_;
    bool stopped_ = false;  // touched by the owner's thread only
};

std::unique_ptr<sdbus::IConnection> connect_system_bus(const std::optional<std::string>& address) {
    auto connection =
        address ? sdbus::createSessionBusConnectionWithAddress(*address) : sdbus::createSystemBusConnection();
    connection->setMethodCallTimeout(bus::kCallTimeout);
    return connection;
}

}  // namespace

std::unique_ptr<BluezWatch> watch_bluez(Sender<BluezEvent> events, BluezOptions options) {
    std::unique_ptr<sdbus::IConnection> connection;
    try {
        connection = connect_system_bus(options.bus_address);
    } catch (const std::exception& e) {
        events.send(bluez_ev::Unavailable{BluezAbsence::NoSystemBus,
                                          Error("нет подключения к системной шине D-Bus").caused_by(bus::error_of(e))});
        return std::make_unique<NoWatch>();
    }
    auto watch = std::make_unique<SystemBusWatch>(events, std::move(connection));
    try {
        watch->start();
    } catch (const std::exception& e) {
        watch.reset();
        events.send(bluez_ev::Unavailable{BluezAbsence::NoSystemBus,
                                          Error("не удалось следить за BlueZ на системной шине D-Bus")
                                              .caused_by(bus::error_of(e))});
        return std::make_unique<NoWatch>();
    }
    return watch;
}

}  // namespace hushlink::desktop
