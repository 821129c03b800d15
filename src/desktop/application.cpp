// org.freedesktop.Application and io.github.hushlink.Device1 on sdbus-c++,
// with its own connection served by the thread "hushlink-app". The bus side
// of both interfaces is the adaptors and proxies generated from their
// interface files (data/dbus); the adaptors hand every call to the service's
// handlers below. The handlers only read the device snapshot (under
// `mutex_`) or put an AppRequest into the window's channel; the window takes
// it in its next frame. The window's thread replaces the snapshot under the
// same lock and emits PropertiesChanged (sdbus-c++ serialises sends against
// the loop).

#include "desktop/application.hpp"

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bus/bus.hpp"
#include "desktop/application_adaptor.hpp"
#include "desktop/application_proxy.hpp"
#include "desktop/device1_adaptor.hpp"
#include "common/text.hpp"
#include "desktop/device_rules.hpp"
#include "transport/settings_queue.hpp"

namespace hushlink::desktop {
namespace {

constexpr std::string_view kConnectAction = "connect";

[[noreturn]] void throw_refusal(const BusRefusal& refusal) { throw sdbus::Error(refusal.name, refusal.message); }

using PlatformData = std::map<std::string, sdbus::Variant>;

class BusAppService final : public AppService {
public:
    BusAppService(Sender<AppRequest> requests, std::string app_id, std::unique_ptr<sdbus::IConnection> connection,
                  SettingsParser parse_settings)
        : requests_(std::move(requests)),
          app_id_(std::move(app_id)),
          connection_(std::move(connection)),
          parse_settings_(std::move(parse_settings)) {
        if (parse_settings_) backlog_ = std::make_shared<transport::SettingsBacklog>();
    }
    BusAppService(const BusAppService&) = delete;
    BusAppService& operator=(const BusAppService&) = delete;
    ~BusAppService() override { shutdown(); }

    sdbus::IConnection& connection() { return *connection_; }

    // Exported before the name is asked for, so a caller that sees the name
    // finds the object. Throws sdbus::Error, or what an exporter throws.
    void export_object(const std::vector<InterfaceExporter>& more) {
        object_ = sdbus::createObject(*connection_, object_path(app_id_));
        sdbus::IObject& o = *object_;
        application_ = std::make_unique<ApplicationAdaptor>(o, *this);
        if (parse_settings_) device_adaptor_ = std::make_unique<DeviceAdaptor>(o, *this);
        for (const InterfaceExporter& exporter : more) exporter(o);
        o.finishRegistration();
    }

    // True when this connection owns the name now.
    bool take_name() {
        name_owned_ = bus::request_name(*connection_, app_id_);
        return name_owned_;
    }

    // A session bus that closes takes the desktop session with it: the
    // program is told, as GLib's applications are, so that it does not stay
    // behind holding the device once the user has logged out.
    void start_loop() {
        loop_.start(*connection_, "hushlink-app", [this] { requests_.send(AppRequest{AppRequest::Kind::BusClosed, {}, {}}); });
    }

    bool running() const override { return loop_.running(); }

    std::shared_ptr<transport::SettingsBacklog> settings_backlog() const override { return backlog_; }

    void update_device(DeviceSnapshot next) override {
        std::vector<std::string> changed;
        {
            std::lock_guard lock(mutex_);
            if (device_.connected != next.connected) changed.emplace_back("Connected");
            if (device_.address != next.address) changed.emplace_back("Address");
            if (device_.model != next.model) changed.emplace_back("Model");
            if (device_.state != next.state) changed.emplace_back("State");
            if (device_.reports != next.reports) changed.emplace_back("Reports");
            if (device_.error != next.error) changed.emplace_back("Error");
            if (device_.curves != next.curves) changed.emplace_back("Curves");
            device_ = std::move(next);
        }
        if (changed.empty() || stopped_ || !loop_.running() || !parse_settings_) return;
        try {
            object_->emitPropertiesChangedSignal(std::string(kDeviceInterface), changed);
        } catch (...) {
            // The bus is gone; the loop has ended or is about to.
        }
    }

    void shutdown() override {
        if (stopped_) return;
        stopped_ = true;
        loop_.stop();
        if (name_owned_) bus::release_name(*connection_, app_id_);
        object_.reset();
        device_adaptor_.reset();
        application_.reset();
        connection_.reset();
    }

private:
    void request(AppRequest value) {
        try {
            requests_.send(std::move(value));
        } catch (...) {
            bus::rethrow_as_bus_error();
        }
    }

