#include "transport/worker.hpp"

#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "protocol/settings.hpp"
#include "transport/link.hpp"
#include "transport/settings_queue.hpp"

namespace hushlink::transport {

namespace {

// How often a worker whose events nobody takes looks again.
inline constexpr std::chrono::milliseconds kBacklogRecheck{150};
inline constexpr std::chrono::milliseconds kSettingsPause{150};
inline constexpr std::chrono::seconds kPollInterval{2};
// The device reads a request a moment after it was sent, later on a loaded
// machine: the idle wait ends this much after the 2 s, so the device never
// sees two polls less than 2 s apart.
inline constexpr std::chrono::milliseconds kPollSlack{25};
// The idle poll's request line is queued without waking the caller: the
// answer's events, a moment later, wake it once for both. Without an answer
// within this time the worker wakes the caller itself.
inline constexpr std::chrono::milliseconds kQuietRequestWait{150};
// Events the caller has not taken yet beyond which the worker stops reading the
// socket (and asking for the state) until the caller catches up. A device that
// floods state packets, or a terminal whose output nobody reads, then costs a
// bounded queue instead of memory without end; the device's further packets
// wait in the socket. Commands are still taken meanwhile.
inline constexpr std::size_t kEventBacklog = 256;

// The loop of the thread "hushlink-io". Members are destroyed in reverse
// order: the link (and its socket) goes first, the event sender last, so a
// caller that sees the event channel close knows the socket is closed.
class Worker {
public:
    Worker(Receiver<Command> commands, Sender<WorkerEvent> events, std::shared_ptr<Dialer> dialer,
           std::shared_ptr<SettingsBacklog> backlog)
        : events_(std::move(events)),
          commands_(std::move(commands)),
          dialer_(std::move(dialer)),
          backlog_(std::move(backlog)) {}

    void run() {
        while (!ending_) {
            if (!link_) {
                if (!serve_without_link()) return;
            } else {
                if (!serve_one_pass()) return;
            }
        }
    }

private:
    void emit(WorkerEvent event) { (void)events_.send(std::move(event)); }
    void log(std::string line) { emit(ev::Log{std::move(line)}); }

    void close_with(const Error& error) { end_link(error.full_text()); }

    // Closes the link; settings still queued for it are dropped (and said so).
    // A control command held for them is settled by the end, which it asked
    // for: a Disconnect or a Shutdown is done, a Connect is opened next. The
    // end is then an orderly one, whatever closed the link first (the
    // device, a failed send): that is only logged.
    void end_link(std::optional<std::string> error) {
        link_.reset();
        pause_until_.reset();
        quiet_until_.reset();
        refresh_ = false;
        unconfirmed_.clear();
        reports_seen_ = 0;
        const auto dropped = settings_.take_all();
        for (const Command& command : dropped) backlog_->settle(command);
        if (!dropped.empty()) log(fmt::format("соединение закрыто — не отправлено настроек: {}", dropped.size()));
        if (held_) {
            Command held = std::move(*held_);
            held_.reset();
            if (auto* connect = std::get_if<cmd::Connect>(&held)) {
                pending_connect_ = std::move(*connect);
            } else {
                ending_ = std::holds_alternative<cmd::Shutdown>(held);
            }
            if (error) log(fmt::format("соединение закрылось само: {}", *error));
            error.reset();
        }
        emit(ev::Closed{std::move(error)});
    }

    // Waits for one command while there is no link; false when the worker ends.
    bool serve_without_link() {
        Command command;
        if (pending_connect_) {
            command = std::move(*pending_connect_);
            pending_connect_.reset();
        } else {
            auto received = commands_.recv();
            if (!received) return false;  // every sender is gone
            command = std::move(*received);
        }
        if (std::holds_alternative<cmd::Shutdown>(command)) return false;
        if (std::holds_alternative<cmd::Disconnect>(command)) return true;
        if (auto* connect = std::get_if<cmd::Connect>(&command)) return open(*connect);
        log("нет подключения: сначала подключитесь кликом по строке в списке устройств");
        backlog_->settle(command);
        return true;
    }

    // Opens a link; false when a Shutdown came meanwhile and the worker ends.
    bool open(const cmd::Connect& connect) {
        bool shutdown = false;
        const auto cancelled = [&] { return cancels_opening(connect, shutdown); };
        auto opened = open_link(*dialer_, connect.mac, connect.channel, connect.model, events_, cancelled,
                                commands_.wake_fd());
        if (!opened) {
            // Replaced by a new Connect: an orderly end, as when it replaces an open link.
            if (pending_connect_) {
                emit(ev::Closed{});
            } else {
                emit(ev::Closed{opened.error().full_text(), opened.error().kind() == ErrorKind::Refused});
            }
            return !shutdown;
        }
        link_.emplace(std::move(*opened));
        emit(ev::Connected{*link_->connection.model, link_->address.text(), link_->channel});
        return true;
    }

