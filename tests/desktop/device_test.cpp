// io.github.hushlink.Device1 on a private dbus-daemon: the properties follow
// the window's snapshot and announce their changes; Apply reads its settings
// as the terminal mode reads its options and refuses what the device would
// not take; the methods only put requests into the window's channel; the
// terminal mode's client finds the window, follows it and applies through it.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <vector>

#include "state_json/json.hpp"
#include "cli/options.hpp"
#include "desktop/application.hpp"
#include "desktop/window_client.hpp"
#include "transport/settings_queue.hpp"
#include "emulator/state_builder.hpp"
#include "support/private_bus.hpp"
#include "support/wait.hpp"

namespace hushlink::desktop {
namespace {

using namespace std::chrono_literals;
using test::PrivateBus;
using Settings = std::map<std::string, std::string>;
using Properties = std::map<std::string, sdbus::Variant>;

// Built once from kDeviceInterface so that every property read, method call and signal filter
// below can pass the interface name as a std::string.
const std::string kDevice(kDeviceInterface);

// Builds the connected snapshot that most tests start from: a sample device state for one model,
// its JSON line, and one report counted. Tests copy it and change single fields, so each field
// here is a baseline that the expectations compare against.
DeviceSnapshot connected_p30i() {
    DeviceSnapshot s;
    s.connected = true;
    s.address = "AA:BB:CC:DD:EE:FF";
    s.model = "soundcore P30i (A3959)";
    s.device_state = emulator::sample_state(protocol::Model::p30i());
    // The State property carries this JSON line. Any test that changes device_state must rebuild
    // it the same way, as the second snapshot in the first test does; otherwise State and the
    // device state disagree.
    s.state = state_json::json_line(state_json::state_to_json(*s.device_state, {s.address, 10}));
    s.reports = 1;
    return s;
}

// Each test gets its own private bus, a service that has claimed the application name on it, and a
// separate client connection to call that service. Calls therefore pass through the daemon, as an
// outside caller's would.
class ADeviceInterface : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty address means the private daemon did not start, and error() says why. Stopping
        // here keeps the later steps from running against no bus.
        ASSERT_FALSE(bus_.address().empty()) << bus_.error();
        // The service gets the sending end of the channel. The fixture keeps the receiving end so
        // that tests can see exactly which requests a D-Bus call produced.
        auto [sender, receiver] = make_channel<AppRequest>();
        requests_ = std::move(receiver);
        ClaimOptions options;
        options.bus_address = bus_.address();
        // Apply's settings are parsed by the same function the terminal mode uses for its named
        // options, which is why the error texts below match the options' texts.
        options.parse_settings = cli::parse_named_settings;
        Claim claim = claim_instance(std::move(sender), std::nullopt, std::move(options));
        // Any result other than Claimed means the name was not taken, and the calls that follow
        // would have no object to reach.
        ASSERT_TRUE(std::holds_alternative<Claimed>(claim));
        service_ = std::move(std::get<Claimed>(claim).service);
        client_ = sdbus::createSessionBusConnectionWithAddress(bus_.address());
        proxy_ = sdbus::createProxy(*client_, std::string(kAppId), object_path(kAppId));
    }

    template <class T>
    T property(const char* name) {
        // Each read is a blocking Properties.Get through the daemon, so it sees the service's
        // state at the moment of the call.
        sdbus::Variant value = proxy_->getProperty(name).onInterface(kDevice);
        return value.get<T>();
    }

    // The D-Bus error of a call, or "" when it succeeded.
    template <class... Args>
    std::pair<std::string, std::string> call(const char* method, Args&&... args) {
        // Only sdbus::Error is caught, so failures of other kinds abort the test. Returning an
        // empty pair on success lets expectations compare a whole reply, name and message, in one
        // EXPECT_EQ.
        try {
            proxy_->callMethod(method).onInterface(kDevice).withArguments(std::forward<Args>(args)...);
            return {};
        } catch (const sdbus::Error& e) {
            return {e.getName(), e.getMessage()};
        }
    }

    // Drains the channel without blocking. Each call empties it, so every check sees only the
    // requests made since the previous check, and an empty result means nothing reached the
    // window.
    std::vector<AppRequest> requests() {
        std::vector<AppRequest> out;
        while (auto r = requests_.try_recv()) out.push_back(std::move(*r));
        return out;
    }

