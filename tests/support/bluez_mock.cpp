#include "support/bluez_mock.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include "support/wait.hpp"

namespace hushlink::test {

namespace {

using namespace std::chrono_literals;

constexpr const char* kMockInterface = "org.bluez.Mock";
constexpr const char* kAdapter = "hci0";

bool has_dbusmock(const std::string& python) {
    const std::vector<std::string> args{"-c", "import dbusmock"};
    const auto run = scan::process::run_captured(python, args, 10s, 1s);
    return run && run->status.success();
}

}  // namespace

const std::optional<std::string>& dbusmock_python() {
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
    mock_ = sdbus::createProxy(*connection_, "org.bluez", "/");
}

BluezMock::~BluezMock() { stop(); }

bool BluezMock::start() {
    const auto& python = dbusmock_python();
    if (!python) {
        error_ = "no python3 with dbusmock";
        return false;
    }
    // The template speaks on the system bus, which here is the private bus.
    const std::vector<std::string> args{"DBUS_SYSTEM_BUS_ADDRESS=" + address_, *python, "-m", "dbusmock",
                                        "--system", "--template", "bluez5"};
    auto child = scan::process::Child::spawn(
        "env", args, scan::process::SpawnOptions{.stdout_mode = scan::process::Output::Null,
                                                 .stderr_mode = scan::process::Output::Null});
    if (!child) {
        error_ = child.error().full_text();
        return false;
    }
    child_ = std::move(*child);
    auto bus = sdbus::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    const bool up = wait_until(
        [&] {
            bool owned = false;
            bus->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(std::string("org.bluez"))
                .storeResultsTo(owned);
            return owned;
        },
        10s);
    if (!up) {
        error_ = "the bluez5 template did not take org.bluez within 10 s";
        return false;
    }
    std::string adapter_path;
    mock_->callMethod("AddAdapter")
        .onInterface(kMockInterface)
        .withArguments(std::string(kAdapter), std::string("hushlink-test"))
        .storeResultsTo(adapter_path);
    return true;
}

void BluezMock::stop() {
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

}  // namespace hushlink::test
