#pragma once
// A notification service for tests: python3-dbusmock's notification_daemon
// template on a bus of the test's own. It owns org.freedesktop.Notifications,
// answers Notify with an id (the replaced one, else the next number) and
// records every call, which the test reads back through the mock's GetCalls.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <vector>

#include "scan/process.hpp"

namespace hushlink::test {

// One Notify call as the service received it.
struct NotifyCall {
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string app_icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::optional<std::uint8_t> urgency;         // the "urgency" hint
    std::optional<std::string> desktop_entry;    // the "desktop-entry" hint
    std::size_t hint_count = 0;
    std::int32_t expire_timeout = 0;
    friend bool operator==(const NotifyCall&, const NotifyCall&) = default;
};

class NotificationDaemon {
public:
    // The Debian interpreter that has the dbusmock module.
    static constexpr const char* kPython = "/usr/bin/python3";
    // python3-dbusmock is installed.
    static bool available();

    // Starts the mock on `bus_address` and waits until it owns its name;
    // on failure error() says why.
    explicit NotificationDaemon(const std::string& bus_address);
    NotificationDaemon(const NotificationDaemon&) = delete;
    NotificationDaemon& operator=(const NotificationDaemon&) = delete;
    ~NotificationDaemon();

    bool running() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // Every Notify call so far, oldest first.
    std::vector<NotifyCall> notify_calls();
    // Waits until at least `count` Notify calls came in; false on time-out.
    bool wait_for_calls(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The service's ActionInvoked signal, as when the user clicks notification `id`.
    void invoke_action(std::uint32_t id, const std::string& action);
    // Ends the mock; its name goes with it.
    void stop();

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> mock_;
    std::optional<scan::process::Child> child_;
    std::string error_;
};

}  // namespace hushlink::test