    PrivateBus bus_;
    Receiver<AppRequest> requests_;
    std::unique_ptr<AppService> service_;
    std::unique_ptr<sdbus::IConnection> client_;
    std::unique_ptr<sdbus::IProxy> proxy_;
};

TEST_F(ADeviceInterface, PropertiesFollowTheSnapshotAndAnnounceWhatChanged) {
    // Before any update_device call the object already answers, reporting disconnected and an
    // empty JSON object as its State.
    EXPECT_FALSE(property<bool>("Connected"));
    EXPECT_EQ(property<std::string>("State"), "{}");

    std::mutex mutex;
    std::vector<std::vector<std::string>> announced;
    proxy_->uponSignal("PropertiesChanged")
        .onInterface("org.freedesktop.DBus.Properties")
        .call([&](const std::string& interface, const Properties& changed, const std::vector<std::string>&) {
            // The same signal is sent for every interface on the object, so changes announced for
            // other interfaces are ignored.
            if (interface != kDevice) return;
            std::vector<std::string> names;
            // Properties is a std::map, so the names arrive sorted. That is why each expected list
            // below is in alphabetical order and not in the order the fields were set.
            for (const auto& [name, value] : changed) names.push_back(name);
            std::lock_guard lock(mutex);
            announced.push_back(names);
        });
    proxy_->finishRegistration();
    // Signals are delivered on the client's own event-loop thread. The callback therefore runs on
    // that thread, and the mutex guards the vector that the test thread reads.
    client_->enterEventLoopAsync();

    const DeviceSnapshot first = connected_p30i();
    service_->update_device(first);
    EXPECT_TRUE(property<bool>("Connected"));
    EXPECT_EQ(property<std::string>("Address"), "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(property<std::string>("Model"), "soundcore P30i (A3959)");
    // Reports is read as a 64-bit unsigned integer, so the property's D-Bus type must match it
    // exactly, or get<T> fails.
    EXPECT_EQ(property<std::uint64_t>("Reports"), 1u);
    // Parsing State back into a device state checks that the property is valid JSON the state
    // reader accepts, not merely a non-empty string.
    const auto state = state_json::state_from_json(state_json::Json::parse(property<std::string>("State")));
    ASSERT_TRUE(state) << state.error().full_text();
    EXPECT_EQ(state->eq_preset, first.device_state->eq_preset);

    // A new report that changed only the battery: State and Reports.
    DeviceSnapshot second = first;
    second.device_state->battery1 = 40;
    second.state = state_json::json_line(state_json::state_to_json(*second.device_state, {second.address, 10}));
    second.reports = 2;
    service_->update_device(second);
    // The same snapshot again announces nothing.
    service_->update_device(second);
    // The link failed.
    DeviceSnapshot failed;
    // Reports is kept at 2, so the failure does not announce Reports, while the cleared
    // connection, address, model and state, together with the new error, are all announced.
    failed.reports = 2;
    failed.error = "наушники закрыли соединение";
    service_->update_device(failed);

    // Exactly three announcements are expected. If the repeated snapshot had announced anything,
    // it would sit second or third in the list, and the comparison below would fail.
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(mutex);
        return announced.size() >= 3;
    }, 5s));
    // The loop is stopped before the final comparison, so no further signal can arrive while the
    // lock is held.
    client_->leaveEventLoop();
    std::lock_guard lock(mutex);
    using Names = std::vector<std::string>;
    // The three expected lists come from the first snapshot, then the battery-only change, then
    // the failure. The duplicate update contributes no list.
    EXPECT_EQ(announced, (std::vector<Names>{{"Address", "Connected", "Model", "Reports", "State"},
                                             {"Reports", "State"},
                                             {"Address", "Connected", "Error", "Model", "State"}}));
}

