// The notifier's thread: takes notifications from its channel in order and
// makes one synchronous Notify call for each, on a connection of its own
// that no loop serves (the replies are all it reads).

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
            while (auto notification = queue.recv()) {
                if (stopping_) break;
                send(*notification);
            }
            proxy_.reset();
            connection_.reset();
        });
    }

    void show(Notification notification) override { inbox_.send(std::move(notification)); }

private:
    // On the thread, from here on.

    void send(const Notification& n) {
        try {
            if (!connection_) {
                connection_ = bus::connect_session_bus(options_.bus_address);
                proxy_ = sdbus::createProxy(*connection_, kService, kPath);
            }
        } catch (const sdbus::Error&) {
            failed(std::string(kNoNotificationService));
            return;
        }
        const auto previous = ids_.find(n.device);
        const std::uint32_t replaces = previous == ids_.end() ? 0 : previous->second;
        const std::map<std::string, sdbus::Variant> hints{
            {"urgency", sdbus::Variant(n.critical ? kUrgencyCritical : kUrgencyNormal)},
            {"desktop-entry", sdbus::Variant(options_.desktop_entry)},
        };
        // Asynchronous, so that the program's end can give the call up.
        std::optional<sdbus::Error> error;
        bool answered = false;
        try {
            auto pending = proxy_->callMethodAsync("Notify")
                               .onInterface(kInterface)
                               .withTimeout(bus::kCallTimeout)
                               .withArguments(options_.app_name, replaces, options_.app_icon, n.summary, n.body,
                                              std::vector<std::string>{}, hints, kServerDecidesExpiry)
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
            int timeout = -1;
            if (poll_data.timeout_usec != UINT64_MAX) {
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                const std::uint64_t now_usec = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
                                               static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
                timeout = poll_data.timeout_usec <= now_usec
                              ? 0
                              : static_cast<int>((poll_data.timeout_usec - now_usec + 999) / 1000);
            }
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
