// The system-bus connection served by the main loop: sdbus-c++ hands over its
// descriptor, events and time-out (getEventLoopPollData) and processes what
// has come when asked (processPendingRequest); no thread of its own.

#include "desktop/system_bus.hpp"

#include <poll.h>

#include <exception>
#include <limits>
#include <utility>

#include "bus/bus.hpp"
#include "desktop/system_bus_parts.hpp"

namespace hushlink::desktop {
namespace {

using Clock = std::chrono::steady_clock;

// A message still to be written is given this long before the loop looks
// again (the socket was full: rare on a local bus).
constexpr std::chrono::milliseconds kWriteRetry{10};

// Nothing to hear: the reason was sent at start, or the bus has gone.
class NoSystemBus final : public SystemBus {
public:
    int fd() const override { return -1; }
    std::optional<Clock::time_point> due() const override { return std::nullopt; }
    void process() override {}
    void publish_battery(std::optional<BatteryLevel>) override {}
    void allow_sleep() override {}
    void shutdown() override {}
};

class MainLoopSystemBus final : public SystemBus {
public:
    MainLoopSystemBus(Sender<SystemEvent> events, std::unique_ptr<sdbus::IConnection> connection,
                      const SystemBusOptions& options)
        : events_(events),
          connection_(std::move(connection)),
          bluez_(*connection_, events, options.battery_root, options.program),
          sleep_(*connection_, events, options.program) {}
    MainLoopSystemBus(const MainLoopSystemBus&) = delete;
    MainLoopSystemBus& operator=(const MainLoopSystemBus&) = delete;
    ~MainLoopSystemBus() override { shutdown(); }

    // Throws sdbus::Error.
    void start() {
        bluez_.start();
        sleep_.start();
    }

    int fd() const override {
        if (!open()) return -1;
        try {
            return connection_->getEventLoopPollData().fd;
        } catch (const std::exception&) {
            return -1;
        }
    }

    std::optional<Clock::time_point> due() const override {
        if (!open()) return std::nullopt;
        sdbus::IConnection::PollData poll;
        try {
            poll = connection_->getEventLoopPollData();
        } catch (const std::exception&) {
            return std::nullopt;
        }
        std::optional<Clock::time_point> at;
        if (poll.timeout_usec != std::numeric_limits<std::uint64_t>::max()) {
            // CLOCK_MONOTONIC, as the steady clock is.
            at = Clock::time_point(std::chrono::microseconds(poll.timeout_usec));
        }
        if ((poll.events & POLLOUT) != 0) {
            const auto soon = Clock::now() + kWriteRetry;
            if (!at || soon < *at) at = soon;
        }
        return at;
    }

    void process() override {
        if (!open()) return;
        try {
            while (connection_->processPendingRequest()) {
            }
        } catch (const std::exception& e) {
            lost_ = true;
            events_.send(bluez_ev::Unavailable{
                BluezAbsence::NoSystemBus, Error("системная шина D-Bus закрыла соединение").caused_by(bus::error_of(e))});
        }
    }

    void publish_battery(std::optional<BatteryLevel> level) override {
        if (open()) bluez_.publish(std::move(level));
    }

    void allow_sleep() override { sleep_.allow_sleep(); }

    void shutdown() override {
        if (stopped_) return;
        stopped_ = true;
        bluez_.shutdown();
        sleep_.shutdown();
        // Written out before the connection closes: the unregistration.
        if (!lost_) {
            try {
                while (connection_->processPendingRequest()) {
                }
            } catch (const std::exception&) {
            }
        }
    }

private:
    bool open() const { return !lost_ && !stopped_; }

    Sender<SystemEvent> events_;
    std::unique_ptr<sdbus::IConnection> connection_;
    detail::BluezSide bluez_;
    detail::SleepSide sleep_;
    bool lost_ = false;
    bool stopped_ = false;
};

std::unique_ptr<sdbus::IConnection> connect(const std::optional<std::string>& address) {
    // A private bus in the tests is a "session" bus to the library; the program
    // treats it as the system bus.
    auto connection =
        address ? sdbus::createSessionBusConnectionWithAddress(*address) : sdbus::createSystemBusConnection();
    connection->setMethodCallTimeout(bus::kCallTimeout);
    return connection;
}

}  // namespace

std::unique_ptr<SystemBus> connect_system_bus(Sender<SystemEvent> events, SystemBusOptions options) {
    std::unique_ptr<sdbus::IConnection> connection;
    try {
        connection = connect(options.bus_address);
    } catch (const std::exception& e) {
        events.send(bluez_ev::Unavailable{BluezAbsence::NoSystemBus,
                                          Error("нет подключения к системной шине D-Bus").caused_by(bus::error_of(e))});
        return std::make_unique<NoSystemBus>();
    }
    auto bus = std::make_unique<MainLoopSystemBus>(events, std::move(connection), options);
    try {
        bus->start();
    } catch (const std::exception& e) {
        bus.reset();
        events.send(bluez_ev::Unavailable{BluezAbsence::NoSystemBus,
                                          Error("не удалось следить за BlueZ на системной шине D-Bus")
                                              .caused_by(bus::error_of(e))});
        return std::make_unique<NoSystemBus>();
    }
    return bus;
}

}  // namespace hushlink::desktop
