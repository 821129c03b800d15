#pragma once
// The connection's life, without a window: the I/O worker's channels, the
// connection status, the current device state, the packet log, the scans and
// the device list, the automatic first connection and the saved device.
//
// A Session lives on one thread (the window's). Whenever one of its
// wake_fds() turns readable, or whenever its owner likes, process_messages() drains the worker's and the
// scanner's channels; the session applies what they say and tells its
// observers what changed. The window draws from it; the tray, notifications
// and the bus interface read from it through observers.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "common/backoff.hpp"
#include "common/channel.hpp"
#include "config/config.hpp"
#include "protocol/catalogue.hpp"
#include "protocol/command.hpp"
#include "protocol/state.hpp"
#include "scan/scanner.hpp"
#include "session/packet_log.hpp"
#include "transport/events.hpp"
#include "transport/worker.hpp"

namespace hushlink::session {

struct SessionTestAccess;

namespace status {
struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
};
struct Connecting {
    std::string mac;
    friend bool operator==(const Connecting&, const Connecting&) = default;
};
struct Connected {
    protocol::Model model;
    std::uint8_t channel = 0;
    friend bool operator==(const Connected&, const Connected&) = default;
};
struct Failed {
    std::string error;
    // The device's control channel was refused or busy: another program
    // (the phone app, usually) holds it.
    bool channel_busy = false;
    // The device's link dropped while it was up (or an attempt to get it
    // back failed since): no first pairing is at fault.
    bool lost = false;
    friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace status

using ConnectionStatus = std::variant<status::Idle, status::Connecting, status::Connected, status::Failed>;

using Clock = std::chrono::steady_clock;

// One point of the battery history: the levels of the device's batteries
// (protocol::batteries order: left and right, or the one battery) when a
// state report changed one of them.
struct BatteryPoint {
    Clock::time_point at;
    std::array<std::optional<std::uint8_t>, 2> levels;
    friend bool operator==(const BatteryPoint&, const BatteryPoint&) = default;
};

// The history keeps at most this many points; when it is full every second
// point goes, so it still spans the whole connection.
inline constexpr std::size_t kBatteryHistoryLimit = 2048;

// What the tooltip and the window say while another program (the phone app,
// usually) holds the device's one control channel.
inline constexpr std::string_view kChannelBusyShort =
    "канал управления занят другой программой (например, приложением на телефоне)";

// The status the tray's tooltip shows: "не подключено", "подключение к {}…",
// "ошибка подключения" ("соединение потеряно" when a link that was up
// dropped), or while connected "{} · подключено" followed by one line
// per battery whose level the device reports, named as the notifications name
// it: "Левый наушник: 80%", "Колонка: 45% (заряжается)".
std::string tray_status_text(const ConnectionStatus& status, const std::optional<protocol::DeviceState>& state);

// The tooltip's battery lines: one per battery whose level the device
// reports, "Левый наушник: 80%", "Колонка: 45% (заряжается)".
std::vector<std::string> battery_lines(const protocol::DeviceState& state);

// Reads the channel text: empty = search; otherwise an optional "+" and
// decimal digits with a value of 1..30. Anything else is invalid.
struct ChannelText {
    bool valid = false;
    std::optional<std::uint8_t> channel;  // none = search
};
ChannelText parse_channel_text(std::string_view text);

// What an observer is told after the session changed.
enum class Change : std::uint8_t {
    Status,   // status()
    State,    // state(): a new device state, or none any more
    Devices,  // devices(), scanning(), scan_error()
    Target,   // mac_text, channel_text or model_choice, set by the session
};
using Observer = std::function<void(Change)>;

// Where the session starts: the address, channel and model for this run (from
// the command line, else the saved device), and whether to connect at once.
struct Start {
    std::string mac;
    std::string channel;                   // as the channel field shows it
    std::optional<protocol::Model> model;  // none = identify from the state packet
    bool connect_now = false;
    // The device list's first scan runs at start; a start hidden in the tray
    // leaves it to the window's first showing.
    bool scan_now = true;
    config::SavedDevice saved;
};

// A save that failed (a full disk, say) stays to be done: it is tried again
// this long after, twice as long after each further failure up to the
// limit, and once more when the program quits.
inline constexpr std::chrono::seconds kSaveRetryFirst{2};
inline constexpr std::chrono::seconds kSaveRetryLimit{60};

struct SessionPlatform {
    scan::ScanFunction scan;                                      // body of each scan thread
    std::function<Result<void>(const config::SavedDevice&)> save_config;  // empty: nothing is saved
    std::function<Clock::time_point()> now;                       // empty: the steady clock
};

// The session as a view of it reads it and asks things of it: the window
// draws from it. The Session implements it where the link is; the window's
// process keeps a copy of the resident program's, fed over their channel.
class SessionView {
public:
    virtual ~SessionView() = default;

