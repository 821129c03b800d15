// BlueZ on the shared system-bus connection: the devices and their adapters
// as org.bluez's ObjectManager reports them, and the battery provider that
// gives the connected device's level to bluetoothd.

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "bus/bus.hpp"
#include "common/text.hpp"
#include "desktop/system_bus_parts.hpp"

namespace hushlink::desktop::detail {
namespace {

// These names are compared as plain strings against message contents and map keys, so they must
// match BlueZ's spelling exactly.
constexpr const char* kBluezName = "org.bluez";
constexpr const char* kDeviceInterface = "org.bluez.Device1";
constexpr const char* kBatteryInterface = "org.bluez.Battery1";
constexpr const char* kManagerInterface = "org.bluez.BatteryProviderManager1";
constexpr const char* kProviderInterface = "org.bluez.BatteryProvider1";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

using ManagedObjects = std::map<sdbus::ObjectPath, std::map<std::string, std::map<std::string, sdbus::Variant>>>;

// A device's address from its object path, /org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF,
// for a device whose Address property was never seen.
std::string address_from_path(const std::string& path) {
    // rfind takes the last "/dev_" and skips its five characters.
    // "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF" gives "AA_BB_CC_DD_EE_FF", which becomes
    // "AA:BB:CC:DD:EE:FF". A path without "/dev_" gives an empty address, which the callers treat
    // as no device.
    const auto at = path.rfind("/dev_");
    if (at == std::string::npos) return {};
    std::string address = path.substr(at + 5);
    std::replace(address.begin(), address.end(), '_', ':');
    return address;
}

// The adapter's path from a device's, /org/bluez/hci0 of /org/bluez/hci0/dev_…
std::string adapter_from_path(const std::string& path) {
    // The cut is at the same "/dev_", so the example path gives "/org/bluez/hci0". The result must
    // equal a key of managers_ for reconcile to register a provider there.
    const auto at = path.rfind("/dev_");
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

// A missing key, or a variant of another type, gives nullopt instead of throwing. Callers then
// fall back or skip the update.
template <class T>
std::optional<T> property(const std::map<std::string, sdbus::Variant>& props, const char* name) {
    const auto it = props.find(name);
    if (it == props.end() || !it->second.containsValueOfType<T>()) return std::nullopt;
    return it->second.get<T>();
}

// A malformed message is no reason to stop hearing the bus.
template <class F>
void guarded(F&& handle) {
    // Every exception is swallowed, including sdbus errors from reading a malformed message, so
    // the signal callback returns normally to the bus loop.
    try {
        handle();
    } catch (...) {
    }
}

}  // namespace

// An empty battery_root turns the battery provider off: publish and reconcile return at once.
// source becomes the exported Source property and is compared with an existing Battery1's Source.
BluezSide::BluezSide(sdbus::IConnection& connection, Sender<SystemEvent> events, std::string battery_root,
                     std::string source)
    : connection_(connection), events_(std::move(events)), root_(std::move(battery_root)), source_(std::move(source)) {}

BluezSide::~BluezSide() { shutdown(); }

// The matches are installed before the first GetManagedObjects, and shutdown resets their handles
// to stop listening.
void BluezSide::start() {
    const std::string from = fmt::format("type='signal',sender='{}'", kBluezName);
    added_ = connection_.addMatch(
        fmt::format("{},path='/',interface='{}',member='InterfacesAdded'", from, kObjectManager),
        [this](sdbus::Message& m) { guarded([&] { interfaces_added(m); }); });
    removed_ = connection_.addMatch(
        fmt::format("{},path='/',interface='{}',member='InterfacesRemoved'", from, kObjectManager),
        [this](sdbus::Message& m) { guarded([&] { interfaces_removed(m); }); });
    // arg0 makes the bus deliver only Device1's PropertiesChanged. No path is given, so every
    // device object matches.
    changed_ = connection_.addMatch(
        fmt::format("{},interface='{}',member='PropertiesChanged',arg0='{}'", from, kProperties, kDeviceInterface),
        [this](sdbus::Message& m) { guarded([&] { properties_changed(m); }); });
    // An empty owner means bluetoothd left the bus. A new owner means the whole object tree is
    // read again, because what was known belongs to the old daemon.
    owner_ = bus::watch_name_owner(connection_, kBluezName, [this](const std::string& owner) {
        if (owner.empty()) {
            gone(Error("служба BlueZ (org.bluez) завершилась"));
        } else {
            ask_for_objects();
        }
    });
    // The ObjectManager on the root lets BlueZ, after RegisterBatteryProvider(root), find the
    // per-device BatteryProvider1 children through their InterfacesAdded and InterfacesRemoved
    // signals.
    if (!root_.empty()) {
        root_object_ = sdbus::createObject(connection_, root_);
        root_object_->addObjectManager();
    }
    bluez_ = sdbus::createProxy(connection_, kBluezName, "/");
    ask_for_objects();
}

void BluezSide::log(std::string line) { events_.send(system_ev::Log{std::move(line)}); }

// The reply replaces all known state instead of merging with it. It arrives at start and after
// each change of owner.
void BluezSide::ask_for_objects() {
    bluez_->callMethodAsync("GetManagedObjects")
        .onInterface(kObjectManager)
        .withTimeout(bus::kCallTimeout)
        .uponReplyInvoke([this](const sdbus::Error* error, const ManagedObjects& objects) {
            if (error != nullptr) {
                gone(Error("служба BlueZ (org.bluez) не отвечает").caused_by(bus::error_of(*error)));
                return;
            }
            // Ready goes out before the Device events that interfaces_seen sends, as the Ready
            // event promises.
            events_.send(bluez_ev::Ready{});
            // bluetoothd may have restarted: what it was given is gone with it.
            withdraw();
            // registered_ is emptied without any UnregisterBatteryProvider, because a restarted
            // daemon never received the registration. Emptying refused_ gives it another try.
            devices_.clear();
            managers_.clear();
            registered_.clear();
            refused_.clear();
            for (const auto& [path, interfaces] : objects) interfaces_seen(path, interfaces);
            // reconcile runs once, after every object is seen, so it finds the managers and
            // devices complete.
            reconcile();
        });
}

// told_other_source_ and told_no_manager_ are kept here and in ask_for_objects, so those log lines
// are not repeated after BlueZ returns.
void BluezSide::gone(Error reason) {
    withdraw();
    devices_.clear();
    managers_.clear();
    registered_.clear();
    refused_.clear();
    events_.send(bluez_ev::Unavailable{BluezAbsence::NoBluez, std::move(reason)});
}

// Device1 is handled before Battery1, so a Battery1 in the same map finds the record just made. A
// Battery1 on a path without a record is ignored. A device without Connected gets a record but no
// event.
void BluezSide::interfaces_seen(const std::string& path, const InterfaceMap& interfaces) {
    if (interfaces.contains(kManagerInterface)) managers_.insert(path);
    if (const auto device = interfaces.find(kDeviceInterface); device != interfaces.end()) {
        std::string address = property<std::string>(device->second, "Address").value_or(address_from_path(path));
        if (!address.empty()) {
            DeviceRecord& record = devices_[path];
            record.address = address;
            record.adapter = property<sdbus::ObjectPath>(device->second, "Adapter").value_or(adapter_from_path(path));
            if (const auto connected = property<bool>(device->second, "Connected")) {
                record.connected = *connected;
                events_.send(bluez_ev::Device{std::move(address), *connected});
            }
        }
    }
    if (const auto battery = interfaces.find(kBatteryInterface); battery != interfaces.end()) {
        const auto record = devices_.find(path);
        if (record != devices_.end()) {
            record->second.battery = true;
            record->second.battery_source = property<std::string>(battery->second, "Source");
        }
    }
}

void BluezSide::interfaces_added(sdbus::Message& message) {
    sdbus::ObjectPath path;
    InterfaceMap interfaces;
    // The body is the object path and a{sa{sv}}.
    message >> path >> interfaces;
    interfaces_seen(path, interfaces);
    reconcile();
}

void BluezSide::interfaces_removed(sdbus::Message& message) {
    sdbus::ObjectPath path;
    std::vector<std::string> interfaces;
    // The body is the object path and the list of removed interface names.
    message >> path >> interfaces;
    const auto has = [&](const char* name) { return std::find(interfaces.begin(), interfaces.end(), name) != interfaces.end(); };
    if (has(kManagerInterface)) {
        managers_.erase(path);
        // Forgetting the registration lets a returning manager be registered again.
        registered_.erase(path);
    }
    // The lookup comes before the erase so the address can still come from the record.
    const auto it = devices_.find(path);
    if (has(kBatteryInterface) && it != devices_.end()) {
        it->second.battery = false;
        it->second.battery_source.reset();
    }
    if (has(kDeviceInterface)) {
        std::string address = it != devices_.end() ? it->second.address : address_from_path(path);
        if (it != devices_.end()) devices_.erase(it);
        // Connected=false is sent even for a device that was never connected.
        if (!address.empty()) events_.send(bluez_ev::Device{std::move(address), false});
    }
    reconcile();
}

void BluezSide::properties_changed(sdbus::Message& message) {
    std::string interface;
    PropertyMap changed;
    message >> interface >> changed;
    // The interface is checked again although the match already filters by it. Only a change of
    // Connected produces an event.
    if (interface != kDeviceInterface) return;
    const auto connected = property<bool>(changed, "Connected");
    if (!connected) return;
    const std::string path = message.getPath();
    const auto it = devices_.find(path);
    std::string address = it != devices_.end() ? it->second.address : address_from_path(path);
    if (it != devices_.end()) it->second.connected = *connected;
    if (!address.empty()) events_.send(bluez_ev::Device{std::move(address), *connected});
}

// --- the battery provider ---

void BluezSide::publish(std::optional<BatteryLevel> level) {
    // A level equal to wanted_ causes no bus traffic, and neither does any call after shutdown.
    if (root_.empty() || stopped_ || level == wanted_) return;
    wanted_ = std::move(level);
    reconcile();
}

std::optional<std::string> BluezSide::path_of(const std::string& address) const {
    for (const auto& [path, record] : devices_) {
        // ASCII case is ignored, and the first matching record wins.
        if (text::iequals_ascii(record.address, address)) return path;
    }
    return std::nullopt;
}

// At most one battery object exists at a time, in published_.
void BluezSide::reconcile() {
    if (root_.empty() || stopped_) return;
    // A wanted address that BlueZ does not list yet withdraws the object and waits. A later
    // InterfacesAdded calls reconcile again.
    const std::optional<std::string> device = wanted_ ? path_of(wanted_->address) : std::nullopt;
    if (published_ && (!device || published_->device != *device)) withdraw();
    if (!device) return;
    // at() cannot throw: path_of returned a key of devices_.
    const DeviceRecord& record = devices_.at(*device);

    if (published_) {
        // For the same device only Percentage changes: 80 to 75 emits one PropertiesChanged, 80 to
        // 80 emits nothing.
        if (published_->percentage == wanted_->percentage) return;
        published_->percentage = wanted_->percentage;
        published_->object->emitPropertiesChangedSignal(kProviderInterface, std::vector<std::string>{"Percentage"});
        return;
    }
    // BlueZ keeps one battery per device: one from another source (the
    // headset's own report through the audio server, say) stays.
    if (record.battery && record.battery_source != source_) {
        if (told_other_source_.insert(record.address).second) {
            log(fmt::format("Заряд {} уже передаёт системе другой источник{} — hushlink его не дублирует",
                            record.address, record.battery_source ? fmt::format(" ({})", *record.battery_source) : ""));
        }
        return;
    }
    if (!managers_.contains(record.adapter)) {
        // std::exchange returns the old flag, so this is logged once per BluezSide.
        if (!std::exchange(told_no_manager_, true)) {
            log("Заряд не передан системе: BlueZ не принимает сведения о батареях от программ "
                "(до BlueZ 5.71 это включает Experimental = true в /etc/bluetooth/main.conf)");
        }
        return;
    }
    // A refused adapter stays refused until BlueZ's objects are read again.
    if (refused_.contains(record.adapter)) return;
    // The object is created without waiting for the reply. A refusal later withdraws it in
    // register_on's callback.
    if (!registered_.contains(record.adapter)) register_on(record.adapter);

    std::string leaf = *device;
    // leaf is the last path component, so "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF" is exported as
    // root_ + "/dev_AA_BB_CC_DD_EE_FF".
    leaf = leaf.substr(leaf.rfind('/') + 1);
    Published battery{*device, wanted_->percentage, sdbus::createObject(connection_, root_ + "/" + leaf)};
    published_ = std::move(battery);
    // The getters read through a pointer into published_. The object holding them lives inside the
    // same Published and is destroyed with it when published_ is reset.
    Published* shown = &*published_;
    shown->object->registerProperty("Device").onInterface(kProviderInterface).withGetter([shown] {
        return sdbus::ObjectPath(shown->device);
    });
    shown->object->registerProperty("Percentage").onInterface(kProviderInterface).withGetter([shown] {
        return shown->percentage;
    });
    shown->object->registerProperty("Source").onInterface(kProviderInterface).withGetter([source = source_] {
        return source;
    });
    shown->object->finishRegistration();
    // The signal goes out after finishRegistration, through the root's ObjectManager, so BlueZ
    // only sees a complete object.
    shown->object->emitInterfacesAddedSignal(std::vector<std::string>{kProviderInterface});
}

void BluezSide::withdraw() {
    if (!published_) return;
    // Guarded because withdraw also runs from gone() and shutdown(), when the bus may be failing.
    guarded([&] { published_->object->emitInterfacesRemovedSignal(std::vector<std::string>{kProviderInterface}); });
    published_.reset();
}

void BluezSide::register_on(const std::string& adapter) {
    // The adapter is marked before the call, so reconcile calls while the reply is pending do not
    // register twice.
    registered_.insert(adapter);
    auto proxy = sdbus::createProxy(connection_, kBluezName, adapter);
    proxy->callMethodAsync("RegisterBatteryProvider")
        .onInterface(kManagerInterface)
        .withArguments(sdbus::ObjectPath(root_))
        .withTimeout(bus::kCallTimeout)
        .uponReplyInvoke([this, adapter](const sdbus::Error* error) {
            if (error == nullptr) {
                log("Заряд наушников передаётся системе через BlueZ");
                return;
            }
            registered_.erase(adapter);
            refused_.insert(adapter);
            withdraw();
            log(fmt::format("BlueZ не принял сведения о заряде: {}", bus::error_of(*error).full_text()));
        });
    // The proxy is kept in adapters_ until shutdown.
    adapters_[adapter] = std::move(proxy);
}

void BluezSide::shutdown() {
    // stopped_ makes this idempotent; the destructor calls it too.
    if (stopped_) return;
    stopped_ = true;
    withdraw();
    for (const std::string& adapter : registered_) {
        guarded([&] {
            // Each unregistration is sent without waiting for a reply and is guarded, so one
            // failing adapter does not stop the rest.
            sdbus::createProxy(connection_, kBluezName, adapter)
                ->callMethod("UnregisterBatteryProvider")
                .onInterface(kManagerInterface)
                .withArguments(sdbus::ObjectPath(root_))
                .dontExpectReply();
        });
    }
    registered_.clear();
    adapters_.clear();
    root_object_.reset();
    // Resetting the watcher and the match handles ends the callbacks that capture this.
    owner_.reset();
    changed_.reset();
    removed_.reset();
    added_.reset();
    bluez_.reset();
}

}  // namespace hushlink::desktop::detail
