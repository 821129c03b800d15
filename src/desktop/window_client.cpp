#include "desktop/window_client.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bus/bus.hpp"
#include "desktop/application.hpp"
#include "desktop/device1_proxy.hpp"

namespace hushlink::desktop {
namespace {

using Clock = std::chrono::steady_clock;
using Properties = std::map<std::string, sdbus::Variant>;

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
// Calls on a window that answers: Apply and reading the properties.
constexpr std::chrono::seconds kWindowCallTimeout{2};
// The names of the errors the window's device interface replies with.
constexpr std::string_view kOwnErrorPrefix = "io.github.hushlink.Error.";

template <class T>
void take(const Properties& properties, const char* name, T& field) {
    if (auto it = properties.find(name); it != properties.end() && it->second.containsValueOfType<T>()) {
        field = it->second.get<T>();
    }
}

// The window's object through the proxies generated from the interface file,
// and org.freedesktop.DBus.Properties for reading all properties at once and
// following their changes.
class WindowProxy final
    : public sdbus::ProxyInterfaces<::io::github::hushlink::Device1_proxy, sdbus::Properties_proxy> {
public:
    WindowProxy(sdbus::IConnection& connection, const std::string& app_id, std::function<void(const Properties&)> changed)
        : ProxyInterfaces(connection, app_id, object_path(app_id)), changed_(std::move(changed)) {
        registerProxy();
    }
    WindowProxy(const WindowProxy&) = delete;
    WindowProxy& operator=(const WindowProxy&) = delete;
    ~WindowProxy() { unregisterProxy(); }

private:
    void onPropertiesChanged(const std::string& interface, const Properties& changed,
                             const std::vector<std::string>&) override {
        if (interface == kDeviceInterface) changed_(changed);
    }

    std::function<void(const Properties&)> changed_;
};

// What ended serving the connection.
enum class Served {
    Done,        // what was waited for happened
    TimedOut,
    ReaderGone,  // nobody reads the output watched alongside any more
};

// Serves the connection until `done` holds, for at most `wait` (none: with no
// time limit). With `output` (a descriptor this program writes to; -1: none)
// it also ends when that output's reader goes away: the kernel tells it on
// the descriptor itself (a pipe without a reader, a terminal hung up), so it
// is seen at once, with no write and no timer.
Result<Served> serve_until(sdbus::IConnection& connection, std::optional<std::chrono::milliseconds> wait,
                           const std::function<bool()>& done, int output = -1) {
    const auto deadline = wait ? std::optional(Clock::now() + *wait) : std::nullopt;
    try {
        for (;;) {
            while (connection.processPendingRequest()) {
            }
            if (done()) return Served::Done;
            int timeout = -1;
            if (deadline) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
                if (left.count() <= 0) return Served::TimedOut;
                timeout = static_cast<int>(left.count());
            }
            const auto poll_data = connection.getEventLoopPollData();
            if (const int bus_timeout = poll_data.getPollTimeout(); bus_timeout >= 0) {
                timeout = timeout < 0 ? bus_timeout : std::min(timeout, bus_timeout);
            }
            // Only the hang-up of the output is asked for (no events): those
            // are always reported. poll passes over a descriptor of -1.
            std::array<pollfd, 2> fds{{{poll_data.fd, poll_data.events, 0}, {output, 0, 0}}};
            ::poll(fds.data(), fds.size(), timeout);
            if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return Served::ReaderGone;
            // A bus that has gone answers no more: the connection is over.
            if (fds[0].revents & (POLLHUP | POLLERR)) {
                while (connection.processPendingRequest()) {
                }
                if (done()) return Served::Done;
                return std::unexpected(Error("сессионная шина D-Bus закрылась"));
            }
        }
    } catch (const std::exception& e) {
        return std::unexpected(Error("связь с окном hushlink прервалась").caused_by(bus::error_of(e)));
    }
}

// Whether a program owns `app_id` on the bus now (asked within the look-up's
// time-out; throws as sdbus-c++ does).
bool name_has_owner(sdbus::IConnection& connection, const std::string& app_id) {
    connection.setMethodCallTimeout(kWindowLookupTimeout);
    bool owned = false;
    sdbus::createProxy(connection, kBusName, kBusPath)
        ->callMethod("NameHasOwner")
        .onInterface(kBusName)
        .withTimeout(kWindowLookupTimeout)
        .withArguments(app_id)
        .storeResultsTo(owned);
    return owned;
}

// Follows the owner of the window's name from a connection of its own.
class BusWindowWaiter final : public cli::WindowWaiter {
public:
    BusWindowWaiter(std::unique_ptr<sdbus::IConnection> connection, const std::string& app_id)
        : connection_(std::move(connection)) {
        // Watching first, then asking: a window that comes in between is not missed.
        owner_slot_ = bus::watch_name_owner(*connection_, app_id,
                                            [this](const std::string& owner) { owned_ = !owner.empty(); });
        owned_ = name_has_owner(*connection_, app_id);
    }