    virtual const ConnectionStatus& status() const = 0;
    // The device's state as it last reported it; none while not connected.
    virtual const std::optional<protocol::DeviceState>& state() const = 0;
    virtual const PacketLog& packet_log() const = 0;
    virtual const std::vector<scan::FoundDevice>& devices() const = 0;
    virtual bool scanning() const = 0;
    virtual const std::optional<std::string>& scan_error() const = 0;
    virtual const std::vector<BatteryPoint>& battery_history() const = 0;
    // The address the next connect() dials, as the device list selected it.
    virtual const std::string& target_address() const = 0;
    // The connected device's address; empty while not connected.
    virtual const std::string& address() const = 0;
    // Observers are called in the order they were added, on this thread,
    // after the change has been applied.
    virtual void observe(Observer observer) = 0;

    virtual void send(Command command) = 0;
    virtual void log(std::string line) = 0;
    virtual void clear_log() = 0;
    virtual void start_scan() = 0;
    virtual void select_device(const scan::FoundDevice& device) = 0;
    virtual void connect() = 0;
    virtual void disconnect() = 0;

    bool connecting_or_connected() const {
        return std::holds_alternative<status::Connecting>(status()) || std::holds_alternative<status::Connected>(status());
    }
    bool connected() const { return std::holds_alternative<status::Connected>(status()); }
};

class Session final : public SessionView {
public:
    Session(Start start, transport::WorkerHandle worker, SessionPlatform platform);
    // Ends the worker (Shutdown) and waits for its thread.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The first scan, then the connection to the address given on the
    // command line, or a line naming the saved device.
    void start();

    // Drains the worker's events and the scanner's events; true when it
    // handled anything.
    bool process_messages();
    // Whether the messages drained since the last call changed anything a
    // view shows besides the exchange log: not so for a state report equal
    // to the last one (the idle poll's) or a log line alone.
    bool take_shown_change() { return std::exchange(shown_changed_, false); }
    // The descriptors that turn readable when the worker or a scan has
    // something for process_messages() (Receiver::wake_fd).
    void wake_fds(std::vector<int>& out);

    void observe(Observer observer) override;
    // Every change of the packet log (one observer: the window's feed).
    void observe_log(std::function<void(const LogOp&)> observer) { log_.observe(std::move(observer)); }

    // --- operations ---
    void send(Command command) override;
    // Sends Shutdown (the worker then ends); a worker already gone is no error.
    void shutdown();
    void log(std::string line) override;
    void clear_log() override;
    void start_scan() override;
    void select_device(const scan::FoundDevice& device) override;
    // Connects to the target (mac_text, channel_text, model_choice).
    void connect() override;
    // Connects to the saved device with its saved channel and model (the
    // target fields take them first); false when there is no saved address.
    bool connect_saved();
    // Connects to the only connected device once, after a scan listed it.
    void auto_connect();
    // The user's "×": cancel the attempt or disconnect.
    void disconnect() override;
    // Ends the attempt or the link for the program's own reason (the
    // computer going to sleep): not the user's doing, so nothing holds a
    // later automatic connection back, and no connection is reported lost.
    void let_go();
    // Writes the saved device when the file does not hold it yet (its save
    // failed): at once with `now` empty (at quit), else when a retry is due.
    void save_config(std::optional<Clock::time_point> now = std::nullopt);
    // When the saved device's next try is due; none when nothing waits.
    std::optional<Clock::time_point> next_config_save() const;

