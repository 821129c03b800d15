/*
 * Provides the peers a tray test needs on a private bus, built on sdbus-c++. FakeWatcher connects
 * to the given address and takes the watcher's well-known name. In answering mode it also exports
 * a method that appends each registered service name under a mutex and wakes waiters, and its own
 * thread runs the connection's event loop until the destructor leaves that loop and joins.
 * TrayClient starts no thread: its signal handlers only bump counters or collect updates while a
 * drain call works through pending messages on the caller's thread. The two free functions count
 * the entries under /proc/self, one per descriptor or thread.
 */
#include "tray/bus_fixture.hpp"

#include <filesystem>
#include <utility>

namespace hushlink::tray::testing {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

}  // namespace

FakeWatcher::FakeWatcher(const std::string& address, Mode mode) {
    connection_ = sdbus::createSessionBusConnectionWithAddress(address);
    connection_->requestName(kWatcherName);
    // A silent watcher owns the name but exports no object and starts no loop thread, so calls to
    // it get no reply. The destructor then finds loop_ not joinable and does nothing.
    if (mode == Mode::Silent) return;
    object_ = sdbus::createObject(*connection_, "/StatusNotifierWatcher");
    object_->registerMethod("RegisterStatusNotifierItem")
        .onInterface(kWatcherInterface)
        .implementedAs([this](const std::string& service) {
            {
                std::lock_guard lock(mutex_);
                registrations_.push_back(service);
            }
            // Notifying after the scope has released the lock lets a woken waiter take the mutex
            // at once to recheck its predicate.
            changed_.notify_all();
        });
    object_->finishRegistration();
    loop_ = std::thread([this] {
        // An exception escaping a thread's function calls std::terminate, so a failing event loop
        // is caught here rather than ending the test process.
        try {
            connection_->enterEventLoop();
        } catch (...) {
        }
    });
}

FakeWatcher::~FakeWatcher() {
    if (loop_.joinable()) {
        // The loop has to be told to leave first; otherwise join would wait on a thread that never
        // returns.
        connection_->leaveEventLoop();
        loop_.join();
    }
}

std::vector<std::string> FakeWatcher::registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
}

bool FakeWatcher::wait_for_registrations(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked before any wait and after every wakeup. With one registration
    // already stored and count 1, the call returns true at once, and count 0 is always true. A
    // spurious wakeup below the count just waits again for the rest of the timeout.
    return changed_.wait_for(lock, timeout, [&] { return registrations_.size() >= count; });
}

TrayClient::TrayClient(const std::string& address, const std::string& item_name) {
    connection_ = sdbus::createSessionBusConnectionWithAddress(address);
    item_ = sdbus::createProxy(*connection_, item_name, "/StatusNotifierItem");
    item_->uponSignal("NewToolTip").onInterface("org.kde.StatusNotifierItem").call([this] { ++tooltips_; });
    item_->uponSignal("NewIcon").onInterface("org.kde.StatusNotifierItem").call([this] { ++icons_; });
    item_->finishRegistration();
    menu_ = sdbus::createProxy(*connection_, item_name, "/MenuBar");
    menu_->uponSignal("ItemsPropertiesUpdated")
        .onInterface("com.canonical.dbusmenu")
        .call([this](const std::vector<GroupProperties>& updated,
                     const std::vector<sdbus::Struct<std::int32_t, std::vector<std::string>>>&) {
            // Only the updated groups are kept, one vector per signal; the signal's second
            // argument, the removed properties, is ignored.
            menu_updates_.push_back(updated);
        });
    menu_->uponSignal("LayoutUpdated").onInterface("com.canonical.dbusmenu").call([this](std::uint32_t, std::int32_t) {
        ++layouts_;
    });
    menu_->finishRegistration();
    // This proxy addresses the bus daemon itself and serves only name_has_owner.
    bus_ = sdbus::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
}

sdbus::Variant TrayClient::item_property(const std::string& name) {
    return item_->getProperty(name).onInterface("org.kde.StatusNotifierItem");
}

sdbus::Variant TrayClient::menu_property(const std::string& name) {
    return menu_->getProperty(name).onInterface("com.canonical.dbusmenu");
}

bool TrayClient::name_has_owner(const std::string& name) {
    bool owned = false;
    bus_->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(name).storeResultsTo(owned);
    return owned;
}

int TrayClient::drain_tooltip_signals() {
    // Each processPendingRequest call handles one queued message and returns true while it handled
    // one, so the loop empties the queue. Because every drain runs every handler, icons, layouts
    // and menu updates that arrive now are also counted and wait in their own fields for their own
    // drain call.
    while (connection_->processPendingRequest()) {
    }
    // std::exchange hands back the count and zeroes it, so the next call reports only signals
    // handled after this one.
    return std::exchange(tooltips_, 0);
}

int TrayClient::drain_icon_signals() {
    while (connection_->processPendingRequest()) {
    }
    return std::exchange(icons_, 0);
}

std::vector<std::vector<GroupProperties>> TrayClient::drain_menu_updates() {
    while (connection_->processPendingRequest()) {
    }
    return std::exchange(menu_updates_, {});
}

int TrayClient::drain_layout_signals() {
    while (connection_->processPendingRequest()) {
    }
    return std::exchange(layouts_, 0);
}

std::size_t open_fd_count() {
    std::size_t n = 0;
    // Opening the directory uses a descriptor of its own, which is listed too. The count is
    // therefore one above the other open descriptors, a constant that cancels when two counts are
    // compared.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

std::size_t thread_count() {
    std::size_t n = 0;
    // Each entry of /proc/self/task is one thread of this process.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

}  // namespace hushlink::tray::testing