    Result<bool> wait_owner(int output) override {
        auto served = serve_until(*connection_, std::nullopt, [this] { return owned_; }, output);
        if (!served) return std::unexpected(served.error());
        return *served == Served::Done;
    }

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    sdbus::Slot owner_slot_;
    bool owned_ = false;
};

class BusWindowLink final : public cli::WindowLink {
public:
    BusWindowLink(std::unique_ptr<sdbus::IConnection> connection, const std::string& app_id)
        : connection_(std::move(connection)) {
        window_ = std::make_unique<WindowProxy>(*connection_, app_id, [this](const Properties& changed) { merge(changed); });
        owner_slot_ = bus::watch_name_owner(*connection_, app_id, [this](const std::string& owner) {
            if (owner.empty()) gone_ = true;
        });
        // From here on the calls go to a window that answers: reading the
        // properties and Apply.
        connection_->setMethodCallTimeout(kWindowCallTimeout);
        merge(window_->GetAll(std::string(kDeviceInterface)));
        changed_ = false;
    }

    const cli::WindowView& view() const override { return view_; }

    Result<std::optional<std::string>> apply(std::string_view name, std::string_view value) override {
        return call([&] { window_->Apply({{std::string(name), std::string(value)}}); });
    }

    Result<std::optional<std::string>> save_curve(std::string_view name) override {
        return call([&] { window_->SaveCurve(std::string(name)); });
    }

    Result<std::optional<std::string>> delete_curve(std::string_view name) override {
        return call([&] { window_->DeleteCurve(std::string(name)); });
    }

    Result<bool> wait_change(std::chrono::milliseconds wait) override { return wait_for_change(wait, -1); }

    Result<bool> follow(int output) override { return wait_for_change(std::nullopt, output); }

private:
    Result<bool> wait_for_change(std::optional<std::chrono::milliseconds> wait, int output) {
        auto served = serve_until(*connection_, wait, [this] { return gone_ || changed_; }, output);
        if (!served) return std::unexpected(served.error());
        switch (*served) {
            case Served::ReaderGone:
            case Served::TimedOut: return false;
            case Served::Done: break;
        }
        if (gone_) return std::unexpected(Error("окно hushlink закрылось"));
        changed_ = false;
        return true;
    }

    // One call of the window's methods: nothing when it took the request, the
    // text of a refusal, or an error.
    Result<std::optional<std::string>> call(const std::function<void()>& method) {
        try {
            method();
            return std::nullopt;
        } catch (const sdbus::Error& e) {
            if (e.getName() == kRefusedError) return e.getMessage();
            // The window's own errors carry its Russian texts; any other is the bus's.
            if (e.getName().starts_with(kOwnErrorPrefix)) {
                return std::unexpected(Error(e.getMessage().empty() ? e.getName() : e.getMessage()));
            }
            return std::unexpected(Error("связь с окном hushlink прервалась").caused_by(bus::error_of(e)));
        }
    }

    void merge(const Properties& changed) {
        cli::WindowView next = view_;
        take(changed, "Connected", next.connected);
        take(changed, "Address", next.address);
        take(changed, "State", next.state);
        take(changed, "Reports", next.reports);
        take(changed, "Error", next.error);
        using CurveEntries = std::vector<sdbus::Struct<std::string, std::string, std::vector<double>>>;
        if (auto it = changed.find("Curves"); it != changed.end() && it->second.containsValueOfType<CurveEntries>()) {
            next.curves.clear();
            for (const auto& entry : it->second.get<CurveEntries>()) {
                const auto kind = config::curve_kind_of_word(entry.get<1>());
                if (!kind) continue;  // a kind of a newer program
                config::SavedCurve curve{entry.get<0>(), *kind, {}};
                for (double db : entry.get<2>()) {
                    const double tenths = std::isfinite(db) ? std::clamp(db * 10.0, -32768.0, 32767.0) : 0.0;
                    curve.values.push_back(static_cast<std::int16_t>(std::lround(tenths)));
                }
                next.curves.push_back(std::move(curve));
            }
        }
        if (next != view_) changed_ = true;
        view_ = std::move(next);
    }

    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<WindowProxy> window_;
    sdbus::Slot owner_slot_;
    cli::WindowView view_;
    bool changed_ = false;
    bool gone_ = false;
};

}  // namespace

std::unique_ptr<cli::WindowLink> find_window(const std::string& app_id, const std::optional<std::string>& bus_address) {
    try {
        auto connection = bus::connect_session_bus(bus_address);
        if (!name_has_owner(*connection, app_id)) return nullptr;
        return std::make_unique<BusWindowLink>(std::move(connection), app_id);
    } catch (const std::exception&) {
        // No bus, no window, or a window without the device interface: a link of our own.
        return nullptr;
    }
}

std::unique_ptr<cli::WindowWaiter> watch_for_window(const std::string& app_id,
                                                    const std::optional<std::string>& bus_address) {
    try {
        return std::make_unique<BusWindowWaiter>(bus::connect_session_bus(bus_address), app_id);
    } catch (const std::exception&) {
        return nullptr;  // no session bus
    }
}

}  // namespace hushlink::desktop