// Covers the refusal paths, then one accepted call, with the channel checked after each group.
TEST_F(ADeviceInterface, ApplyReadsSettingsLikeTheOptionsAndRefusesWhatTheDeviceWouldNot) {
    // Nothing is connected yet.
    EXPECT_EQ(call("Apply", Settings{{"preset", "2"}}),
              (std::pair<std::string, std::string>{"io.github.hushlink.Error.NotConnected",
                                                   "нет подключения: сначала подключитесь кликом по строке в списке устройств"}));
    // Every case below is checked against a connected device, so only parsing and the device's own
    // rules decide the outcome.
    service_->update_device(connected_p30i());

    // Name is the D-Bus error name and message its text. InvalidArgs marks a setting that could
    // not be read; Refused marks one that was read but that the device would not take.
    struct Bad {
        Settings settings;
        const char* name;
        const char* message;
    };
    const std::vector<Bad> bad = {
        {{{"preset", "abc"}}, "io.github.hushlink.Error.InvalidArgs",
         "некорректный пресет «abc»: invalid digit found in string"},
        {{{"manual", "9"}}, "io.github.hushlink.Error.InvalidArgs", "ручная сила шумоподавления должна быть от 1 до 5"},
        {{{"anc", "transparency"}, {"volume", "3"}}, "io.github.hushlink.Error.InvalidArgs",
         "неизвестная настройка «volume»"},
        {{{"cli", ""}}, "io.github.hushlink.Error.InvalidArgs", "неизвестная настройка «cli»"},
        {{{"speaker-preset", "1"}}, "io.github.hushlink.Error.Refused",
         "настройка SetSpeakerPreset(1) отклонена: настройка только для колонки"},
        {{{"preset", "99"}}, "io.github.hushlink.Error.Refused", "настройка SetPreset(99) отклонена: неизвестный пресет"},
        {{{"reset-buttons", "x"}}, "io.github.hushlink.Error.InvalidArgs",
         "настройка «reset-buttons» не принимает значения, получено «x»"},
    };
    // All of these calls fail, so none of them may leave a request in the channel.
    for (const Bad& b : bad) {
        EXPECT_EQ(call("Apply", b.settings), (std::pair<std::string, std::string>{b.name, b.message}));
    }
    EXPECT_TRUE(requests().empty());

    // Accepted settings come in the order of the option table, whatever the map's order.
    // Ten megabytes of a value come back as a short quote.
    const auto [name, message] = call("Apply", Settings{{"preset", std::string(10 << 20, '7')}});
    EXPECT_EQ(name, "io.github.hushlink.Error.InvalidArgs");
    EXPECT_EQ(message, fmt::format("некорректный пресет «{}…»: number too large to fit in target type", std::string(64, '7')));
    EXPECT_TRUE(requests().empty());

    // The map's own order is anc, preset, reset-buttons, wind, yet the single request carries
    // preset, ambient, wind, reset-buttons. Commands follow the option table, not the order the
    // caller gave them.
    EXPECT_EQ(call("Apply", Settings{{"wind", "off"}, {"anc", "transparency"}, {"preset", "2"}, {"reset-buttons", ""}}),
              (std::pair<std::string, std::string>{}));
    const std::vector<Command> expected = {cmd::SetPreset{2}, cmd::SetAmbient{Ambient::Transparency},
                                           cmd::SetWindSuppression{false}, cmd::ResetButtons{}};
    // All the accepted settings of one call travel as one Apply request, which carries its
    // commands in a single vector.
    EXPECT_EQ(requests(), (std::vector<AppRequest>{AppRequest{AppRequest::Kind::Apply, {}, expected}}));
}