    template <class T>
    T read(T DeviceSnapshot::*field) const {
        std::lock_guard lock(mutex_);
        return device_.*field;
    }

    // The generated adaptors: each call goes to a handler of the service.
    class ApplicationAdaptor final : public ::org::freedesktop::Application_adaptor {
    public:
        ApplicationAdaptor(sdbus::IObject& object, BusAppService& service)
            : Application_adaptor(object), service_(service) {}

    private:
        void Activate(const PlatformData&) override { service_.request(AppRequest{}); }
        void Open(const std::vector<std::string>&, const PlatformData&) override { service_.request(AppRequest{}); }
        void ActivateAction(const std::string& action, const std::vector<sdbus::Variant>& parameter,
                            const PlatformData&) override {
            service_.activate_action(action, parameter);
        }

        BusAppService& service_;
    };

    class DeviceAdaptor final : public ::io::github::hushlink::Device1_adaptor {
    public:
        DeviceAdaptor(sdbus::IObject& object, BusAppService& service) : Device1_adaptor(object), service_(service) {}

    private:
        void Apply(const std::map<std::string, std::string>& settings) override { service_.apply(settings); }
        void Refresh() override { service_.request(AppRequest{AppRequest::Kind::Refresh, {}, {}}); }
        void Connect(const std::string& address) override { service_.connect(address); }
        void Disconnect() override { service_.request(AppRequest{AppRequest::Kind::Disconnect, {}, {}}); }
        void SaveCurve(const std::string& name) override { service_.save_curve(name); }
        void DeleteCurve(const std::string& name) override { service_.delete_curve(name); }
        bool Connected() override { return service_.read(&DeviceSnapshot::connected); }
        std::string Address() override { return service_.read(&DeviceSnapshot::address); }
        std::string Model() override { return service_.read(&DeviceSnapshot::model); }
        std::string State() override { return service_.read(&DeviceSnapshot::state); }
        std::uint64_t Reports() override { return service_.read(&DeviceSnapshot::reports); }
        std::string Error() override { return service_.read(&DeviceSnapshot::error); }
        std::vector<sdbus::Struct<std::string, std::string, std::vector<double>>> Curves() override {
            std::vector<sdbus::Struct<std::string, std::string, std::vector<double>>> out;
            for (const config::SavedCurve& curve : service_.read(&DeviceSnapshot::curves)) {
                std::vector<double> db;
                for (std::int16_t v : curve.values) db.push_back(v / 10.0);
                out.emplace_back(curve.name, std::string(config::curve_kind_word(curve.kind)), std::move(db));
            }
            return out;
        }

        BusAppService& service_;
    };

    void connect(const std::string& address) {
        if (auto refusal = check_address(address, kInvalidArgsError)) throw_refusal(*refusal);
        request(AppRequest{AppRequest::Kind::Link, address, {}});
    }

    // The caller learns of a bad value, a refused setting or a full queue
    // from the reply; the worker still checks each setting when it arrives.
    void apply(const std::map<std::string, std::string>& settings) {
        std::optional<protocol::DeviceState> state;
        std::vector<config::SavedCurve> curves;
        {
            std::lock_guard lock(mutex_);
            if (device_.connected) state = device_.device_state;
            curves = device_.curves;
        }
        auto commands = check_apply(settings, parse_settings_, state, backlog_.get(), curves);
        if (!commands) throw_refusal(commands.error());
        request(AppRequest{AppRequest::Kind::Apply, {}, std::move(*commands)});
    }

    // The window's program keeps the curve; a name it cannot take, or a
    // device with no curve of its own, is answered here.
    void save_curve(const std::string& name) {
        std::optional<protocol::DeviceState> state;
        std::vector<config::SavedCurve> curves;
        {
            std::lock_guard lock(mutex_);
            if (device_.connected) state = device_.device_state;
            curves = device_.curves;
        }
        auto wish = check_save_curve(name, state, curves);
        if (!wish) throw_refusal(wish.error());
        request(std::move(*wish));
    }

    void delete_curve(const std::string& name) {
        auto wish = check_delete_curve(name, read(&DeviceSnapshot::curves));
        if (!wish) throw_refusal(wish.error());
        request(std::move(*wish));
    }

