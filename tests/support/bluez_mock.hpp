#pragma once
// BlueZ and logind as python3-dbusmock's bluez5 and logind templates play
// them, on a private bus used as the system bus: one adapter hci0, devices
// added and marked connected or not through the template's org.bluez.Mock
// methods, the adapter's battery provider manager added by the test, and
// logind's PrepareForSleep sent when the test says. Tests skip when no
// python3 with the dbusmock module is found.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <vector>

#include "scan/process.hpp"

namespace hushlink::test {

// The Python interpreter that has dbusmock (Debian's /usr/bin/python3 first,
// then "python3" on PATH); none when neither has it. Looked up once.
const std::optional<std::string>& dbusmock_python();

class BluezMock {
public:
    // Talks to the bus at `address`; start() brings the mock up.
    explicit BluezMock(std::string address);
    BluezMock(const BluezMock&) = delete;
    BluezMock& operator=(const BluezMock&) = delete;
    ~BluezMock();

    // Starts the template and adds the adapter hci0; false (with error())
    // when it did not come up within 10 s.
    bool start();
    // Ends the mock process: org.bluez loses its owner, as when bluetoothd stops.
    void stop();
    const std::string& error() const { return error_; }

    // A paired device that is not connected. Throws sdbus::Error.
    void add_device(const std::string& address, const std::string& name);
    // Connected turns true or false, with its PropertiesChanged signal.
    void set_connected(const std::string& address, bool connected);
    // The device's object path, /org/bluez/hci0/dev_AA_BB_…
    static std::string device_path(const std::string& address);

    // The adapter offers org.bluez.BatteryProviderManager1, as bluetoothd
    // 5.71 does (or 5.66 with Experimental = true); before the program starts.
    void offer_battery_providers();
    // The roots given to RegisterBatteryProvider or UnregisterBatteryProvider so far.
    std::vector<std::string> provider_calls(const std::string& method);
    // The device has a battery of another source already (org.bluez.Battery1).
    void add_battery(const std::string& address, std::uint8_t percentage, const std::string& source);

private:
    std::string address_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> mock_;
    scan::process::Child child_;
    std::string error_;
};

// A battery as a provider gives it to bluetoothd: its BatteryProvider1 properties.
struct ProvidedBattery {
    std::string device;
    std::uint8_t percentage = 0;
    std::string source;
    friend bool operator==(const ProvidedBattery&, const ProvidedBattery&) = default;
};

// What the connection that serves `root` on the bus at `address` provides,
// as bluetoothd reads it (ObjectManager's GetManagedObjects on the root of
// the registration): battery object path → properties. None when no
// connection on the bus serves the root. Blocks up to a second per peer:
// call it while another thread serves the provider.
std::optional<std::map<std::string, ProvidedBattery>> provided_batteries(const std::string& address,
                                                                         const std::string& root);

class LogindMock {
public:
    explicit LogindMock(std::string address);
    LogindMock(const LogindMock&) = delete;
    LogindMock& operator=(const LogindMock&) = delete;
    ~LogindMock();

    // Starts the template; false (with error()) when it did not come up within 10 s.
    bool start();
    const std::string& error() const { return error_; }
    // Sends PrepareForSleep(starting), as logind does before a sleep and after it.
    void prepare_for_sleep(bool starting);
    // The inhibitors held now, each "what who mode".
    std::vector<std::string> inhibitors();

private:
    std::string address_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> manager_;
    scan::process::Child child_;
    std::string error_;
};

}  // namespace hushlink::test