// Settings accepted and not yet sent are bounded: one kind however often
// takes one place; beyond the bound the caller hears Busy, and room comes
// back as the worker settles what it sent.
TEST_F(ADeviceInterface, ApplyBeyondTheBacklogIsBusyNeverAcceptedAndLost) {
    service_->update_device(connected_p30i());
    // The test holds the backlog itself so it can settle a sent command later and check that the
    // freed room is given back.
    auto backlog = service_->settings_backlog();
    ASSERT_NE(backlog, nullptr);
    // The hundred preset calls, with values 0 to 19, are all accepted.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(call("Apply", Settings{{"preset", std::to_string(i % 20)}}).first, "");
    std::size_t accepted = 0;
    std::pair<std::string, std::string> refused;
    // Repeats the same raw setting until the first refusal, with 100 as a cap in case no refusal
    // ever comes.
    while (accepted < 100) {
        refused = call("Apply", Settings{{"raw", "0187:01"}});
        if (!refused.first.empty()) break;
        ++accepted;
    }
    // After the presets, the repeated raw setting is accepted exactly one fewer times than the
    // limit, so all of the presets together fill only one place.
    EXPECT_EQ(accepted, transport::kSettingsBacklogLimit - 1);
    EXPECT_EQ(refused, (std::pair<std::string, std::string>{
                           "io.github.hushlink.Error.Busy", "наушники ещё не приняли прежние настройки — повторите позже"}));
    // Every accepted call, including each repeated preset, is its own request in the channel. The
    // refused call adds none.
    EXPECT_EQ(requests().size(), 100u + accepted) << "a refused Apply reached the window";
    // Settling one raw command frees one place, so the next raw Apply is accepted instead of
    // getting Busy.
    backlog->settle(cmd::Raw{{0x01, 0x87}, {0x01}});
    EXPECT_EQ(call("Apply", Settings{{"raw", "0187:01"}}).first, "");
}

TEST_F(ADeviceInterface, ConnectDisconnectAndRefreshReachTheWindowsChannel) {
    // A dash-separated address is accepted and passed on exactly as written; the request below
    // still carries the dashes.
    EXPECT_EQ(call("Connect", std::string("aa-bb-cc-dd-ee-ff")), (std::pair<std::string, std::string>{}));
    EXPECT_EQ(call("Connect", std::string("aa:bb")),
              (std::pair<std::string, std::string>{"io.github.hushlink.Error.InvalidArgs",
                                                   "некорректный MAC-адрес «aa:bb», ожидается AA:BB:CC:DD:EE:FF"}));
    // Refresh and Disconnect need no connected device. Together with the valid Connect, they give
    // exactly three requests, in the order the calls were made.
    EXPECT_EQ(call("Refresh"), (std::pair<std::string, std::string>{}));
    EXPECT_EQ(call("Disconnect"), (std::pair<std::string, std::string>{}));
    EXPECT_EQ(requests(), (std::vector<AppRequest>{{AppRequest::Kind::Link, "aa-bb-cc-dd-ee-ff", {}},
                                                   {AppRequest::Kind::Refresh, {}, {}},
                                                   {AppRequest::Kind::Disconnect, {}, {}}}));

    std::string xml;
    // Introspection shows the interface, its Apply method and a read-only State property of type
    // string.
    proxy_->callMethod("Introspect").onInterface("org.freedesktop.DBus.Introspectable").storeResultsTo(xml);
    for (const char* needle : {"<interface name=\"io.github.hushlink.Device1\">", "<method name=\"Apply\">",
                               "<property name=\"State\" type=\"s\" access=\"read\">"}) {
        EXPECT_NE(xml.find(needle), std::string::npos) << needle;
    }
}

