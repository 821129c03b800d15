#include "transport/worker.hpp"

#include <poll.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>

#include "protocol/settings.hpp"
#include "transport/link.hpp"

namespace hushlink::transport {

namespace {

inline constexpr std::chrono::milliseconds kReceiveWait{150};
inline constexpr std::chrono::milliseconds kSettingsPause{150};
inline constexpr std::chrono::seconds kPollInterval{2};
// Events the caller has not taken yet beyond which the worker stops reading the
// socket (and asking for the state) until the caller catches up. A device that
// floods state packets, or a terminal whose output nobody reads, then costs a
// bounded queue instead of memory without end; the device's further packets
// wait in the socket. Commands are still taken meanwhile.
inline constexpr std::size_t kEventBacklog = 256;

// The loop of the thread "soundcore-io". Members are destroyed in reverse
// order: the link (and its socket) goes first, the event sender last, so a
// caller that sees the event channel close knows the socket is closed.
class Worker {
public:
    Worker(Receiver<Command> commands, Sender<WorkerEvent> events, std::shared_ptr<Dialer> dialer)
        : events_(std::move(events)), commands_(std::move(commands)), dialer_(std::move(dialer)) {}

    void run() {
        while (true) {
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

    void close_with(const Error& error) {
        link_.reset();
        emit(ev::Closed{error.full_text()});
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
                emit(ev::Closed{opened.error().full_text()});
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
        }
        return false;
    }

    void refuse(const Command& command, protocol::Refusal reason) {
        log(fmt::format("! команда {} недоступна для этого состояния", debug_text(command)));
        log("состояние ещё не получено — команда пропущена");
        emit(ev::Refused{command, reason});
    }

    // One pass with an open link; false when the worker ends.
    bool serve_one_pass() {
        bool refresh = false;
        commands_.clear_wake();
        while (true) {
            auto received = commands_.try_recv();
            if (!received) break;  // empty, or every sender gone: both count as empty here
            Command& command = *received;
            if (auto* connect = std::get_if<cmd::Connect>(&command)) {
                pending_connect_ = std::move(*connect);
                link_.reset();
                emit(ev::Closed{});
                return true;
            }
            if (std::holds_alternative<cmd::Disconnect>(command)) {
                link_.reset();
                emit(ev::Closed{});
                return true;
            }
            if (std::holds_alternative<cmd::Shutdown>(command)) {
                emit(ev::Closed{});
                link_.reset();
                return false;
            }
            if (std::holds_alternative<cmd::Refresh>(command)) {
                refresh = true;
                continue;
            }
            if (!apply_setting(command)) return true;  // the link closed
        }

        if (refresh) {
            if (auto sent = request_state(*link_, events_); !sent) {
                close_with(sent.error());
                return true;
            }
        }
        if (events_.queued() >= kEventBacklog) {
            wait_for_command(kReceiveWait);
            return true;
        }
        if (auto step = receive_step(*link_, kReceiveWait, events_, commands_.wake_fd()); !step) {
            close_with(step.error());
            return true;
        }
        if (Clock::now() - link_->last_request >= kPollInterval) {
            if (auto sent = request_state(*link_, events_); !sent) close_with(sent.error());
        }
        return true;
    }

    // Sleeps until a command arrives or `wait` has passed.
    void wait_for_command(std::chrono::milliseconds wait) {
        const int fd = commands_.wake_fd();
        if (fd < 0) {
            std::this_thread::sleep_for(wait);
            return;
        }
        pollfd p{fd, POLLIN, 0};
        (void)::poll(&p, 1, static_cast<int>(wait.count()));
    }

    // Encodes and sends one settings command; false when the link closed.
    bool apply_setting(const Command& command) {
        const protocol::DeviceState& state = *link_->connection.state;
        auto frames = protocol::encode_settings(command, &state, protocol::info(state.model));
        if (!frames) {
            refuse(command, frames.error());
            return true;
        }
        for (const auto& frame : *frames) {
            const auto bytes = protocol::encode_frame(frame.command, frame.body);
            if (auto sent = send_all(*link_, bytes); !sent) {
                close_with(sent.error());
                return false;
            }
            log(protocol::sent_line(bytes));
        }
        std::this_thread::sleep_for(kSettingsPause);
        if (auto sent = request_state(*link_, events_); !sent) {
            close_with(sent.error());
            return false;
        }
        return true;
    }

    Sender<WorkerEvent> events_;
    Receiver<Command> commands_;
    std::shared_ptr<Dialer> dialer_;
    std::optional<cmd::Connect> pending_connect_;
    std::optional<RfcommLink> link_;
};

}  // namespace

WorkerHandle start_worker(std::shared_ptr<Dialer> dialer) {
    auto [command_tx, command_rx] = make_channel<Command>();
    auto [event_tx, event_rx] = make_channel<WorkerEvent>();
    try {
        std::thread thread([commands = std::move(command_rx), events = std::move(event_tx),
                            dialer = std::move(dialer)]() mutable {
            ::pthread_setname_np(::pthread_self(), "soundcore-io");
            Worker(std::move(commands), std::move(events), std::move(dialer)).run();
        });
        thread.detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "не удалось запустить поток ввода-вывода: %s\n", e.what());
        std::abort();
    }
    return WorkerHandle{std::move(command_tx), std::move(event_rx)};
}

}  // namespace hushlink::transport
