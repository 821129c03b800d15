// The notifier's thread: takes notifications from its channel in order and
// makes one synchronous Notify call for each, on a connection of its own
// that no loop serves (the replies are all it reads).

#include "desktop/notifications.hpp"

#include <pthread.h>

#include <cstdint>
#include <exception>
#include <map>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bus/bus.hpp"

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
        // Without a sender the thread's receive ends once the queue is empty.
        inbox_ = Sender<Notification>();
        if (thread_.joinable()) thread_.join();
    }

    // Throws std::system_error when no thread can be made.
    void start() {
        auto [sender, receiver] = make_channel<Notification>();
        inbox_ = std::move(sender);
        thread_ = std::thread([this, queue = std::move(receiver)]() mutable {
            ::pthread_setname_np(::pthread_self(), "soundcore-notif");
            while (auto notification = queue.recv()) send(*notification);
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
        try {
            std::uint32_t id = 0;
            proxy_->callMethod("Notify")
                .onInterface(kInterface)
                .withTimeout(bus::kCallTimeout)
                .withArguments(options_.app_name, replaces, options_.app_icon, n.summary, n.body,
                               std::vector<std::string>{}, hints, kServerDecidesExpiry)
                .storeResultsTo(id);
            ids_[n.device] = id;
            failing_ = false;
        } catch (const sdbus::Error& e) {
            if (service_missing(e)) {
                failed(std::string(kNoNotificationService));
            } else {
                // A time-out, or a connection that broke: start afresh next time.
                proxy_.reset();
                connection_.reset();
                failed(fmt::format("Уведомление не показано: {}", bus::error_of(e).full_text()));
            }
        }
    }

    // One line per run of failures.
    void failed(std::string line) {
        if (std::exchange(failing_, true)) return;
        log_.send(std::move(line));
    }

    Sender<std::string> log_;
    NotifierOptions options_;
    Sender<Notification> inbox_;  // the window's side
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