// The actions for keyboard shortcuts and scripts: noise-mode and preset are
// Apply's "anc" and "preset" with Apply's errors; disconnect is the user's
// disconnect; a parameter of another shape is the bus's own InvalidArgs.
TEST_F(ADeviceInterface, ActionsForShortcutsAreCheckedAsApplyChecksItsSettings) {
    // ActivateAction takes the action's name, a parameter array that is empty or holds one
    // variant, and a map of platform data, which is passed empty here.
    auto activate = [&](const std::string& action, std::vector<sdbus::Variant> parameter) {
        try {
            proxy_->callMethod("ActivateAction")
                .onInterface("org.freedesktop.Application")
                .withArguments(action, parameter, std::map<std::string, sdbus::Variant>{});
            return std::pair<std::string, std::string>{};
        } catch (const sdbus::Error& e) {
            return std::pair<std::string, std::string>{e.getName(), e.getMessage()};
        }
    };
    // Wraps a string in the single-variant parameter that noise-mode and preset expect.
    auto text = [](const char* value) { return std::vector<sdbus::Variant>{sdbus::Variant(std::string(value))}; };
    constexpr const char* kBusInvalid = "org.freedesktop.DBus.Error.InvalidArgs";
    constexpr const char* kNotConnected = "io.github.hushlink.Error.NotConnected";
    // Without a connection, actions are refused exactly as Apply is, before their value is even
    // considered.
    EXPECT_EQ(activate("noise-mode", text("next")).first, kNotConnected);
    EXPECT_EQ(activate("preset", text("2")).first, kNotConnected);
    service_->update_device(connected_p30i());

    struct Case {
        const char* action;
        std::vector<sdbus::Variant> parameter;
        std::optional<AppRequest> request;  // none: refused with this error
        const char* error = "";
        const char* message = "";
    };
    // Each accepted action becomes a one-command Apply request, the same shape an Apply call with
    // a single setting produces.
    auto apply = [](Command c) { return AppRequest{AppRequest::Kind::Apply, {}, {std::move(c)}}; };
    const std::vector<Case> cases = {
        {"noise-mode", text("transparency"), apply(cmd::SetAmbient{Ambient::Transparency})},
        {"noise-mode", text("noise"), apply(cmd::SetAmbient{Ambient::NoiseCanceling})},
        {"noise-mode", text("normal"), apply(cmd::SetAmbient{Ambient::Normal})},
        {"noise-mode", text("next"), apply(cmd::NextAmbient{})},
        {"preset", text("2"), apply(cmd::SetPreset{2})},
        {"disconnect", {}, AppRequest{AppRequest::Kind::Disconnect, {}, {}}},
        {"noise-mode", text("loud"), std::nullopt, "io.github.hushlink.Error.InvalidArgs",
         "неизвестный режим шумоподавления «loud»"},
        {"preset", text("abc"), std::nullopt, "io.github.hushlink.Error.InvalidArgs",
         "некорректный пресет «abc»: invalid digit found in string"},
        {"preset", text("99"), std::nullopt, "io.github.hushlink.Error.Refused",
         "настройка SetPreset(99) отклонена: неизвестный пресет"},
        {"noise-mode", {}, std::nullopt, kBusInvalid,
         "noise-mode takes one string: noise, transparency, normal or next"},
        {"preset", {sdbus::Variant(std::uint16_t{2})}, std::nullopt, kBusInvalid,
         "preset takes one string: the preset's id"},
        {"disconnect", text("now"), std::nullopt, kBusInvalid, "disconnect takes no parameter"},
        {"louder", {}, std::nullopt, kBusInvalid, "no action named louder"},
    };
    // For each case, both error fields must match, with "" for success, and the channel must hold
    // exactly the expected request or nothing. Draining it on every pass keeps the cases
    // independent of each other.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        const auto [name, message] = activate(c.action, c.parameter);
        EXPECT_EQ(name, c.error);
        EXPECT_EQ(message, c.message);
        std::vector<AppRequest> expected;
        if (c.request) expected.push_back(*c.request);
        EXPECT_EQ(requests(), expected);
    }

    // A model without noise control refuses the mode as Apply refuses "anc".
    DeviceSnapshot p20i = connected_p30i();
    // Only the device state changes; the snapshot stays connected with the same address and model
    // string. The refusal therefore comes from the state's model.
    p20i.device_state = emulator::sample_state(protocol::Model::p20i());
    service_->update_device(p20i);
    EXPECT_EQ(activate("noise-mode", text("next")),
              (std::pair<std::string, std::string>{"io.github.hushlink.Error.Refused",
                                                   "настройка NextAmbient отклонена: у P20i нет шумоподавления"}));
    EXPECT_TRUE(requests().empty());
}

