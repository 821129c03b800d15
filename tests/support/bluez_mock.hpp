#pragma once
// BlueZ as python3-dbusmock's bluez5 template plays it, on a private bus used
// as the system bus: one adapter hci0, devices added and marked connected or
// not through the template's org.bluez.Mock methods. Tests skip when no
// python3 with the dbusmock module is found.

#include <memory>
#include <optional>
#include <sdbus-c++/sdbus-c++.h>
#include <string>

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

private:
    std::string address_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> mock_;
    scan::process::Child child_;
    std::string error_;
};

}  // namespace hushlink::test
