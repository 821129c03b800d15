/*
 * Starts python3-dbusmock's notification_daemon template as a child on a given bus, then reads
 * back and drives it through the mock's org.freedesktop.DBus.Mock interface. The constructor opens
 * a connection, spawns the mock and waits for it to own org.freedesktop.Notifications; mock_
 * exists only once that succeeds. notify_calls turns the recorded calls into NotifyCall values,
 * invoke_action makes the mock emit ActionInvoked, and stop ends the child and waits for its name
 * to go.
 */
#include "support/notification_daemon.hpp"

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/wait.hpp"

namespace hushlink::test {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";

// Asks the bus daemon itself; this is the test for being ready when starting and for being gone
// when stopping.
bool name_has_owner(sdbus::IConnection& connection, const std::string& name) {
    bool owned = false;
    sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus")
        ->callMethod("NameHasOwner")
        .onInterface("org.freedesktop.DBus")
        .withArguments(name)
        .storeResultsTo(owned);
    return owned;
}

}  // namespace

bool NotificationDaemon::available() {
    const std::vector<std::string> args{"-c", "import dbusmock"};
    // Any failure to run the interpreter counts as unavailable, just as a failed import does.
    auto run = scan::process::run_captured(kPython, args, std::chrono::seconds(10), std::chrono::seconds(1));
    return run && run->status.success();
}

NotificationDaemon::NotificationDaemon(const std::string& bus_address) {
    try {
        // Opened before the mock starts so the wait below can poll the bus; if it fails, nothing
        // is spawned.
        connection_ = sdbus::createSessionBusConnectionWithAddress(bus_address);
    } catch (const sdbus::Error& e) {
        error_ = e.what();
        return;
    }
    {
        // dbusmock uses the session bus that this variable names. It is set only while spawning,
        // so the child inherits the test's address, and the old value comes back afterwards.
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str());
        const std::vector<std::string> args{"-m", "dbusmock", "--template", "notification_daemon"};
        auto child = scan::process::Child::spawn(
            kPython, args, {scan::process::Input::Null, scan::process::Output::Null, scan::process::Output::Null});
        if (!child) {
            error_ = child.error().full_text();
            return;
        }
        child_ = std::move(*child);
    }
    // Spawn returns before the service is on the bus; without this wait an early Notify could find
    // no owner. On time-out mock_ stays null.
    if (!wait_until([&] { return name_has_owner(*connection_, kName); }, std::chrono::seconds(15))) {
        error_ = "the notification_daemon mock did not take its name";
        return;
    }
    mock_ = sdbus::createProxy(*connection_, kName, kPath);
}

NotificationDaemon::~NotificationDaemon() { stop(); }

void NotificationDaemon::stop() {
    if (!child_) return;
    // The mock gets up to 2 s to end. Resetting child_ makes a second stop do nothing.
    child_->terminate(std::chrono::milliseconds(2000));
    child_.reset();
    if (connection_) {
        // Until the bus has seen it go, a caller could still reach it.
        wait_until([&] { return !name_has_owner(*connection_, kName); }, std::chrono::seconds(5));
    }
}

std::vector<NotifyCall> NotificationDaemon::notify_calls() {
    std::vector<sdbus::Struct<std::uint64_t, std::string, std::vector<sdbus::Variant>>> calls;
    // Each recorded call is (timestamp, method name, arguments); anything but a Notify with eight
    // arguments is skipped.
    mock_->callMethod("GetCalls").onInterface(kMockInterface).storeResultsTo(calls);
    std::vector<NotifyCall> out;
    for (const auto& recorded : calls) {
        const std::string& method = std::get<1>(recorded);
        const std::vector<sdbus::Variant>& args = std::get<2>(recorded);
        if (method != "Notify" || args.size() != 8) continue;
        NotifyCall call;
        call.app_name = args[0].get<std::string>();
        call.replaces_id = args[1].get<std::uint32_t>();
        call.app_icon = args[2].get<std::string>();
        call.summary = args[3].get<std::string>();
        call.body = args[4].get<std::string>();
        call.actions = args[5].get<std::vector<std::string>>();
        const auto hints = args[6].get<std::map<std::string, sdbus::Variant>>();
        // Counts every hint, known or not: hints {"urgency": 2, "x": ""} give hint_count 2 and
        // urgency 2.
        call.hint_count = hints.size();
        if (auto it = hints.find("urgency"); it != hints.end()) call.urgency = it->second.get<std::uint8_t>();
        if (auto it = hints.find("desktop-entry"); it != hints.end()) {
            call.desktop_entry = it->second.get<std::string>();
        }
        call.expire_timeout = args[7].get<std::int32_t>();
        out.push_back(std::move(call));
    }
    return out;
}

void NotificationDaemon::invoke_action(std::uint32_t id, const std::string& action) {
    // EmitSignal takes interface, member, signature and arguments; "us" matches the uint32 id and
    // the action string.
    mock_->callMethod("EmitSignal")
        .onInterface(kMockInterface)
        .withArguments(std::string(kName), std::string("ActionInvoked"), std::string("us"),
                       std::vector<sdbus::Variant>{sdbus::Variant(id), sdbus::Variant(action)});
}

bool NotificationDaemon::wait_for_calls(std::size_t count, std::chrono::milliseconds timeout) {
    // Each poll costs a full GetCalls round trip and rebuilds every NotifyCall.
    return wait_until([&] { return notify_calls().size() >= count; }, timeout);
}

}  // namespace hushlink::test
