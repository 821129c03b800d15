#pragma once
// Test peers for the tray service: a fake StatusNotifierWatcher and a client
// that talks to the item like a tray host, on a private dbus-daemon.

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

#include "support/private_bus.hpp"
#include "support/wait.hpp"

namespace hushlink::tray::testing {

using Pixmap = sdbus::Struct<std::int32_t, std::int32_t, std::vector<std::uint8_t>>;
using ToolTip = sdbus::Struct<std::string, std::vector<Pixmap>, std::string, std::string>;
using Properties = std::map<std::string, sdbus::Variant>;
using Layout = sdbus::Struct<std::int32_t, Properties, std::vector<sdbus::Variant>>;
using GroupProperties = sdbus::Struct<std::int32_t, Properties>;
using MenuEvent = sdbus::Struct<std::int32_t, std::string, sdbus::Variant, std::uint32_t>;

using test::PrivateBus;
using test::wait_until;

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
    // The same for NewIcon.
    int drain_icon_signals();
    // Handles every message received so far; returns the ItemsPropertiesUpdated
    // signals since the last call.
    std::vector<std::vector<GroupProperties>> drain_menu_updates();
    // The LayoutUpdated signals since the last call.
    int drain_layout_signals();

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> item_;
    std::unique_ptr<sdbus::IProxy> menu_;
    std::unique_ptr<sdbus::IProxy> bus_;
    int tooltips_ = 0;
    int icons_ = 0;
    int layouts_ = 0;
    std::vector<std::vector<GroupProperties>> menu_updates_;
};

// Open file descriptors and threads of this process, for leak checks.
std::size_t open_fd_count();
std::size_t thread_count();

}  // namespace hushlink::tray::testing
