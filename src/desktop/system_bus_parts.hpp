#pragma once
// The two parts of the system-bus connection (system_bus.cpp), each over the
// shared connection and run by the main loop: BlueZ with the battery
// provider (bluez.cpp), and logind's sleep (logind.cpp). Their handlers only
// update their own records and send events.

#include <map>
#include <memory>
#include <optional>
#include <sdbus-c++/sdbus-c++.h>
#include <set>
#include <string>

#include "common/channel.hpp"
#include "desktop/system_bus.hpp"

namespace hushlink::desktop::detail {

class BluezSide {
public:
    BluezSide(sdbus::IConnection& connection, Sender<SystemEvent> events, std::string battery_root,
              std::string source);
    BluezSide(const BluezSide&) = delete;
    BluezSide& operator=(const BluezSide&) = delete;
    ~BluezSide();

    // Subscribes and asks BlueZ for its objects. Throws sdbus::Error.
    void start();
    void publish(std::optional<BatteryLevel> level);
    // Withdraws the battery and unregisters from every adapter.
    void shutdown();

private:
    struct DeviceRecord {
        std::string address;
        std::string adapter;  // the adapter's object path
        bool connected = false;
        bool battery = false;                       // the device has an org.bluez.Battery1
        std::optional<std::string> battery_source;  // and where it comes from, when BlueZ says
    };
    struct Published {
        std::string device;  // the device's object path
        std::uint8_t percentage = 0;
        std::unique_ptr<sdbus::IObject> object;
    };
    using PropertyMap = std::map<std::string, sdbus::Variant>;
    using InterfaceMap = std::map<std::string, PropertyMap>;

    void ask_for_objects();
    void gone(Error reason);
    void interfaces_seen(const std::string& path, const InterfaceMap& interfaces);
    void interfaces_added(sdbus::Message& message);
    void interfaces_removed(sdbus::Message& message);
    void properties_changed(sdbus::Message& message);
    void log(std::string line);

    // Brings what BlueZ is given in line with what is wanted.
    void reconcile();
    std::optional<std::string> path_of(const std::string& address) const;
    void withdraw();
    void register_on(const std::string& adapter);

    sdbus::IConnection& connection_;
    Sender<SystemEvent> events_;
    std::string root_;
    std::string source_;
    std::unique_ptr<sdbus::IProxy> bluez_;
    sdbus::Slot added_, removed_, changed_, owner_;
    std::map<std::string, DeviceRecord> devices_;  // by object path
    std::set<std::string> managers_;               // adapters that take battery providers
    std::set<std::string> registered_;             // adapters this program registered with
    std::set<std::string> refused_;                // adapters that refused the registration
    std::map<std::string, std::unique_ptr<sdbus::IProxy>> adapters_;  // their proxies, for the replies
    std::unique_ptr<sdbus::IObject> root_object_;  // the provider's ObjectManager
    std::optional<BatteryLevel> wanted_;
    std::optional<Published> published_;
    std::set<std::string> told_other_source_;  // addresses whose other battery source was logged
    bool told_no_manager_ = false;
    bool stopped_ = false;
};

class SleepSide {
public:
    SleepSide(sdbus::IConnection& connection, Sender<SystemEvent> events, std::string who);
    SleepSide(const SleepSide&) = delete;
    SleepSide& operator=(const SleepSide&) = delete;

    // Subscribes to PrepareForSleep and asks for the first delay. Throws sdbus::Error.
    void start();
    // Releases the delay: the machine may sleep.
    void allow_sleep();
    void shutdown();

private:
    void take();
    void log(std::string line);

    sdbus::IConnection& connection_;
    Sender<SystemEvent> events_;
    std::string who_;
    std::unique_ptr<sdbus::IProxy> logind_;
    sdbus::Slot prepare_, owner_;
    sdbus::UnixFd lock_;
    bool asking_ = false;  // an Inhibit call is on its way
    bool told_failure_ = false;
};

}  // namespace hushlink::desktop::detail