    // Takes every command queued while a link is being opened. Disconnect and
    // Shutdown cancel the opening (Shutdown then ends the worker), so does a
    // Connect with another target, which is opened next; a repeat of this
    // Connect changes nothing. Settings and Refresh cannot be served before the
    // first state: each is refused as the settings step refuses.
    bool cancels_opening(const cmd::Connect& opening, bool& shutdown) {
        commands_.clear_wake();
        while (auto received = commands_.try_recv()) {
            Command& command = *received;
            if (std::holds_alternative<cmd::Shutdown>(command)) {
                shutdown = true;
                return true;
            }
            if (std::holds_alternative<cmd::Disconnect>(command)) return true;
            if (auto* connect = std::get_if<cmd::Connect>(&command)) {
                if (*connect == opening) continue;
                pending_connect_ = std::move(*connect);
                return true;
            }
            refuse(command, protocol::Refusal::NoState);
            backlog_->settle(command);
        }
        return false;
    }

    void refuse(const Command& command, protocol::Refusal reason) {
        log(fmt::format("! команда {} недоступна для этого состояния", debug_text(command)));
        log("состояние ещё не получено — команда пропущена");
        emit(ev::Refused{command, reason});
    }

    // One pass with an open link; false when the worker ends. Settings wait
    // in the worker's queue, merged, and go out one at a time, each followed
    // by the 150 ms pause and a state request; the device is read throughout,
    // during the pause too. A control command (Connect, Disconnect, Shutdown)
    // is held until every setting given before it has gone out, and nothing
    // after it is taken meanwhile. Between sends the thread sleeps in poll()
    // on the socket and the command channel until the next state poll is due.
    bool serve_one_pass() {
        if (!held_) take_commands();

        if (pause_until_ && Clock::now() >= *pause_until_) {
            pause_until_.reset();
            if (auto sent = ask_state(); !sent) {
                close_with(sent.error());
                return true;
            }
        }
        if (!pause_until_) {
            if (auto setting = settings_.pop()) {
                apply_setting(*setting);
                backlog_->settle(*setting);
                return true;  // on to its pause, unless refused or the link closed
            }
            if (held_) return serve_held();
            if (refresh_) {
                refresh_ = false;
                if (auto sent = ask_state(); !sent) {
                    close_with(sent.error());
                    return true;
                }
            }
        }

        auto deadline = pause_until_ ? *pause_until_ : link_->last_request + kPollInterval + kPollSlack;
        if (quiet_until_) deadline = std::min(deadline, *quiet_until_);
        const auto wait = until(deadline);
        // A held command leaves the channel's wake descriptor readable: not waited on then.
        const int wake_fd = held_ ? -1 : commands_.wake_fd();
        if (events_.queued() >= kEventBacklog) {
            // Nobody takes the events: leave the device's packets in the socket.
            wait_for(wake_fd, std::min(wait, kBacklogRecheck));
        } else {
            bool emitted = false;
            if (auto step = receive_step(*link_, wait, events_, wake_fd, &emitted); !step) {
                close_with(step.error());
                return true;
            }
            if (emitted) quiet_until_.reset();
            note_reports();
        }
        if (quiet_until_ && Clock::now() >= *quiet_until_) {
            quiet_until_.reset();
            events_.wake();
        }
        if (!pause_until_ && Clock::now() - link_->last_request >= kPollInterval) {
            if (auto sent = ask_state(RequestLog::Quiet); !sent) {
                close_with(sent.error());
            } else {
                quiet_until_ = Clock::now() + kQuietRequestWait;
            }
        }
        return true;
    }

    // Takes every queued command up to the first control command, which is held.
    void take_commands() {
        commands_.clear_wake();
        while (auto received = commands_.try_recv()) {  // empty, or every sender gone: both end it
            Command& command = *received;
            if (std::holds_alternative<cmd::Refresh>(command)) {
                refresh_ = true;
            } else if (is_settings_command(command)) {
                if (auto replaced = settings_.push(std::move(command))) backlog_->settle(*replaced);
            } else {
                held_ = std::move(command);
                return;
            }
        }
    }

    // Carries out the held control command once the settings before it went out.
    bool serve_held() {
        Command command = std::move(*held_);
        held_.reset();
        if (auto* connect = std::get_if<cmd::Connect>(&command)) {
            pending_connect_ = std::move(*connect);
            end_link(std::nullopt);
            return true;
        }
        if (std::holds_alternative<cmd::Shutdown>(command)) {
            end_link(std::nullopt);
            return false;
        }
        end_link(std::nullopt);  // Disconnect
        return true;
    }

