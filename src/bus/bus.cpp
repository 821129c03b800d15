#include "bus/bus.hpp"

#include <pthread.h>

#include <cstdint>
#include <exception>
#include <utility>

#include <fmt/format.h>

namespace hushlink::bus {
namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";

// RequestName's flag and replies (the D-Bus specification's numbers).
constexpr std::uint32_t kDoNotQueue = 4;
constexpr std::uint32_t kPrimaryOwner = 1;
constexpr std::uint32_t kAlreadyOwner = 4;

std::unique_ptr<sdbus::IProxy> bus_proxy(sdbus::IConnection& connection) {
    return sdbus::createProxy(connection, kBusName, kBusPath);
}

}  // namespace

std::unique_ptr<sdbus::IConnection> connect_session_bus(const std::optional<std::string>& address) {
    auto connection =
        address ? sdbus::createSessionBusConnectionWithAddress(*address) : sdbus::createSessionBusConnection();
    connection->setMethodCallTimeout(kCallTimeout);
    return connection;
}

bool request_name(sdbus::IConnection& connection, const std::string& name) {
    std::uint32_t reply = 0;
    bus_proxy(connection)
        ->callMethod("RequestName")
        .onInterface(kBusInterface)
        .withTimeout(kCallTimeout)
        .withArguments(name, kDoNotQueue)
        .storeResultsTo(reply);
    return reply == kPrimaryOwner || reply == kAlreadyOwner;
}

void release_name(sdbus::IConnection& connection, const std::string& name) noexcept {
    try {
        connection.releaseName(name);
    } catch (...) {
    }
}

sdbus::Slot watch_name_owner(sdbus::IConnection& connection, const std::string& name,
                             std::function<void(const std::string& new_owner)> changed) {
    const std::string rule = fmt::format(
        "type='signal',sender='{}',path='{}',interface='{}',member='NameOwnerChanged',arg0='{}'", kBusName, kBusPath,
        kBusInterface, name);
    return connection.addMatch(rule, [name, changed = std::move(changed)](sdbus::Message& message) {
        try {
            std::string changed_name, old_owner, new_owner;
            message >> changed_name >> old_owner >> new_owner;
            if (changed_name == name) changed(new_owner);
        } catch (...) {
            // A malformed signal is no reason to end the loop.
        }
    });
}

void rethrow_as_bus_error() {
    try {
        throw;
    } catch (const sdbus::Error&) {
        throw;
    } catch (const std::exception& e) {
        throw sdbus::Error(kFailed, e.what());
    } catch (...) {
        throw sdbus::Error(kFailed, "unexpected failure");
    }
}

void LoopThread::start(sdbus::IConnection& connection, std::string thread_name, std::function<void()> lost) {
    connection_ = &connection;
    stopping_.store(false);
    running_.store(true);
    try {
        thread_ = std::thread([this, name = std::move(thread_name), lost = std::move(lost)] {
            ::pthread_setname_np(::pthread_self(), name.c_str());
            try {
                connection_->enterEventLoop();
            } catch (...) {
                // The bus went away.
            }
            running_.store(false);
            if (!stopping_.load() && lost) {
                try {
                    lost();
                } catch (...) {
                }
            }
        });
    } catch (...) {
        running_.store(false);
        throw;
    }
}

void LoopThread::stop() {
    if (!thread_.joinable()) return;
    stopping_.store(true);
    try {
        connection_->leaveEventLoop();
    } catch (...) {
    }
    thread_.join();
    running_.store(false);
}

}  // namespace hushlink::bus
