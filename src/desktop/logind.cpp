// logind on the shared system-bus connection: a "delay" sleep inhibitor held
// while the machine is awake, and PrepareForSleep heard, so the program can
// let the earbuds' link go cleanly before the machine sleeps.

#include <fmt/format.h>

#include <utility>

#include "bus/bus.hpp"
#include "desktop/system_bus_parts.hpp"

namespace hushlink::desktop::detail {
namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";

}  // namespace

SleepSide::SleepSide(sdbus::IConnection& connection, Sender<SystemEvent> events, std::string who)
    : connection_(connection), events_(std::move(events)), who_(std::move(who)) {}

void SleepSide::log(std::string line) { events_.send(system_ev::Log{std::move(line)}); }

void SleepSide::start() {
    prepare_ = connection_.addMatch(
        fmt::format("type='signal',sender='{}',path='{}',interface='{}',member='PrepareForSleep'", kLogindName,
                    kLogindPath, kManagerInterface),
        [this](sdbus::Message& message) {
            try {
                bool starting = false;
                message >> starting;
                // Awake again: the next sleep is delayed as this one was.
                if (!starting) take();
                events_.send(system_ev::Sleep{starting});
            } catch (...) {
            }
        });
    // logind restarting forgets the delays it gave.
    owner_ = bus::watch_name_owner(connection_, kLogindName, [this](const std::string& owner) {
        lock_ = sdbus::UnixFd();
        if (!owner.empty()) take();
    });
    logind_ = sdbus::createProxy(connection_, kLogindName, kLogindPath);
    take();
}

void SleepSide::take() {
    if (asking_ || lock_.get() >= 0 || !logind_) return;
    asking_ = true;
    logind_->callMethodAsync("Inhibit")
        .onInterface(kManagerInterface)
        .withArguments(std::string("sleep"), who_, std::string("закрыть соединение с наушниками перед сном"),
                       std::string("delay"))
        .withTimeout(bus::kCallTimeout)
        .uponReplyInvoke([this](const sdbus::Error* error, sdbus::UnixFd lock) {
            asking_ = false;
            if (error != nullptr) {
                if (!std::exchange(told_failure_, true)) {
                    log(fmt::format("Сон компьютера не отслеживается: {}",
                                    Error("logind не дал задержку сна").caused_by(bus::error_of(*error)).full_text()));
                }
                return;
            }
            lock_ = std::move(lock);
        });
}

void SleepSide::allow_sleep() { lock_ = sdbus::UnixFd(); }

void SleepSide::shutdown() {
    lock_ = sdbus::UnixFd();
    owner_.reset();
    prepare_.reset();
    logind_.reset();
}

}  // namespace hushlink::desktop::detail