    static std::chrono::milliseconds until(Clock::time_point deadline) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return std::chrono::milliseconds(0);
        // Rounded up, so the wait does not end just before the deadline.
        return std::chrono::ceil<std::chrono::milliseconds>(left);
    }

    // Sleeps until a command arrives or `wait` has passed.
    static void wait_for(int wake_fd, std::chrono::milliseconds wait) {
        if (wake_fd < 0) {
            std::this_thread::sleep_for(wait);
            return;
        }
        pollfd p{wake_fd, POLLIN, 0};
        (void)::poll(&p, 1, static_cast<int>(wait.count()));
    }

    // Requests the state; the settings sent so far count as asked about.
    Result<void> ask_state(RequestLog log = RequestLog::Wake) {
        auto sent = request_state(*link_, events_, log);
        if (sent) {
            for (Unconfirmed& u : unconfirmed_) u.requested = true;
        }
        return sent;
    }

    // A state the device sent after a setting's own state request shows that
    // setting, or what the device made of it: the setting is no longer carried.
    // One that came sooner (the answer to an earlier poll) does not.
    void note_reports() {
        if (link_->reports == reports_seen_) return;
        reports_seen_ = link_->reports;
        std::erase_if(unconfirmed_, [](const Unconfirmed& u) { return u.requested; });
    }

    // The device's last state with the settings sent since written over it.
    protocol::DeviceState composed_state() const {
        protocol::DeviceState state = *link_->connection.state;
        for (const Unconfirmed& u : unconfirmed_) protocol::carry_setting(state, u.setting);
        return state;
    }

    // Encodes and sends one settings command, then starts its pause. It is
    // encoded on top of the settings sent before it: a noise setting re-sends
    // the whole noise block, which must keep the mode set a moment earlier.
    void apply_setting(const Command& command) {
        const protocol::DeviceState state = composed_state();
        auto frames = protocol::encode_settings(command, &state, protocol::info(state.model));
        if (!frames) {
            refuse(command, frames.error());
            return;
        }
        for (const auto& frame : *frames) {
            const auto bytes = protocol::encode_frame(frame.command, frame.body);
            if (auto sent = send_all(*link_, bytes); !sent) {
                close_with(sent.error());
                return;
            }
            log(protocol::sent_line(bytes));
        }
        // Carried as it lands in the state, in place of an older one of its kind
        // (so a device that never answers costs no more than one of each); a
        // raw frame's meaning is the device's to say.
        const Command landed = protocol::resolved_setting(command, state);
        if (const auto key = settings_key(landed)) {
            std::erase_if(unconfirmed_, [&](const Unconfirmed& u) { return settings_key(u.setting) == key; });
            unconfirmed_.push_back({landed, false});
        }
        pause_until_ = Clock::now() + kSettingsPause;
    }

    struct Unconfirmed {
        Command setting;         // as it lands in the state (NextAmbient resolved)
        bool requested = false;  // the state was asked for after it was sent
    };

    Sender<WorkerEvent> events_;
    Receiver<Command> commands_;
    std::shared_ptr<Dialer> dialer_;
    std::shared_ptr<SettingsBacklog> backlog_;
    std::optional<cmd::Connect> pending_connect_;
    SettingsQueue settings_;
    std::optional<Command> held_;                    // a control command waiting for the settings before it
    std::optional<Clock::time_point> pause_until_;   // the pause after the last setting sent
    std::optional<Clock::time_point> quiet_until_;   // the idle poll's request line, not yet woken for
    bool refresh_ = false;
    std::vector<Unconfirmed> unconfirmed_;  // sent, not yet shown by a state the device sent after them
    std::uint64_t reports_seen_ = 0;        // the link's reports when unconfirmed_ was last looked at
    bool ending_ = false;  // a held Shutdown was settled by the link's end
    std::optional<RfcommLink> link_;
};

}  // namespace

WorkerHandle start_worker(std::shared_ptr<Dialer> dialer, std::shared_ptr<SettingsBacklog> backlog) {
    if (!backlog) backlog = std::make_shared<SettingsBacklog>();
    auto [command_tx, command_rx] = make_channel<Command>();
    auto [event_tx, event_rx] = make_channel<WorkerEvent>();
    std::thread thread;
    try {
        thread = std::thread([commands = std::move(command_rx), events = std::move(event_tx),
                               dialer = std::move(dialer), backlog]() mutable {
            ::pthread_setname_np(::pthread_self(), "hushlink-io");
            Worker(std::move(commands), std::move(events), std::move(dialer), std::move(backlog)).run();
        });
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "не удалось запустить поток ввода-вывода: %s\n", e.what());
        std::abort();
    }
    return WorkerHandle{std::move(command_tx), std::move(event_rx), WorkerThread(std::move(thread)), std::move(backlog)};
}

}  // namespace hushlink::transport
