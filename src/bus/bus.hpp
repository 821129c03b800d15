#pragma once
// What the tray and the application service share on sdbus-c++: a session-bus
// connection whose calls give up after a short time, the thread that serves
// it, owning a well-known name without queueing, following another name's
// owner, and handler failures turned into D-Bus error replies.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <string_view>
#include <thread>

#include "common/error.hpp"

namespace hushlink::bus {

// Every call this program makes on the bus gives up after this long instead of
// the bus library's 25 s.
inline constexpr std::chrono::seconds kCallTimeout{2};

inline constexpr const char* kFailed = "org.freedesktop.DBus.Error.Failed";
inline constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

// Connects to the session bus, or to `address` (a private bus in tests).
// Throws sdbus::Error.
std::unique_ptr<sdbus::IConnection> connect_session_bus(const std::optional<std::string>& address);

// Asks the bus for `name` without queueing and without taking it from its
// owner: true when this connection owns it now, false when another does.
// Throws sdbus::Error.
bool request_name(sdbus::IConnection& connection, const std::string& name);

// Gives `name` up, so that clients see it go at once rather than when the
// connection closes; a bus that has gone away is no error.
void release_name(sdbus::IConnection& connection, const std::string& name) noexcept;

// Calls `changed` on the loop thread whenever `name` gets a new owner (its
// unique name) or loses it (an empty text).
[[nodiscard]] sdbus::Slot watch_name_owner(sdbus::IConnection& connection, const std::string& name,
                                           std::function<void(const std::string& new_owner)> changed);

// What the bus library threw, for a Russian log: the cause in Russian for the
// errors a user meets (no bus, no service, no answer, no access), with the
// library's own text ("[org.freedesktop.DBus.Error.FileNotFound] Failed to
// open bus (No such file or directory)") as its cause; other errors are the
// library's text alone, after the caller's own Russian message.
Error error_of(const std::exception& e);

// Inside a catch block: turns whatever a handler threw into a D-Bus error
// reply, so nothing unwinds through the bus library's C code.
[[noreturn]] void rethrow_as_bus_error();

// Serves one connection on a named thread of its own. The connection must
// outlive the loop; stop() (or the destructor) ends and joins it.
class LoopThread {
public:
    LoopThread() = default;
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;
    ~LoopThread() { stop(); }

    // `lost` runs on the loop thread when the loop ends by itself (the bus
    // went away), not after stop(). Throws std::system_error when no thread
    // can be made.
    void start(sdbus::IConnection& connection, std::string thread_name, std::function<void()> lost = {});
    // Leaves the loop and joins the thread; idempotent.
    void stop();
    // True from start() until the loop has ended.
    bool running() const { return running_.load(); }

private:
    sdbus::IConnection* connection_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
};

}  // namespace hushlink::bus
