#pragma once
// Following the saved device by itself (the "reconnect" preference, on
// unless the user turned it off):
//  - each time BlueZ reports the saved device connected (the earbuds came
//    out of their case), the session dials it at once with its saved
//    channel, whatever retry was planned, and the back-off starts again;
//  - while BlueZ keeps it connected and an attempt fails (the control
//    channel refused or busy because the phone app holds it, a link lost
//    that nobody ended), it tries again after 1, 2, 4 … 60 s;
//  - never while BlueZ reports the device disconnected, nor while the
//    computer sleeps;
//  - a disconnect by hand holds until BlueZ reports the earbuds gone and
//    back (the next time they leave the case), or until a connect by hand.
// BlueZ's and logind's reports reach it from the system-bus watcher; the
// clock is passed in, so the pauses are tested without waiting.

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
    // The computer goes to sleep (true) or has woken up (false). Nothing is
    // dialled while it sleeps; on waking the saved device is taken again if
    // BlueZ reports it connected.
    void on_sleep(bool sleeping);
    // Called on every wake of the loop: starts a retry that is due.
    void tick(Clock::time_point now);

    // BlueZ reports the saved device connected now.
    bool saved_device_present() const { return bluez_connected_; }
    // When the next retry is due, if one is planned.
    std::optional<Clock::time_point> next_retry() const { return retry_at_; }
    // True the first time it is asked after BlueZ reported the saved device
    // connected: a channel held by another program is told to the desktop
    // once per connection of the earbuds, not at every retry.
    bool take_busy_notice();

private:
    bool is_saved(const std::string& address) const;
    bool held_by_user() const;
    bool may_connect() const;
    void try_now();

    Session& session_;
    std::function<bool()> switch_on_;
    bool bluez_connected_ = false;  // BlueZ reports the saved device connected
    bool sleeping_ = false;
    // BlueZ reported the saved device gone since the user disconnected by
    // hand: the hold ends when it comes back.
    bool gone_since_hold_ = false;
    bool busy_told_ = false;
    std::optional<Clock::time_point> retry_at_;
    std::chrono::seconds pause_ = kFirstRetry;
    bool target_is_saved_ = false;  // the last attempt was at the saved device
};

}  // namespace hushlink::session