// A setting the connected model lacks is refused by name, and nothing goes
// to the device; what it takes in the same call is refused with it.
TEST_F(ADeviceInterface, ApplyRefusesASettingTheModelLacksByName) {
    struct Case {
        protocol::Model model;
        Settings settings;
        const char* message;
    };
    // A speaker model is looked up by its id, so the last case runs against a speaker rather than
    // earbuds.
    const protocol::Model speaker = protocol::identity(*protocol::find_by_id("A31X1"));
    const std::vector<Case> cases = {
        {protocol::Model::a20i(), {{"gaming", "on"}}, "настройка SetGaming(true) отклонена: у A20i нет игрового режима"},
        {protocol::Model::p2mini(), {{"preset", "2"}, {"gaming", "off"}},
         "настройка SetGaming(false) отклонена: у P2 Mini нет игрового режима"},
        {protocol::Model::p20i(), {{"surround", "on"}}, "настройка SetSurround(true) отклонена: у P20i нет объёмного звука"},
        {speaker, {{"touch-tone", "on"}}, "настройка SetTouchTone(true) отклонена: у Select 4 Go нет звукового отклика"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case starts again from the sample snapshot and swaps only the device state, so the
        // refusal is the model's alone.
        DeviceSnapshot snapshot = connected_p30i();
        snapshot.device_state = emulator::sample_state(c.model);
        service_->update_device(snapshot);
        EXPECT_EQ(call("Apply", c.settings),
                  (std::pair<std::string, std::string>{"io.github.hushlink.Error.Refused", c.message}));
        EXPECT_TRUE(requests().empty());
    }
}

// The saved curves: listed with their kind and values in dB, connected or
// not; Apply's "curve" sends one by name; SaveCurve and DeleteCurve are
// checked here and carried out by the window's program.
TEST_F(ADeviceInterface, CurvesAreListedAppliedSavedAndDeletedByName) {
    using Entries = std::vector<sdbus::Struct<std::string, std::string, std::vector<double>>>;
    using Reply = std::pair<std::string, std::string>;
    const std::vector<config::SavedCurve> curves = {
        {"Кино", protocol::CurveKind::Earbud, {30, 20, 10, 0, -10, -20, -30, -45}},
        {"Вечер", protocol::CurveKind::Speaker, {-20, 0, 15}},
    };
    // A snapshot that is not connected still publishes its curves, since listing them needs no
    // device.
    DeviceSnapshot idle;
    idle.curves = curves;
    service_->update_device(idle);
    const Entries entries = property<Entries>("Curves");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].get<0>(), "Кино");
    EXPECT_EQ(entries[0].get<1>(), "earbuds");
    // The stored values are tenths of a dB. The property divides them by ten, so 30 becomes 3.0
    // and -45 becomes -4.5.
    EXPECT_EQ(entries[0].get<2>(), (std::vector<double>{3.0, 2.0, 1.0, 0.0, -1.0, -2.0, -3.0, -4.5}));
    EXPECT_EQ(entries[1].get<1>(), "speaker");
    // DeleteCurve trims the name's surrounding spaces, and its request carries the bare name. It
    // is accepted without a device.
    EXPECT_EQ(call("DeleteCurve", std::string(" Вечер ")), Reply{}) << "no device needed";

    DeviceSnapshot p30i = connected_p30i();
    p30i.curves = curves;
    service_->update_device(p30i);
    // Applying a curve by name sends its stored tenths unchanged, as one SetCustomEq command.
    EXPECT_EQ(call("Apply", Settings{{"curve", "Кино"}}), Reply{});
    EXPECT_EQ(call("Apply", Settings{{"curve", "Фильмы"}}),
              (Reply{"io.github.hushlink.Error.InvalidArgs", "неизвестная кривая «Фильмы»; список кривых: --list-curves"}));
    // An earbud device refuses a curve whose kind is speaker. Nothing is queued, as the final
    // request list shows.
    EXPECT_EQ(call("Apply", Settings{{"curve", "Вечер"}}).first, "io.github.hushlink.Error.Refused")
        << "a speaker's curve on earbuds";
    EXPECT_EQ(call("DeleteCurve", std::string("Фильмы")),
              (Reply{"io.github.hushlink.Error.InvalidArgs", "неизвестная кривая «Фильмы»; список кривых: --list-curves"}));

    // Only the device's own curve is kept, under a name the file takes.
    p30i.device_state->eq_preset = 2;
    // With a preset selected instead of the custom curve, SaveCurve is refused and nothing is
    // queued.
    service_->update_device(p30i);
    EXPECT_EQ(call("SaveCurve", std::string("Бас")),
              (Reply{"io.github.hushlink.Error.Refused",
                     "P30i сейчас на пресете, а не на своей кривой: сначала задайте полосы (--eq или --speaker-eq)"}));
    p30i.device_state->eq_preset = protocol::kCustomPresetId;
    service_->update_device(p30i);
    // The name is checked only once the device is on its own curve. A name holding "=" is rejected
    // as invalid arguments, not as a refusal.
    EXPECT_EQ(call("SaveCurve", std::string("a=b")),
              (Reply{"io.github.hushlink.Error.InvalidArgs", "имя кривой не может содержать «=» и начинаться с «#»"}));
    // Leading and trailing spaces are trimmed here as well, so the request carries the bare name.
    EXPECT_EQ(call("SaveCurve", std::string("  Новая ")), Reply{});

    // The three accepted calls, in order; none of the refused or invalid calls left a request.
    EXPECT_EQ(requests(),
              (std::vector<AppRequest>{{AppRequest::Kind::DeleteCurve, {}, {}, "Вечер"},
                                       {AppRequest::Kind::Apply, {}, {cmd::SetCustomEq{{30, 20, 10, 0, -10, -20, -30, -45}}}},
                                       {AppRequest::Kind::SaveCurve, {}, {}, "Новая"}}));

    // The terminal's client reads the same list and asks the same way.
    auto window = find_window(std::string(kAppId), bus_.address());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->view().curves, curves);
    auto deleted = window->delete_curve("Кино");
    ASSERT_TRUE(deleted) << deleted.error().full_text();
    // A value holding nullopt means accepted; a value holding a string is the refusal text. An
    // error is kept for calls the window could not read.
    EXPECT_EQ(*deleted, std::nullopt);
    p30i.device_state->eq_preset = 2;
    service_->update_device(p30i);
    auto refused = window->save_curve("Бас");
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "P30i сейчас на пресете, а не на своей кривой: сначала задайте полосы (--eq или --speaker-eq)");
    // A name the window rejects as invalid comes back as an error, unlike the preset refusal
    // above, which came back as a value.
    EXPECT_FALSE(window->save_curve("a=b")) << "a bad name is the window's error, not a refusal";
}