    // The parameter's strings; none when one of its values is not a string.
    static std::optional<std::vector<std::string>> strings_of(const std::vector<sdbus::Variant>& parameter) {
        std::vector<std::string> out;
        for (const sdbus::Variant& value : parameter) {
            if (!value.containsValueOfType<std::string>()) return std::nullopt;
            out.push_back(value.get<std::string>());
        }
        return out;
    }

    // The settings actions are checked as Apply checks them, against the
    // same snapshot and backlog.
    void activate_action(const std::string& action, const std::vector<sdbus::Variant>& parameter) {
        std::optional<protocol::DeviceState> state;
        {
            std::lock_guard lock(mutex_);
            if (device_.connected) state = device_.device_state;
        }
        // Without the device interface there is nothing to apply to.
        const bool settings = parse_settings_ != nullptr;
        if (!settings && action != kConnectAction) {
            throw sdbus::Error(bus::kInvalidArgs, fmt::format("no action named {}", text::excerpt(action)));
        }
        auto wish = check_action(action, strings_of(parameter), parse_settings_, state, backlog_.get());
        if (!wish) throw_refusal(wish.error());
        request(std::move(*wish));
    }

    Sender<AppRequest> requests_;
    std::string app_id_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    std::unique_ptr<ApplicationAdaptor> application_;
    std::unique_ptr<DeviceAdaptor> device_adaptor_;  // none without parse_settings_
    SettingsParser parse_settings_;  // empty: no device interface
    std::shared_ptr<transport::SettingsBacklog> backlog_;  // with the device interface
    mutable std::mutex mutex_;
    DeviceSnapshot device_;  // guarded by mutex_
    bool name_owned_ = false;
    bus::LoopThread loop_;
    bool stopped_ = false;  // touched by the owner's thread only
};

// The generated proxy of the instance that owns the name; its calls give up
// after the connection's time-out (bus::kCallTimeout).
class RunningInstance final : public ::org::freedesktop::Application_proxy {
public:
    explicit RunningInstance(sdbus::IProxy& proxy) : Application_proxy(proxy) {}
};

// Hands the wish of this start to the instance that owns the name.
void forward_to(sdbus::IConnection& connection, const std::string& app_id, const AppRequest& wish) {
    auto proxy = sdbus::createProxy(connection, app_id, object_path(app_id));
    RunningInstance running(*proxy);
    switch (wish.kind) {
        case AppRequest::Kind::Activate:
            running.Activate(PlatformData{});
            break;
        case AppRequest::Kind::Connect:
            running.ActivateAction(std::string(kConnectAction), {sdbus::Variant(wish.address)}, PlatformData{});
            break;
        case AppRequest::Kind::Link:
        case AppRequest::Kind::Disconnect:
        case AppRequest::Kind::Refresh:
        case AppRequest::Kind::Apply:
        case AppRequest::Kind::BusClosed:
        case AppRequest::Kind::SaveCurve:
        case AppRequest::Kind::DeleteCurve:
            break;  // the device interface's requests and the bus's end: never a start's wish
    }
}

Error cause_of(const std::exception& e) { return bus::error_of(e); }

}  // namespace

std::string object_path(std::string_view app_id) {
    std::string path = "/";
    for (char c : app_id) {
        path += c == '.' ? '/' : c == '-' ? '_' : c;
    }
    return path;
}

Claim claim_instance(Sender<AppRequest> requests, std::optional<AppRequest> forward, ClaimOptions options) {
    std::unique_ptr<BusAppService> service;
    try {
        service = std::make_unique<BusAppService>(std::move(requests), options.app_id,
                                                  bus::connect_session_bus(options.bus_address),
                                                  std::move(options.parse_settings));
    } catch (const std::exception& e) {
        return Standalone{Error("нет подключения к сессионной шине D-Bus").caused_by(cause_of(e))};
    }
    try {
        service->export_object(options.interfaces);
        if (service->take_name()) {
            service->start_loop();
            return Claimed{std::move(service)};
        }
    } catch (const std::exception& e) {
        return Standalone{
            Error(fmt::format("не удалось занять имя {} на шине D-Bus", options.app_id)).caused_by(cause_of(e))};
    }
    try {
        if (forward) forward_to(service->connection(), options.app_id, *forward);
    } catch (const std::exception& e) {
        return Standalone{
            Error(fmt::format("уже запущенная программа ({}) не отвечает", options.app_id)).caused_by(cause_of(e))};
    }
    return Forwarded{};
}

}  // namespace hushlink::desktop
