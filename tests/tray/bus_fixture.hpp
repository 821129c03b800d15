#pragma once
// Test peers for the tray service: a private dbus-daemon, a fake
// StatusNotifierWatcher and a client that talks to the item like a tray host.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <thread>
#include <vector>

namespace hushlink::tray::testing {

using Pixmap = sdbus::Struct<std::int32_t, std::int32_t, std::vector<std::uint8_t>>;
using ToolTip = sdbus::Struct<std::string, std::vector<Pixmap>, std::string, std::string>;
using Properties = std::map<std::string, sdbus::Variant>;
using Layout = sdbus::Struct<std::int32_t, Properties, std::vector<sdbus::Variant>>;
using GroupProperties = sdbus::Struct<std::int32_t, Properties>;
using MenuEvent = sdbus::Struct<std::int32_t, std::string, sdbus::Variant, std::uint32_t>;

// A session-type dbus-daemon of our own: no service directories, so nothing is
// ever activated, and a policy that lets anybody own any name.
class PrivateBus {
public:
    PrivateBus();  // on failure address() is empty and error() says why
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus();

    const std::string& address() const { return address_; }
    const std::string& error() const { return error_; }
    // Ends the daemon now (every connection to it breaks).
    void kill();

private:
    std::string dir_;
    std::string address_;
    std::string error_;
    pid_t pid_ = -1;
};

// Owns org.kde.StatusNotifierWatcher and records every RegisterStatusNotifierItem.
// A silent watcher owns the name but never answers.
class FakeWatcher {
public:
    enum class Mode { Answering, Silent };
    FakeWatcher(const std::string& address, Mode mode = Mode::Answering);
    FakeWatcher(const FakeWatcher&) = delete;
    FakeWatcher& operator=(const FakeWatcher&) = delete;
    ~FakeWatcher();

    std::vector<std::string> registrations() const;
    // Waits until at least `count` registrations arrived; false on time-out.
    bool wait_for_registrations(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    std::thread loop_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> registrations_;
};

// Talks to the item as a tray host does, from the test's own thread: calls are
// synchronous, and signals that came in meanwhile are counted by drain().
class TrayClient {
public:
    TrayClient(const std::string& address, const std::string& item_name);

    sdbus::Variant item_property(const std::string& name);
    sdbus::Variant menu_property(const std::string& name);
    sdbus::IProxy& item() { return *item_; }
    sdbus::IProxy& menu() { return *menu_; }
    bool name_has_owner(const std::string& name);
    // Handles every message received so far; returns the NewToolTip count since the last call.
    int drain_tooltip_signals();

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> item_;
    std::unique_ptr<sdbus::IProxy> menu_;
    std::unique_ptr<sdbus::IProxy> bus_;
    int tooltips_ = 0;
};

// Open file descriptors and threads of this process, for leak checks.
std::size_t open_fd_count();
std::size_t thread_count();

// Polls `done` every 10 ms until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace hushlink::tray::testing
