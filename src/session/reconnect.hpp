#pragma once
// Connecting by itself to the saved device, when the user has asked for it
// (a preference, off by default):
//  - as soon as BlueZ reports the saved device connected (the earbuds came
//    out of their case), the session connects to it with its saved channel;
//  - after a connection lost that nobody asked to end, it tries again after
//    1, 2, 4 … 60 s, for as long as BlueZ still reports the device connected;
//  - never after the user disconnected by hand, until they connect again.
// BlueZ's reports reach it from the system-bus watcher; the clock is passed
// in, so the pauses are tested without waiting.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "session/session.hpp"

namespace hushlink::session {

inline constexpr std::chrono::seconds kFirstRetry{1};
inline constexpr std::chrono::seconds kLongestRetry{60};

class Reconnector {
public:
    // `switch_on` reads the user's switch, which its owner keeps (the
    // preferences); the reconnector keeps no copy of it.
    Reconnector(Session& session, std::function<bool()> switch_on)
        : session_(session), switch_on_(std::move(switch_on)) {}

    // The switch was turned: a planned retry is forgotten and the back-off
    // starts again; turned on while BlueZ reports the saved device, it connects at once.
    void switched();
    bool enabled() const { return switch_on_ && switch_on_(); }

    // BlueZ says whether the device with this address is connected (at start
    // for every known device, then on every change).
    void on_bluez(const std::string& address, bool connected, Clock::time_point now);
    // BlueZ went away (or its watcher failed): nothing is known to be connected.
    void on_bluez_gone();
    // Every change of the session (a session observer).
    void on_change(Change change, Clock::time_point now);
    // Called every frame: starts a retry that is due.
    void tick(Clock::time_point now);

    // BlueZ reports the saved device connected now.
    bool saved_device_present() const { return bluez_connected_; }
    // When the next retry is due, if one is planned.
    std::optional<Clock::time_point> next_retry() const { return retry_at_; }

private:
    bool is_saved(const std::string& address) const;
    bool may_connect() const;
    void try_now();

    Session& session_;
    std::function<bool()> switch_on_;
    bool bluez_connected_ = false;  // BlueZ reports the saved device connected
    std::optional<Clock::time_point> retry_at_;
    std::chrono::seconds pause_ = kFirstRetry;
    bool target_is_saved_ = false;  // the last attempt was at the saved device
};

}  // namespace hushlink::session
