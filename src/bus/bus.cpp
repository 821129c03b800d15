/*
 * Thin helpers over sdbus-c++ for one session-bus connection. The connection is made with a short
 * call timeout, and a name is asked for through the bus daemon's RequestName. Another name's owner
 * is followed through a match on NameOwnerChanged. Library exceptions become Russian-headed
 * errors, and handler exceptions become D-Bus error replies. LoopThread runs the connection's
 * event loop on its own thread. It uses a stopping flag to tell a requested stop from the loop
 * ending by itself, and calls `lost` only in the second case.
 */
#include "bus/bus.hpp"

#include <pthread.h>

#include <cstdint>
#include <exception>
#include <utility>

#include <fmt/format.h>

namespace hushlink::bus {
namespace {

// Well-known name, object path and interface of the bus daemon itself, which RequestName and
// NameOwnerChanged belong to.
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";

// RequestName's flag and replies (the D-Bus specification's numbers).
constexpr std::uint32_t kDoNotQueue = 4;
// The other replies, 2 (queued) and 3 (exists), mean another connection owns the name.
constexpr std::uint32_t kPrimaryOwner = 1;
constexpr std::uint32_t kAlreadyOwner = 4;

// A fresh proxy on the caller's connection for each call; nothing is kept between calls.
std::unique_ptr<sdbus::IProxy> bus_proxy(sdbus::IConnection& connection) {
    return sdbus::createProxy(connection, kBusName, kBusPath);
}

struct KnownError {
    std::string_view name;
    std::string_view cause;
};

// The bus library names an error by the D-Bus name, or "System.Error.E…" for
// an error number without one.
constexpr KnownError kKnownErrors[] = {
    {"System.Error.ENOMEDIUM", "адрес шины не задан: нет ни DBUS_SESSION_BUS_ADDRESS, ни XDG_RUNTIME_DIR"},
    {"org.freedesktop.DBus.Error.FileNotFound", "сокет шины не найден — шина не запущена"},
    {"System.Error.ECONNREFUSED", "шина не принимает подключений — она не запущена"},
    {"org.freedesktop.DBus.Error.NoServer", "шина не запущена"},
    {"org.freedesktop.DBus.Error.BadAddress", "неверный адрес шины"},
    {"org.freedesktop.DBus.Error.AccessDenied", "доступ запрещён"},
    {"org.freedesktop.DBus.Error.AuthFailed", "шина не допустила этого пользователя"},
    {"org.freedesktop.DBus.Error.ServiceUnknown", "служба не запущена"},
    {"org.freedesktop.DBus.Error.NameHasNoOwner", "служба не запущена"},
    {"org.freedesktop.DBus.Error.NoReply", "ответа нет — время ожидания истекло"},
    {"org.freedesktop.DBus.Error.Timeout", "ответа нет — время ожидания истекло"},
    {"org.freedesktop.DBus.Error.TimedOut", "ответа нет — время ожидания истекло"},
    {"org.freedesktop.DBus.Error.Disconnected", "соединение с шиной разорвано"},
    {"System.Error.ECONNRESET", "соединение с шиной разорвано"},
    {"System.Error.EPIPE", "соединение с шиной разорвано"},
    {"org.freedesktop.DBus.Error.UnknownMethod", "служба не знает такого вызова"},
    {"org.freedesktop.DBus.Error.UnknownObject", "служба не знает такого объекта"},
    {"org.freedesktop.DBus.Error.UnknownInterface", "служба не знает такого интерфейса"},
    {"org.freedesktop.DBus.Error.UnknownProperty", "служба не знает такого свойства"},
    {"org.freedesktop.DBus.Error.LimitsExceeded", "превышен предел шины"},
    {"org.freedesktop.DBus.Error.NoMemory", "не хватает памяти"},
};

}  // namespace

// The library text is always kept. Only an sdbus::Error whose name is in the table gets a Russian
// cause, with that text beneath it, and the first matching entry wins. For example,
// "org.freedesktop.DBus.Error.FileNotFound" yields "сокет шины не найден — шина не запущена"
// caused by the library text. Any other exception or name is returned as the library text alone.
Error error_of(const std::exception& e) {
    Error library(e.what());
    const auto* bus_error = dynamic_cast<const sdbus::Error*>(&e);
    if (bus_error == nullptr) return library;
    for (const KnownError& known : kKnownErrors) {
        if (bus_error->getName() == known.name) return Error(std::string(known.cause)).caused_by(std::move(library));
    }
    return library;
}

std::unique_ptr<sdbus::IConnection> connect_session_bus(const std::optional<std::string>& address) {
    auto connection =
        address ? sdbus::createSessionBusConnectionWithAddress(*address) : sdbus::createSessionBusConnection();
    // Set on the connection, so this limit applies to method calls made through it.
    connection->setMethodCallTimeout(kCallTimeout);
    return connection;
}

// `reply` stays 0 only if the call throws, since storeResultsTo fills it on success. A thrown
// sdbus::Error passes to the caller.
bool request_name(sdbus::IConnection& connection, const std::string& name) {
    std::uint32_t reply = 0;
    bus_proxy(connection)
        ->callMethod("RequestName")
        .onInterface(kBusInterface)
        .withTimeout(kCallTimeout)
        .withArguments(name, kDoNotQueue)
        .storeResultsTo(reply);
    // Already-owner (4) counts as owning, so asking twice on one connection still yields true.
    // With DoNotQueue, another owner makes the bus answer 3, which gives false.
    return reply == kPrimaryOwner || reply == kAlreadyOwner;
}

void release_name(sdbus::IConnection& connection, const std::string& name) noexcept {
    try {
        // Everything is swallowed so the noexcept promise holds even when the connection is gone.
        connection.releaseName(name);
    } catch (...) {
    }
}

sdbus::Slot watch_name_owner(sdbus::IConnection& connection, const std::string& name,
                             std::function<void(const std::string& new_owner)> changed) {
    // The arg0 filter lets the bus send only signals about `name`.
    const std::string rule = fmt::format(
        "type='signal',sender='{}',path='{}',interface='{}',member='NameOwnerChanged',arg0='{}'", kBusName, kBusPath,
        kBusInterface, name);
    return connection.addMatch(rule, [name, changed = std::move(changed)](sdbus::Message& message) {
        try {
            std::string changed_name, old_owner, new_owner;
            // The signal carries the name, its old owner and its new owner, in that order.
            message >> changed_name >> old_owner >> new_owner;
            // The name is checked again here, because the handler gets whatever the match
            // delivers.
            if (changed_name == name) changed(new_owner);
        } catch (...) {
            // A malformed signal is no reason to end the loop.
        }
    });
}

// Must run inside a catch block, since the bare throw rethrows the exception being handled. An
// sdbus::Error keeps its own name. Another std::exception becomes Failed with its message, and
// anything else becomes Failed with a fixed text.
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

// Both flags are set before the thread exists, so running() is true at once and a stopping_ left
// by an earlier stop() cannot suppress `lost`.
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
            // Cleared before `lost` runs, so running() already reads false inside it.
            running_.store(false);
            // stopping_ is true only when stop() ended the loop. An exit caused by the bus going
            // away therefore calls `lost`, and a requested stop does not.
            if (!stopping_.load() && lost) {
                try {
                    lost();
                } catch (...) {
                }
            }
        });
    } catch (...) {
        // If the thread cannot be made, running() must not stay true for a loop that never ran.
        running_.store(false);
        throw;
    }
}

void LoopThread::stop() {
    // Returns at once if never started or already joined, which makes repeated calls and the
    // destructor harmless.
    if (!thread_.joinable()) return;
    // Set before leaving the loop, so the thread sees it as it ends and skips `lost`.
    stopping_.store(true);
    try {
        connection_->leaveEventLoop();
    } catch (...) {
    }
    thread_.join();
    running_.store(false);
}

}  // namespace hushlink::bus
