/*
 * These helpers run python-dbusmock templates for bluez5 and logind as child processes on a
 * private bus and drive them through the mock interfaces with sdbus-c++. Each mock opens its own
 * connection to the bus address in its constructor, and start spawns the template and waits until
 * it owns its well-known name. Every other method calls the running template, so start must
 * succeed first. BluezMock adds the hci0 adapter, devices, connection changes, Battery1 objects
 * and a BatteryProviderManager1 whose call log can be read back. provided_batteries looks for
 * provider objects on the bus, and LogindMock emits PrepareForSleep and lists inhibitors. Each
 * destructor terminates the child it started.
 */
#include "support/bluez_mock.hpp"

#include <algorithm>
#include <chrono>
#include <tuple>
#include <utility>
#include <vector>

#include "support/wait.hpp"

namespace hushlink::test {

namespace {

using namespace std::chrono_literals;

constexpr const char* kMockInterface = "org.bluez.Mock";
constexpr const char* kDbusMockInterface = "org.freedesktop.DBus.Mock";
constexpr const char* kAdapter = "hci0";
constexpr const char* kAdapterPath = "/org/bluez/hci0";
constexpr const char* kManagerInterface = "org.bluez.BatteryProviderManager1";
constexpr const char* kProviderInterface = "org.bluez.BatteryProvider1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

// Success means python ran `import dbusmock` and exited cleanly.
bool has_dbusmock(const std::string& python) {
    const std::vector<std::string> args{"-c", "import dbusmock"};
    const auto run = scan::process::run_captured(python, args, 10s, 1s);
    return run && run->status.success();
}

bool name_has_owner(sdbus::IConnection& connection, const std::string& name) {
    auto bus = sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bool owned = false;
    // Asks the bus daemon whether any connection owns `name`; polled below until the template
    // registers.
    bus->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(name).storeResultsTo(owned);
    return owned;
}

// Starts `python -m dbusmock --system --template <name>` on the private bus
// and waits for it to own `bus_name`.
bool start_template(const std::string& address, const char* name, const std::string& bus_name,
                    sdbus::IConnection& connection, scan::process::Child& child, std::string& error) {
    const auto& python = dbusmock_python();
    if (!python) {
        error = "no python3 with dbusmock";
        return false;
    }
    // The template speaks on the system bus, which here is the private bus.
    const std::vector<std::string> args{"DBUS_SYSTEM_BUS_ADDRESS=" + address, *python, "-m", "dbusmock",
                                        "--system", "--template", name};
    auto spawned = scan::process::Child::spawn(
        "env", args, scan::process::SpawnOptions{.stdout_mode = scan::process::Output::Null,
                                                 .stderr_mode = scan::process::Output::Null});
    if (!spawned) {
        error = spawned.error().full_text();
        return false;
    }
    child = std::move(*spawned);
    // If the name never appears, the child stays stored in `child`, and the owner's destructor
    // terminates it.
    if (!wait_until([&] { return name_has_owner(connection, bus_name); }, 10s)) {
        error = std::string("the ") + name + " template did not take " + bus_name + " within 10 s";
        return false;
    }
    return true;
}

}  // namespace

const std::optional<std::string>& dbusmock_python() {
    // The static runs the probe once per process. The absolute path is tried before python3 from
    // PATH.
    static const std::optional<std::string> found = []() -> std::optional<std::string> {
        for (const char* candidate : {"/usr/bin/python3", "python3"}) {
            if (has_dbusmock(candidate)) return std::string(candidate);
        }
        return std::nullopt;
    }();
    return found;
}

BluezMock::BluezMock(std::string address) : address_(std::move(address)) {
    connection_ = sdbus::createSessionBusConnectionWithAddress(address_);
    // The template serves its mock interface on the root object of org.bluez.
    mock_ = sdbus::createProxy(*connection_, "org.bluez", "/");
}

BluezMock::~BluezMock() { stop(); }

bool BluezMock::start() {
    // The returned adapter path is discarded; the later calls build paths from kAdapterPath, the
    // hci0 path.
    if (!start_template(address_, "bluez5", "org.bluez", *connection_, child_, error_)) return false;
    std::string adapter_path;
    mock_->callMethod("AddAdapter")
        .onInterface(kMockInterface)
        .withArguments(std::string(kAdapter), std::string("hushlink-test"))
        .storeResultsTo(adapter_path);
    return true;
}

void BluezMock::stop() {
    // A pid above zero means a child was spawned, so a mock whose start failed before spawning
    // kills nothing.
    if (child_.pid() > 0) child_.terminate(2s);
}

void BluezMock::add_device(const std::string& address, const std::string& name) {
    std::string path;
    mock_->callMethod("AddDevice")
        .onInterface(kMockInterface)
        .withArguments(std::string(kAdapter), address, name)
        .storeResultsTo(path);
}

void BluezMock::set_connected(const std::string& address, bool connected) {
    mock_->callMethod(connected ? "ConnectDevice" : "DisconnectDevice")
        .onInterface(kMockInterface)
        .withArguments(std::string(kAdapter), address);
}

// BlueZ object naming: "AA:BB:CC:DD:EE:FF" becomes /org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF.
std::string BluezMock::device_path(const std::string& address) {
    std::string leaf = address;
    std::replace(leaf.begin(), leaf.end(), ':', '_');
    return std::string(kAdapterPath) + "/dev_" + leaf;
}

void BluezMock::offer_battery_providers() {
    auto adapter = sdbus::createProxy(*connection_, "org.bluez", kAdapterPath);
    // Both manager methods take one object path and have no body, so dbusmock only records the
    // calls, which provider_calls reads back.
    for (const char* method : {"RegisterBatteryProvider", "UnregisterBatteryProvider"}) {
        adapter->callMethod("AddMethod")
            .onInterface(kDbusMockInterface)
            .withArguments(std::string(kManagerInterface), std::string(method), std::string("o"), std::string(""),
                           std::string(""));
    }
    // The interface has no properties; GetManagedObjects lists it all the same.
    adapter->callMethod("AddMethod")
        .onInterface(kDbusMockInterface)
        .withArguments(std::string("io.github.hushlink.Test"), std::string("OfferProviders"), std::string(""),
                       std::string(""),
                       std::string("self.props.setdefault('org.bluez.BatteryProviderManager1', {})"));
    // Running the added method once adds the empty property map for
    // org.bluez.BatteryProviderManager1.
    adapter->callMethod("OfferProviders").onInterface("io.github.hushlink.Test");
}

std::vector<std::string> BluezMock::provider_calls(const std::string& method) {
    auto adapter = sdbus::createProxy(*connection_, "org.bluez", kAdapterPath);
    std::vector<sdbus::Struct<std::uint64_t, std::vector<sdbus::Variant>>> calls;
    // Each logged call is a timestamp and its arguments. The first argument, when it is an object
    // path, is the root the provider registered.
    adapter->callMethod("GetMethodCalls").onInterface(kDbusMockInterface).withArguments(method).storeResultsTo(calls);
    std::vector<std::string> roots;
    for (const auto& call : calls) {
        const auto& args = std::get<1>(call);
        if (!args.empty() && args[0].containsValueOfType<sdbus::ObjectPath>()) {
            roots.push_back(args[0].get<sdbus::ObjectPath>());
        }
    }
    return roots;
}

void BluezMock::add_battery(const std::string& address, std::uint8_t percentage, const std::string& source) {
    auto device = sdbus::createProxy(*connection_, "org.bluez", device_path(address));
    std::map<std::string, sdbus::Variant> props{{"Percentage", sdbus::Variant(percentage)},
                                                {"Source", sdbus::Variant(source)}};
    // Adds a Battery1 interface to the device's object with the given Percentage and Source.
    device->callMethod("AddProperties")
        .onInterface(kDbusMockInterface)
        .withArguments(std::string("org.bluez.Battery1"), props);
}

std::optional<std::map<std::string, ProvidedBattery>> provided_batteries(const std::string& address,
                                                                         const std::string& root) {
    using Objects = std::map<sdbus::ObjectPath, std::map<std::string, std::map<std::string, sdbus::Variant>>>;
    // Uses its own connection so it can skip its own unique name among the bus names.
    auto connection = sdbus::createSessionBusConnectionWithAddress(address);
    auto bus = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    std::vector<std::string> names;
    bus->callMethod("ListNames").onInterface("org.freedesktop.DBus").storeResultsTo(names);
    const std::string self = connection->getUniqueName();
    for (const std::string& name : names) {
        // Only unique names (":…") are asked; well-known names would reach the same connections
        // again.
        if (name.empty() || name[0] != ':' || name == self) continue;
        Objects objects;
        // The first connection that answers GetManagedObjects at `root` within 1 s decides the
        // result, even an empty map. If none answers, the result is nullopt.
        try {
            sdbus::createProxy(*connection, name, root)
                ->callMethod("GetManagedObjects")
                .onInterface("org.freedesktop.DBus.ObjectManager")
                .withTimeout(1s)
                .storeResultsTo(objects);
        } catch (const sdbus::Error&) {
            continue;
        }
        std::map<std::string, ProvidedBattery> batteries;
        for (const auto& [path, interfaces] : objects) {
            const auto it = interfaces.find(kProviderInterface);
            if (it == interfaces.end()) continue;
            ProvidedBattery battery;
            const auto& props = it->second;
            // Each property is optional, so a missing one leaves the ProvidedBattery field at its
            // default.
            if (auto p = props.find("Device"); p != props.end()) battery.device = p->second.get<sdbus::ObjectPath>();
            if (auto p = props.find("Percentage"); p != props.end()) battery.percentage = p->second.get<std::uint8_t>();
            if (auto p = props.find("Source"); p != props.end()) battery.source = p->second.get<std::string>();
            batteries[path] = battery;
        }
        return batteries;
    }
    return std::nullopt;
}

LogindMock::LogindMock(std::string address) : address_(std::move(address)) {
    connection_ = sdbus::createSessionBusConnectionWithAddress(address_);
    manager_ = sdbus::createProxy(*connection_, "org.freedesktop.login1", "/org/freedesktop/login1");
}

LogindMock::~LogindMock() {
    if (child_.pid() > 0) child_.terminate(2s);
}

bool LogindMock::start() {
    return start_template(address_, "logind", "org.freedesktop.login1", *connection_, child_, error_);
}

// Emits PrepareForSleep(b) from the logind manager; true means sleep is starting and false means
// it is over.
void LogindMock::prepare_for_sleep(bool starting) {
    manager_->callMethod("EmitSignal")
        .onInterface(kDbusMockInterface)
        .withArguments(std::string(kLogindManager), std::string("PrepareForSleep"), std::string("b"),
                       std::vector<sdbus::Variant>{sdbus::Variant(starting)});
}

std::vector<std::string> LogindMock::inhibitors() {
    std::vector<sdbus::Struct<std::string, std::string, std::string, std::string, std::uint32_t, std::uint32_t>> list;
    manager_->callMethod("ListInhibitors").onInterface(kLogindManager).storeResultsTo(list);
    std::vector<std::string> out;
    // ListInhibitors gives (what, who, why, mode, uid, pid); each entry becomes "what who mode".
    for (const auto& i : list) out.push_back(std::get<0>(i) + " " + std::get<1>(i) + " " + std::get<3>(i));
    return out;
}

}  // namespace hushlink::test