    // --- reading ---
    const ConnectionStatus& status() const override { return status_; }
    // The device's state as it last reported it; none while not connected.
    const std::optional<protocol::DeviceState>& state() const override { return state_; }
    // The packet log with the kind of every line.
    const PacketLog& packet_log() const override { return log_; }
    // Its lines as plain text, oldest first (a copy).
    std::deque<std::string> log_lines() const;
    const std::vector<scan::FoundDevice>& devices() const override { return devices_; }
    bool scanning() const override { return scanning_; }
    const std::optional<std::string>& scan_error() const override { return scan_error_; }
    const config::SavedDevice& saved() const { return saved_; }
    bool auto_connect_done() const { return auto_connect_done_; }
    // The user ended the last connection by hand (and has not connected since).
    bool disconnected_by_user() const { return disconnected_by_user_; }
    // A disconnect (by hand or let_go) went to the worker, which has not
    // reported the end of its link or attempt yet.
    bool closing() const { return closing_; }
    // A scan of the device list has been started in this run.
    bool scanned() const { return scanned_; }
    // The connected device's address; empty while not connected.
    const std::string& address() const override { return address_; }
    std::string tray_text() const { return tray_status_text(status_, state_); }
    // The battery levels since this connection began, one point per change.
    const std::vector<BatteryPoint>& battery_history() const override { return battery_history_; }
    const std::string& target_address() const override { return mac_text; }

    // --- the connection target, edited by the window's fields ---
    std::string mac_text;
    std::string channel_text;
    std::optional<protocol::Model> model_choice;

private:
    // Sends Disconnect and shows the session idle at once.
    void end_link();
    // Tests put a session into a given state directly (tests/session/fakes.hpp).
    friend struct SessionTestAccess;

    void handle(WorkerEvent event);
    bool drain_worker();
    bool drain_scan();
    void notify(Change change);
    void set_status(ConnectionStatus status);
    void set_state(std::optional<protocol::DeviceState> state);
    void record_batteries();
    Clock::time_point now() const;

    bool config_save_failed_ = false;  // told in the log, until a save succeeds
    bool config_unsaved_ = false;      // saved_ holds what the file does not
    Backoff config_retry_{kSaveRetryFirst, kSaveRetryLimit};
    Sender<Command> commands_;
    Receiver<WorkerEvent> events_;
    transport::WorkerThread worker_thread_;  // joined, after a Shutdown, when the session goes
    SessionPlatform platform_;
    bool connect_at_start_;

    ConnectionStatus status_ = status::Idle{};
    std::optional<protocol::DeviceState> state_;
    std::vector<BatteryPoint> battery_history_;
    std::string address_;
    PacketLog log_;
    config::SavedDevice saved_;

    std::optional<Receiver<scan::ScanEvent>> scan_receiver_;
    std::jthread scan_thread_;  // the scan running or last run; stopped and joined before the worker
    std::vector<scan::FoundDevice> devices_;
    std::optional<std::string> scan_error_;
    bool scanning_ = false;
    bool auto_connect_done_ = false;
    bool disconnected_by_user_ = false;
    bool closing_ = false;
    bool scan_at_start_ = true;
    bool scanned_ = false;
    // Openings the user cancelled ("×" while connecting) whose end the worker
    // has not reported yet: that end is a cancellation, not a failure.
    int cancels_pending_ = 0;
    // The device whose link dropped, until it is connected again or the user
    // or the program ends the matter (a disconnect, a sleep).
    std::string lost_address_;

    std::vector<Observer> observers_;
    bool shown_changed_ = false;  // see take_shown_change()
};

}  // namespace hushlink::session
