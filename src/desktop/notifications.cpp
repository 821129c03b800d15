// The notifier's thread: takes notifications from its channel in order and
// makes one Notify call for each, waiting for its reply, on a connection of
// its own that it serves itself between notifications too, for the clicks
// (ActionInvoked) on what it has shown.

#include "desktop/notifications.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <cerrno>
#include <map>
#include <optional>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bus/bus.hpp"
#include "common/fd.hpp"

namespace hushlink::desktop {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr std::int32_t kServerDecidesExpiry = -1;
constexpr std::uint8_t kUrgencyNormal = 1;
constexpr std::uint8_t kUrgencyCritical = 2;
constexpr std::string_view kDefaultAction = "default";

bool service_missing(const sdbus::Error& error) {
    return error.getName() == "org.freedesktop.DBus.Error.ServiceUnknown" ||
           error.getName() == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

class BusNotifier final : public Notifier {
public:
    BusNotifier(Sender<std::string> log, NotifierOptions options)
        : log_(std::move(log)), options_(std::move(options)) {}
    BusNotifier(const BusNotifier&) = delete;
    BusNotifier& operator=(const BusNotifier&) = delete;
    ~BusNotifier() override {
        // What is queued is dropped and a call in progress given up: the
        // program never waits on a service that does not answer.
        stopping_ = true;
        if (stop_) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
        }
        inbox_ = Sender<Notification>();
        if (thread_.joinable()) thread_.join();
    }

    // Throws std::system_error when no thread can be made.
    void start() {
        stop_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        auto [sender, receiver] = make_channel<Notification>();
        inbox_ = std::move(sender);
        thread_ = std::thread([this, queue = std::move(receiver)]() mutable {
            ::pthread_setname_np(::pthread_self(), "hushlink-notify");
            run(queue);
            proxy_.reset();
            connection_.reset();
        });
    }

    void show(Notification notification) override { inbox_.send(std::move(notification)); }

private:
    // On the thread, from here on.

    // Until the notifier stops or the program's end of the queue goes: the
    // queue's notifications in order and, once connected, the bus's
    // signals in between.
    void run(Receiver<Notification>& queue) {
        const int queued = queue.wake_fd();
        while (!stopping_) {
            if (queued >= 0) queue.clear_wake();
            while (true) {
                auto notification = queue.try_recv();
                if (!notification) {
                    if (notification.error() == RecvError::Disconnected) return;
                    break;
                }
                if (stopping_) return;
                send(*notification);
            }
            if (queued < 0) {
                // No descriptor to sleep on: wait for the next notification alone.
                auto notification = queue.recv();
                if (!notification || stopping_) return;
                send(*notification);
                continue;
            }
            if (!wait_for(queued)) return;
            serve();
        }
    }

    // Sleeps until the queue, the bus or the stop has something; false when
    // the notifier is stopping.
    bool wait_for(int queued) {
        pollfd fds[3] = {{stop_.get(), POLLIN, 0}, {queued, POLLIN, 0}, {-1, 0, 0}};
        nfds_t count = 2;
        int timeout = -1;
        if (connection_) {
            const auto poll_data = connection_->getEventLoopPollData();
            fds[2] = pollfd{poll_data.fd, poll_data.events, 0};
            count = 3;
            timeout = poll_timeout(poll_data.timeout_usec);
        }
        if (::poll(fds, count, timeout) < 0 && errno != EINTR) return false;
        if (count == 3 && (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            // The bus went away: made again at the next notification.
            proxy_.reset();
            connection_.reset();
        }
        return !stopping_;
    }

    // Whatever the connection has read: replies, signals.
    void serve() {
        if (!connection_) return;
        try {
            while (connection_->processPendingRequest()) {
            }
        } catch (const sdbus::Error&) {
            // A broken connection: made again at the next notification.
            proxy_.reset();
            connection_.reset();
        }
    }

    // The bus's next time-out (an absolute CLOCK_MONOTONIC time in µs) as a poll() time-out.
    static int poll_timeout(std::uint64_t timeout_usec) {
        if (timeout_usec == UINT64_MAX) return -1;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t now_usec =
            static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
        return timeout_usec <= now_usec ? 0 : static_cast<int>((timeout_usec - now_usec + 999) / 1000);
    }

    bool connect() {
        if (connection_) return true;
        try {
            connection_ = bus::connect_session_bus(options_.bus_address);
            proxy_ = sdbus::createProxy(*connection_, kService, kPath);
            if (options_.clicked.valid()) {
                proxy_->uponSignal("ActionInvoked")
                    .onInterface(kInterface)
                    .call([this](std::uint32_t id, const std::string& action) { action_invoked(id, action); });
            }
            proxy_->finishRegistration();
        } catch (const sdbus::Error&) {
            proxy_.reset();
            connection_.reset();
            return false;
        }
        return true;
    }

    // Every client hears the service's signals: only a click on one of the
    // notifications shown here counts.
    void action_invoked(std::uint32_t id, const std::string& action) {
        if (action != kDefaultAction) return;
        for (const auto& [device, shown] : ids_) {
            if (shown == id) {
                options_.clicked.send(NotificationClicked{device});
                return;
            }
        }
    }

    void send(const Notification& n) {
        if (!connect()) {
            failed(std::string(kNoNotificationService));
            return;
        }
        const auto previous = ids_.find(n.device);
        const std::uint32_t replaces = previous == ids_.end() ? 0 : previous->second;
        const std::map<std::string, sdbus::Variant> hints{
            {"urgency", sdbus::Variant(n.critical ? kUrgencyCritical : kUrgencyNormal)},
            {"desktop-entry", sdbus::Variant(options_.desktop_entry)},
        };
        // A click on the notification itself brings the window forward.
        std::vector<std::string> actions;
        if (options_.clicked.valid()) actions = {std::string(kDefaultAction), std::string(kShowWindowAction)};
        // Asynchronous, so that the program's end can give the call up.
        std::optional<sdbus::Error> error;
        bool answered = false;
        try {
            auto pending = proxy_->callMethodAsync("Notify")
                               .onInterface(kInterface)
                               .withTimeout(bus::kCallTimeout)
                               .withArguments(options_.app_name, replaces, options_.app_icon, n.summary, n.body,
                                              actions, hints, kServerDecidesExpiry)
                               .uponReplyInvoke([&](const sdbus::Error* failure, std::uint32_t id) {
                                   answered = true;
                                   if (failure != nullptr) {
                                       error = *failure;
                                   } else {
                                       ids_[n.device] = id;
                                   }
                               });
            if (!await(answered)) {
                pending.cancel();
                return;
            }
        } catch (const sdbus::Error& e) {
            error = e;
        }
        if (!error) {
            failing_ = false;
        } else if (service_missing(*error)) {
            failed(std::string(kNoNotificationService));
        } else {
            // A time-out, or a connection that broke: start afresh next time.
            proxy_.reset();
            connection_.reset();
            failed(fmt::format("Уведомление не показано: {}", bus::error_of(*error).full_text()));
        }
    }

    // Serves the connection until the reply (or the bus's time-out) has
    // come; false when the notifier is stopping first.
    bool await(const bool& answered) {
        while (!answered) {
            const auto poll_data = connection_->getEventLoopPollData();
            const int timeout = poll_timeout(poll_data.timeout_usec);
            pollfd fds[2] = {{poll_data.fd, poll_data.events, 0}, {stop_.get(), POLLIN, 0}};
            if (::poll(fds, stop_ ? 2 : 1, timeout) < 0 && errno != EINTR) return false;
            if (stopping_) return false;
            while (connection_->processPendingRequest()) {
            }
        }
        return true;
    }

    // One line per run of failures.
    void failed(std::string line) {
        if (std::exchange(failing_, true)) return;
        log_.send(std::move(line));
    }

    Sender<std::string> log_;
    NotifierOptions options_;
    Sender<Notification> inbox_;  // the window's side
    UniqueFd stop_;                // readable once the notifier is stopping
    std::atomic<bool> stopping_ = false;
    std::thread thread_;

    // The thread's own.
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> proxy_;
    std::map<std::string, std::uint32_t> ids_;  // device -> the id of its notification
    bool failing_ = false;
};

}  // namespace

Result<std::unique_ptr<Notifier>> start_notifier(Sender<std::string> log, NotifierOptions options) {
    auto notifier = std::make_unique<BusNotifier>(std::move(log), std::move(options));
    try {
        notifier->start();
    } catch (const std::system_error& e) {
        return std::unexpected(Error("не удалось запустить поток уведомлений").caused_by(Error(e.what())));
    }
    return notifier;
}

}  // namespace hushlink::desktop
