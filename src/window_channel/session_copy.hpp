#pragma once
// The session across the channel. On the resident program's side a feed
// turns every change of the session into a message for the window; on the
// window's side a mirror applies them to a copy the window draws from, and
// sends the user's operations back. The copy goes on exactly as the session
// does: the same status, state, devices, target, log lines (with their
// kinds) and battery history.

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "session/session.hpp"
#include "window_channel/messages.hpp"

namespace hushlink::window_channel {

// The session as a window starts from it.
SessionCopy copy_of(const session::Session& session);

// Watches a session for as long as it lives and hands each change, as a
// message, to the sink while one is set (a window process is there).
class SessionFeed {
public:
    explicit SessionFeed(session::Session& session);
    SessionFeed(const SessionFeed&) = delete;
    SessionFeed& operator=(const SessionFeed&) = delete;

    // From now on changes go to `sink`; the caller has sent copy_of() first.
    void attach(std::function<void(ToWindow)> sink);
    void detach() { sink_ = nullptr; }

private:
    void on_change(session::Change change);
    void send(ToWindow message) {
        if (sink_) sink_(std::move(message));
    }

    session::Session& session_;
    std::function<void(ToWindow)> sink_;
    // The history the window has: its length and its first point's time.
    std::size_t batteries_sent_ = 0;
    std::optional<session::Clock::time_point> first_sent_;
};

// The window's copy of the session.
class SessionMirror final : public session::SessionView {
public:
    // `out` takes the user's operations for the resident program.
    explicit SessionMirror(std::function<void(ToResident)> out) : out_(std::move(out)) {}

    void start_from(SessionCopy copy);
    // Applies a message about the session; false when it is about something else.
    bool apply(const ToWindow& message);

    const session::ConnectionStatus& status() const override { return status_; }
    const std::optional<protocol::DeviceState>& state() const override { return state_; }
    const session::PacketLog& packet_log() const override { return log_; }
    const std::vector<scan::FoundDevice>& devices() const override { return devices_; }
    bool scanning() const override { return scanning_; }
    const std::optional<std::string>& scan_error() const override { return scan_error_; }
    const std::vector<session::BatteryPoint>& battery_history() const override { return batteries_; }
    const std::string& target_address() const override { return target_; }
    const std::string& address() const override { return address_; }
    void observe(session::Observer observer) override { observers_.push_back(std::move(observer)); }

    void send(Command command) override;
    void log(std::string line) override;
    void clear_log() override;
    void start_scan() override;
    void select_device(const scan::FoundDevice& device) override;
    void connect() override;
    void disconnect() override;

private:
    void notify(session::Change change);

    std::function<void(ToResident)> out_;
    session::ConnectionStatus status_ = session::status::Idle{};
    std::optional<protocol::DeviceState> state_;
    session::PacketLog log_;
    std::vector<scan::FoundDevice> devices_;
    bool scanning_ = false;
    std::optional<std::string> scan_error_;
    std::vector<session::BatteryPoint> batteries_;
    std::string target_;
    std::string address_;
    std::vector<session::Observer> observers_;
};

}  // namespace hushlink::window_channel