// The terminal mode's side: it finds the window, reads its view, follows its
// changes and hands settings over, learning of refusals from the reply.
TEST_F(ADeviceInterface, TheTerminalsClientFollowsAndAppliesThroughTheWindow) {
    service_->update_device(connected_p30i());
    // Once the window has a connected snapshot, the client finds it and its view reflects that
    // snapshot from the start.
    auto window = find_window(std::string(kAppId), bus_.address());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->view().connected);
    EXPECT_EQ(window->view().address, "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(window->view().reports, 1u);

    // An accepted setting gives nullopt; a refusal gives its text as a value rather than an error.
    auto applied = window->apply("preset", "3");
    ASSERT_TRUE(applied) << applied.error().full_text();
    EXPECT_EQ(*applied, std::nullopt);
    auto refused = window->apply("speaker-preset", "1");
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "настройка SetSpeakerPreset(1) отклонена: настройка только для колонки");

    // No update happens within 50 ms, so wait_change reports false, meaning no change, instead of
    // an error.
    auto quiet = window->wait_change(50ms);
    ASSERT_TRUE(quiet);
    EXPECT_FALSE(*quiet);
    DeviceSnapshot next = connected_p30i();
    next.reports = 2;
    service_->update_device(next);
    // A new report count is announced, wait_change returns true, and the view already shows the
    // new count.
    auto changed = window->wait_change(5s);
    ASSERT_TRUE(changed);
    EXPECT_TRUE(*changed);
    EXPECT_EQ(window->view().reports, 2u);

    // The window goes away.
    service_->shutdown();
    bool gone = false;
    // Polls for up to 50 × 100 ms, that is 5 s, until wait_change stops yielding a value, which is
    // how the client learns the window went away.
    for (int i = 0; i < 50 && !gone; ++i) gone = !window->wait_change(100ms).has_value();
    EXPECT_TRUE(gone);
}

TEST(FindWindow, NoneWithoutAWindowOrWithoutABus) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << bus.error();
    const auto start = std::chrono::steady_clock::now();
    // Nothing on this bus owns the application name, so the lookup returns nullptr. The time it
    // took is printed for information only and is not asserted.
    EXPECT_EQ(find_window(std::string(kAppId), bus.address()), nullptr);
    const auto took = std::chrono::steady_clock::now() - start;
    // A figure, not an assertion: what a terminal run pays when no window runs.
    std::printf("looking for a window on a bus without one took %.1f ms\n",
                std::chrono::duration<double, std::milli>(took).count());
}

}  // namespace
}  // namespace hushlink::desktop
