/*
 * Carries a session across the window channel in both directions. copy_of takes a full picture for
 * the snapshot. On the resident side, SessionFeed subscribes to the session once, in its
 * constructor, and turns each change and each packet-log operation into a ToWindow message, but
 * only while a sink is attached. On the window side, SessionMirror keeps its own fields, replaces
 * them through start_from and apply, and calls its observers after updates. Its operations only
 * send ToResident messages and change nothing locally. Battery history travels incrementally: the
 * feed remembers how many points the window has and the first point's time, so it sends either one
 * point or the whole list.
 */
#include "window_channel/session_copy.hpp"

#include <utility>

#include "common/overloaded.hpp"

namespace hushlink::window_channel {

SessionCopy copy_of(const session::Session& session) {
    SessionCopy copy;
    copy.status = session.status();
    copy.address = session.address();
    copy.state = session.state();
    copy.devices = session.devices();
    copy.scanning = session.scanning();
    copy.scan_error = session.scan_error();
    copy.target_address = session.target_address();
    // The log travels in its saved form and the mirror restores it with restore().
    copy.log = session.packet_log().save();
    copy.battery_history = session.battery_history();
    return copy;
}

// --- the resident program's side ---

SessionFeed::SessionFeed(session::Session& session) : session_(session) {
    // Both subscriptions capture this for the session's lifetime, so the feed must stay at its
    // address while the session can call them.
    session_.observe([this](session::Change change) { on_change(change); });
    // Log operations are forwarded with no check here; send() drops them while no sink is set.
    session_.observe_log([this](const session::LogOp& op) { send(to_window::Log{op}); });
}

void SessionFeed::attach(std::function<void(ToWindow)> sink) {
    sink_ = std::move(sink);
    const auto& history = session_.battery_history();
    // Records the history the caller just sent in copy_of(), so the next State change compares
    // against what the window really has.
    batteries_sent_ = history.size();
    first_sent_ = history.empty() ? std::nullopt : std::optional(history.front().at);
}

void SessionFeed::on_change(session::Change change) {
    // While detached nothing is sent or tracked; the next attach() resets the battery bookkeeping.
    if (!sink_) return;
    switch (change) {
        case session::Change::Status:
            send(to_window::Status{session_.status(), session_.address()});
            return;
        case session::Change::State: {
            // The history first: the window's state observers read it.
            const auto& history = session_.battery_history();
            const auto first = history.empty() ? std::nullopt : std::optional(history.front().at);
            // Example: the window has 5 points starting at time T. If the history now has 6 points
            // starting at T, only the last point goes. If it was thinned to 3 points, or a new
            // connection starts at a different time, the whole history goes. With 5 points from T,
            // nothing is sent.
            if (first == first_sent_ && history.size() == batteries_sent_ + 1) {
                send(to_window::Batteries{{history.back()}, false});
            } else if (first != first_sent_ || history.size() != batteries_sent_) {
                // Thinned, or a new connection's.
                send(to_window::Batteries{history, true});
            }
            // Updated after sending, so the next change compares against the window's new copy.
            first_sent_ = first;
            batteries_sent_ = history.size();
            send(to_window::State{session_.state()});
            return;
        }
        case session::Change::Devices:
            send(to_window::Devices{session_.devices(), session_.scanning(), session_.scan_error()});
            return;
        case session::Change::Target:
            send(to_window::Target{session_.target_address()});
            return;
    }
}

// --- the window's side ---

void SessionMirror::start_from(SessionCopy copy) {
    status_ = std::move(copy.status);
    address_ = std::move(copy.address);
    state_ = std::move(copy.state);
    devices_ = std::move(copy.devices);
    scanning_ = copy.scanning;
    scan_error_ = std::move(copy.scan_error);
    target_ = std::move(copy.target_address);
    log_.restore(std::move(copy.log));
    batteries_ = std::move(copy.battery_history);
    // Fires each of the four kinds once, so observers registered before the snapshot redraw from
    // it. Log and battery updates have no change kind of their own.
    for (const session::Change change :
         {session::Change::Status, session::Change::State, session::Change::Devices, session::Change::Target}) {
        notify(change);
    }
}

// Returns true for the six session messages and false for every other alternative, which the
// caller then handles itself.
bool SessionMirror::apply(const ToWindow& message) {
    return std::visit(overloaded{
                          [this](const to_window::Status& m) {
                              status_ = m.status;
                              address_ = m.address;
                              notify(session::Change::Status);
                              return true;
                          },
                          [this](const to_window::State& m) {
                              state_ = m.state;
                              notify(session::Change::State);
                              return true;
                          },
                          [this](const to_window::Devices& m) {
                              devices_ = m.devices;
                              scanning_ = m.scanning;
                              scan_error_ = m.scan_error;
                              notify(session::Change::Devices);
                              return true;
                          },
                          [this](const to_window::Target& m) {
                              target_ = m.address;
                              notify(session::Change::Target);
                              return true;
                          },
                          [this](const to_window::Log& m) {
                              // Log operations are replayed on the local PacketLog in the order
                              // they arrive, matching the session's own log.
                              log_.apply(m.op);
                              return true;
                          },
                          [this](const to_window::Batteries& m) {
                              // Neither this case nor the Log case notifies observers. The feed
                              // sends Batteries just before State, whose notification follows.
                              if (m.whole) batteries_.clear();
                              batteries_.insert(batteries_.end(), m.points.begin(), m.points.end());
                              return true;
                          },
                          [](const auto&) { return false; },
                      },
                      message);
}

void SessionMirror::notify(session::Change change) {
    // Observers run in the order they were registered.
    for (const session::Observer& observer : observers_) observer(change);
}

// The operations go to the resident program, whose session answers with
// the changes they bring; nothing changes here before that.
void SessionMirror::send(Command command) { out_(to_resident::Send{std::move(command)}); }
void SessionMirror::log(std::string line) { out_(to_resident::Log{std::move(line)}); }
void SessionMirror::clear_log() { out_(to_resident::ClearLog{}); }
void SessionMirror::start_scan() { out_(to_resident::StartScan{}); }
// The device is copied into the message, so the caller's reference need not outlive the call.
void SessionMirror::select_device(const scan::FoundDevice& device) { out_(to_resident::SelectDevice{device}); }
void SessionMirror::connect() { out_(to_resident::Connect{}); }
void SessionMirror::disconnect() { out_(to_resident::Disconnect{}); }

}  // namespace hushlink::window_channel
