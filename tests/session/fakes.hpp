#pragma once
// Fakes for the session tests: a scanner whose channel the test feeds, found
// devices, and a Session wired to worker channels the test holds.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/channel.hpp"
#include "config/config.hpp"
#include "emulator/state_builder.hpp"
#include "scan/scanner.hpp"
#include "session/session.hpp"
#include "transport/events.hpp"

namespace hushlink::session {

// Sets what a window draws without going through the worker and the scanner
// (and without telling the observers).
struct SessionTestAccess {
    static void status(Session& s, ConnectionStatus status) { s.status_ = std::move(status); }
    static void state(Session& s, std::optional<protocol::DeviceState> state) { s.state_ = std::move(state); }
    static void devices(Session& s, std::vector<scan::FoundDevice> devices) { s.devices_ = std::move(devices); }
    static void scanning(Session& s, bool scanning) { s.scanning_ = scanning; }
    static void scan_error(Session& s, std::optional<std::string> error) { s.scan_error_ = std::move(error); }
    static void battery_history(Session& s, std::vector<BatteryPoint> history) {
        s.battery_history_ = std::move(history);
    }
};

}  // namespace hushlink::session

namespace hushlink::test {

using Probe = session::SessionTestAccess;

// The scanner thread hands its sender to the test and returns.
class ScanSlot {
public:
    void put(Sender<scan::ScanEvent> sender) {
        std::lock_guard lock(mutex_);
        senders_.push_back(std::move(sender));
        ready_.notify_all();
    }
    // The sender of the n-th scan (0-based), waiting for its thread.
    Sender<scan::ScanEvent>& sender(std::size_t n = 0) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, std::chrono::seconds(5), [&] { return senders_.size() > n; });
        if (senders_.size() <= n) throw std::runtime_error("the scan thread did not start");
        return senders_[n];
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return senders_.size();
    }
    void drop(std::size_t n = 0) {
        std::lock_guard lock(mutex_);
        senders_[n] = Sender<scan::ScanEvent>();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Sender<scan::ScanEvent>> senders_;
};

inline scan::FoundDevice found(std::string mac, std::string name, std::optional<protocol::Model> model,
                               bool paired = true, bool connected = false) {
    scan::FoundDevice d;
    d.mac = std::move(mac);
    d.name = std::move(name);
    d.model = model;
    d.paired = paired;
    d.connected = connected;
    return d;
}

// The worker's side of a session: the test reads the commands and sends the events.
struct FakeWorker {
    FakeWorker() {
        auto [cmd_tx, cmd_rx] = make_channel<Command>();
        auto [ev_tx, ev_rx] = make_channel<WorkerEvent>();
        commands = std::move(cmd_rx);
        events = std::move(ev_tx);
        handle = transport::WorkerHandle{std::move(cmd_tx), std::move(ev_rx), {}, {}};
    }
    // Every command sent so far.
    std::vector<Command> sent() {
        std::vector<Command> out;
        while (auto c = commands.try_recv()) out.push_back(std::move(*c));
        return out;
    }

    Receiver<Command> commands;
    Sender<WorkerEvent> events;
    transport::WorkerHandle handle;  // moved into the session
};

// The emulated P30i's state with these earbud batteries.
inline protocol::DeviceState p30i_state(std::optional<std::uint8_t> left, std::optional<std::uint8_t> right) {
    protocol::DeviceState s = emulator::sample_state(protocol::Model::p30i());
    s.battery1 = left;
    s.battery2 = right;
    return s;
}

inline bool logged(const std::deque<std::string>& lines, std::string_view line) {
    for (const auto& l : lines) {
        if (l == line) return true;
    }
    return false;
}

// A Session whose worker, scanner and configuration are fakes; every change
// it announces is recorded.
struct SessionRig {
    explicit SessionRig(session::Start start = {}) {
        session::SessionPlatform platform;
        platform.scan = [slot = scans](Sender<scan::ScanEvent> out, std::stop_token) { slot->put(std::move(out)); };
        platform.save_config = [saves = saves](const config::SavedDevice& d) -> Result<void> {
            saves->push_back(d);
            return {};
        };
        session = std::make_unique<session::Session>(std::move(start), std::move(worker.handle), std::move(platform));
        session->observe([this](session::Change c) { changes.push_back(c); });
    }

    std::vector<Command> sent() { return worker.sent(); }
    void event(WorkerEvent e) { worker.events.send(std::move(e)); }
    bool process() { return session->process_messages(); }
    bool logged(std::string_view line) const { return test::logged(session->log_lines(), line); }

    FakeWorker worker;
    std::shared_ptr<ScanSlot> scans = std::make_shared<ScanSlot>();
    std::shared_ptr<std::vector<config::SavedDevice>> saves = std::make_shared<std::vector<config::SavedDevice>>();
    std::vector<session::Change> changes;
    std::unique_ptr<session::Session> session;
};

}  // namespace hushlink::test
