// The I/O worker on its real thread, against emulated devices over
// socketpairs; events are read from the worker's own channel.

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>

#include "harness.hpp"
#include "protocol/catalogue.hpp"
#include "emulator/emulated_device.hpp"
#include "emulator/state_builder.hpp"
#include "transport/worker.hpp"

namespace hushlink::transport {
namespace {

using namespace hushlink::testing;
using namespace hushlink::emulator;
using protocol::DeviceState;
using protocol::Model;
using protocol::Refusal;

constexpr const char* kMac = "aa:bb:cc:dd:ee:01";
constexpr const char* kCanonical = "AA:BB:CC:DD:EE:01";
constexpr const char* kStateRequest = "08ee00000001010a0002";

Model by_id(std::string_view id) { return protocol::identity(*protocol::find_by_id(id)); }

// "0187:01": a frame's command and body as the device recorded them.
std::string short_form(const HostFrame& f) {
    return hex_of(f.command) + ":" + hex_of(f.body) + (f.checksum_ok ? "" : " (bad checksum)");
}

std::vector<std::string> short_forms(const std::vector<HostFrame>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) out.push_back(short_form(f));
    return out;
}

// A worker, and a device that answers on channel 10 of the emulated adapter.
class AWorker : public ::testing::Test {
protected:
    void start(Model model) {
        device = std::make_shared<EmulatedDevice>(model);
        dialer = std::make_shared<EmulatorDialer>(device, 10);
        handle = start_worker(dialer);
        events.emplace(handle.events);
    }

    // Starts and connects; the device's record of frames is cleared afterwards.
    void connect(Model model, std::optional<Model> given = std::nullopt) {
        start(model);
        handle.commands.send(cmd::Connect{kMac, given, std::nullopt});
        auto connected = events->wait_for<ev::Connected>(3000ms);
        ASSERT_TRUE(connected) << events->transcript();
        // The charging request goes out at once only when the model is given.
        const bool speaker = protocol::info(model).family == protocol::Family::Speaker;
        const std::size_t requests = speaker && given ? 2 : 1;
        ASSERT_TRUE(device->wait_for_frames(requests, 1000ms));
        // A speaker's charging answer may still be on its way.
        (void)events->drain(50ms);
        device->clear_frames();
    }

    void send(Command command) { ASSERT_TRUE(handle.commands.send(std::move(command))); }

    void TearDown() override {
        if (handle.commands.valid()) handle.commands.send(cmd::Shutdown{});
        if (events) {
            EXPECT_TRUE(events->wait_disconnected(3000ms));
        }
    }

    std::shared_ptr<EmulatedDevice> device;
    std::shared_ptr<EmulatorDialer> dialer;
    WorkerHandle handle;
    std::optional<EventReader> events;
};

// ---- connecting -----------------------------------------------------------------

TEST_F(AWorker, ConnectSendsConnectingThenTheFirstStateBeforeConnected) {
    connect(Model::p30i());
    const auto& seen = events->seen();
    ASSERT_GE(seen.size(), 6u) << events->transcript();
    EXPECT_EQ(describe(seen[0]), std::string("Connecting(") + kCanonical + ")");
    EXPECT_EQ(describe(seen[1]), "Log(RFCOMM-канал 10 открыт)");
    EXPECT_EQ(describe(seen[2]), std::string("Log(→ ") + kStateRequest + ")");
    EXPECT_EQ(describe(seen[3]).rfind("Log(← 09ff00000101", 0), 0u) << describe(seen[3]);
    ASSERT_TRUE(std::holds_alternative<ev::State>(seen[4]));
    EXPECT_EQ(std::get<ev::State>(seen[4]).state, device->state());
    const auto& connected = std::get<ev::Connected>(seen[5]);
    EXPECT_EQ(connected.model, Model::p30i());
    EXPECT_EQ(connected.mac, kCanonical);
    EXPECT_EQ(connected.channel, 10);
    EXPECT_EQ(threads_named("hushlink-io"), 1);
}

class ConnectingTo : public AWorker, public ::testing::WithParamInterface<const char*> {};

TEST_P(ConnectingTo, RecognisesTheModelAndPublishesTheDevicesState) {
    const Model model = by_id(GetParam());
    const bool detectable = std::string_view(GetParam()) != "A3951";
    connect(model, detectable ? std::nullopt : std::optional(model));
    const auto& seen = events->seen();
    const auto state = std::find_if(seen.begin(), seen.end(), [](auto& e) { return std::holds_alternative<ev::State>(e); });
    ASSERT_NE(state, seen.end());
    EXPECT_EQ(std::get<ev::State>(*state).state, device->state());
    EXPECT_EQ(std::get<ev::Connected>(seen.back()).model, model);
}

INSTANTIATE_TEST_SUITE_P(Models, ConnectingTo,
                         ::testing::Values("A3949", "A3959", "A3948", "A3953", "A3951", "A31X1", "A3116"));

TEST_F(AWorker, ABadAddressIsClosedWithoutConnecting) {
    start(Model::p30i());
    send(cmd::Connect{"zz", std::nullopt, std::nullopt});
    auto first = events->next();
    ASSERT_TRUE(first);
    EXPECT_EQ(describe(*first), "Closed(некорректный MAC-адрес «zz», ожидается AA:BB:CC:DD:EE:FF)");
    EXPECT_TRUE(dialer->dials().empty());
}

TEST_F(AWorker, AFailedSearchIsClosedWithTheFullText) {
    start(Model::p30i());
    dialer->set(10, EmulatorDialer::Refuse{EHOSTDOWN});
    send(cmd::Connect{kMac, std::nullopt, std::nullopt});
    auto closed = events->wait_for<ev::Closed>();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->error, fmt::format("наушники {} не отвечают; включите их и проверьте сопряжение: "
                                         "Host is down (os error 112)",
                                         kCanonical));
}

TEST_F(AWorker, ShutdownDuringTheSearchCancelsItAndEndsTheWorker) {
    start(Model::p30i());
    dialer->set(10, EmulatorDialer::NeverAnswer{});
    send(cmd::Connect{kMac, std::nullopt, std::nullopt});
    ASSERT_TRUE(events->wait_for<ev::Connecting>());
    std::this_thread::sleep_for(200ms);
    send(cmd::Shutdown{});  // taken between the first and the second attempt
    auto closed = events->wait_for<ev::Closed>(3000ms);
    ASSERT_TRUE(closed) << events->transcript();
    EXPECT_EQ(closed->error, "подключение отменено");
    EXPECT_EQ(dialer->dialled_channels(), std::vector<std::uint8_t>{10});
    EXPECT_TRUE(events->wait_disconnected(2000ms)) << events->transcript();
    EXPECT_TRUE(eventually([] { return threads_named("hushlink-io") == 0; }));
}

// Nothing given during the search is lost: settings and Refresh are refused as
// the settings step refuses, a repeat of the same Connect changes nothing, and
// a Connect to another device replaces this one.
TEST_F(AWorker, CommandsDuringTheSearchAreAnsweredAndAnotherConnectReplacesIt) {
    start(Model::p30i());
    dialer->set(10, EmulatorDialer::NeverAnswer{});
    dialer->set(11, EmulatorDialer::Answer{device});
    send(cmd::Connect{kMac, std::nullopt, std::nullopt});
    // Sent while the attempt on channel 10 waits for its time-out.
    ASSERT_TRUE(eventually([&] { return dialer->dials().size() == 1; }));
    send(cmd::SetGaming{true});
    send(cmd::Connect{kMac, std::nullopt, std::nullopt});
    send(cmd::Refresh{});
    send(cmd::Connect{"11:22:33:44:55:66", std::nullopt, std::uint8_t{11}});
    auto connected = events->wait_for<ev::Connected>(4000ms);
    ASSERT_TRUE(connected) << events->transcript();
    EXPECT_EQ(connected->mac, "11:22:33:44:55:66");
    EXPECT_EQ(dialer->dialled_channels(), (std::vector<std::uint8_t>{10, 11}));

    // The packets of the new link aside, in this order:
    std::vector<std::string> seen;
    for (const auto& e : events->seen()) {
        const std::string d = describe(e);
        if (!std::holds_alternative<ev::State>(e) && !d.starts_with("Log(← ") && !d.starts_with("Log(→ ")) {
            seen.push_back(d);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        std::string("Connecting(") + kCanonical + ")",
                        "Log(! команда SetGaming(true) недоступна для этого состояния)",
                        "Log(состояние ещё не получено — команда пропущена)",
                        "Refused(SetGaming(true), состояние наушников ещё не получено)",
                        "Log(! команда Refresh недоступна для этого состояния)",
                        "Log(состояние ещё не получено — команда пропущена)",
                        "Refused(Refresh, состояние наушников ещё не получено)",
                        "Closed(—)",
                        "Connecting(11:22:33:44:55:66)",
                        "Log(RFCOMM-канал 11 открыт)",
                        "Connected(11:22:33:44:55:66, 11)",
                    }))
        << events->transcript();
}

// A device that connects but stays silent: Disconnect ends the first-state
// wait at once, not after its five seconds.
TEST_F(AWorker, DisconnectDuringTheFirstStateWaitIsHonouredAtOnce) {
    start(Model::p30i());
    device->set_silent(true);
    send(cmd::Connect{kMac, std::nullopt, std::nullopt});
    ASSERT_TRUE(device->wait_for_frames(1, 3000ms));
    const auto sent = Clock::now();
    send(cmd::Disconnect{});
    auto closed = events->wait_for<ev::Closed>(6000ms);
    const auto took = Clock::now() - sent;
    ASSERT_TRUE(closed) << events->transcript();
    EXPECT_EQ(closed->error, "подключение отменено");
    EXPECT_LT(took, 1000ms);
    EXPECT_TRUE(device->wait_until_closed(1000ms));
    // The worker goes on: the next Connect opens again.
    device->set_silent(false);
    send(cmd::Connect{kMac, std::nullopt, std::nullopt});
    EXPECT_TRUE(events->wait_for<ev::Connected>(3000ms)) << events->transcript();
}

TEST_F(AWorker, ConnectWhileLinkedClosesWithoutTextAndOpensTheNewAddress) {
    connect(Model::p30i());
    send(cmd::Connect{"11-22-33-44-55-66", Model::p30i(), std::uint8_t{10}});
    auto next = events->next();
    ASSERT_TRUE(next);
    EXPECT_EQ(describe(*next), "Closed(—)");
    next = events->next();
    ASSERT_TRUE(next);
    EXPECT_EQ(describe(*next), "Connecting(11:22:33:44:55:66)");
    auto connected = events->wait_for<ev::Connected>();
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->mac, "11:22:33:44:55:66");
    EXPECT_EQ(device->connections(), 2u);
}

// ---- without a link --------------------------------------------------------------

TEST_F(AWorker, WithoutALinkDisconnectIsIgnoredAndSettingsAreNotKept) {
    start(Model::p30i());
    send(cmd::Disconnect{});
    EXPECT_TRUE(events->drain(200ms).empty());
    send(cmd::SetGaming{true});
    auto line = events->next();
    ASSERT_TRUE(line);
    EXPECT_EQ(describe(*line), "Log(нет подключения: сначала подключитесь кликом по строке в списке устройств)");
    EXPECT_TRUE(dialer->dials().empty());

    send(cmd::Connect{kMac, std::nullopt, std::nullopt});
    ASSERT_TRUE(events->wait_for<ev::Connected>());
    (void)events->drain(300ms);
    EXPECT_EQ(short_forms(device->frames()), std::vector<std::string>{"0101:"});
}

TEST_F(AWorker, ShutdownWithoutALinkEndsTheThreadSilently) {
    start(Model::p30i());
    ASSERT_TRUE(eventually([] { return threads_named("hushlink-io") == 1; }));
    send(cmd::Shutdown{});
    EXPECT_TRUE(events->wait_disconnected(2000ms));
    EXPECT_TRUE(events->seen().empty());
    EXPECT_TRUE(eventually([] { return threads_named("hushlink-io") == 0; }));
    EXPECT_FALSE(handle.commands.send(cmd::Refresh{}));
}

TEST_F(AWorker, EndsWhenEverySenderIsGoneWithoutALink) {
    start(Model::p30i());
    { auto gone = std::move(handle.commands); }
    EXPECT_TRUE(events->wait_disconnected(2000ms));
}

TEST_F(AWorker, ShutdownWithALinkClosesItAndLeavesNoDescriptorOrThreadBehind) {
    const auto fds_before = open_fds();
    connect(Model::p20i());
    EXPECT_GT(open_fds().size(), fds_before.size());
    send(cmd::Shutdown{});
    auto next = events->next();
    ASSERT_TRUE(next);
    EXPECT_EQ(describe(*next), "Closed(—)");
    EXPECT_TRUE(events->wait_disconnected(2000ms));
    EXPECT_TRUE(device->wait_until_closed(1000ms));
    EXPECT_TRUE(eventually([] { return threads_named("hushlink-io") == 0; }));
    events.reset();
    handle = {};
    dialer.reset();
    device.reset();
    EXPECT_TRUE(eventually([&] { return open_fds() == fds_before; }));
}

// ---- an open link ---------------------------------------------------------------

TEST_F(AWorker, TheDeviceClosingTheSocketClosesTheLinkWithinOneStep) {
    connect(Model::p30i());
    device->close();
    const auto start = Clock::now();
    auto closed = events->wait_for<ev::Closed>(1000ms);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->error, "наушники закрыли соединение");
    EXPECT_LT(Clock::now() - start, 400ms);
    // No reconnect follows.
    EXPECT_TRUE(events->drain(300ms).empty());
    EXPECT_EQ(device->connections(), 1u);
}

TEST_F(AWorker, TheDeviceClosingInTheMiddleOfAFrameClosesTheLink) {
    connect(Model::p30i());
    const std::size_t before = events->seen().size();
    device->close_mid_frame();
    send(cmd::Refresh{});
    auto closed = events->wait_for<ev::Closed>(1000ms);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->error, "наушники закрыли соединение");
    // The half frame is never taken for a frame.
    const auto& seen = events->seen();
    EXPECT_TRUE(std::none_of(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end(), [](auto& e) {
        return std::holds_alternative<ev::State>(e) || describe(e).rfind("Log(← ", 0) == 0;
    }));
}

TEST_F(AWorker, ASettingThatCannotBeSentInTimeClosesTheLink) {
    connect(Model::p30i());
    device->set_stalled(true);
    // A Raw body is sent unchanged, however long: this one cannot fit into the socket buffers.
    send(cmd::Raw{{0x01, 0x87}, protocol::Bytes(4 << 20, 0x00)});
    auto closed = events->wait_for<ev::Closed>(2000ms);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->error, "таймаут отправки");
}

TEST_F(AWorker, ThreeRefreshesInOnePassMakeOneRequest) {
    connect(Model::p30i());
    // The Raw frame's pause keeps the worker inside one pass while the refreshes queue up.
    send(cmd::Raw{{0x99, 0x99}, {}});
    send(cmd::Refresh{});
    send(cmd::Refresh{});
    send(cmd::Refresh{});
    (void)events->drain(600ms);
    EXPECT_EQ(short_forms(device->frames()), (std::vector<std::string>{"9999:", "0101:", "0101:"}));
}

TEST_F(AWorker, ASettingThenDisconnectInOnePassSendsTheSettingAndItsRequestFirst) {
    connect(Model::p30i());
    send(cmd::SetGaming{true});
    send(cmd::Disconnect{});
    auto closed = events->wait_for<ev::Closed>(1000ms);
    ASSERT_TRUE(closed);
    EXPECT_FALSE(closed->error);
    ASSERT_TRUE(device->wait_until_closed(1000ms));  // it has read everything sent before the close
    const auto frames = device->frames();
    ASSERT_EQ(short_forms(frames), (std::vector<std::string>{"0187:01", "0101:"}));
    // The worker pauses 150 ms; the device's own read of the first frame may
    // come late on a loaded machine, which shortens the gap it sees.
    EXPECT_GE(frames[1].at - frames[0].at, 100ms);
}

TEST_F(AWorker, NoiseAndFalseHeadersNeitherCloseTheLinkNorStopStates) {
    connect(Model::p30i());
    protocol::Bytes hostile(300000);
    for (std::size_t i = 0; i < hostile.size(); ++i) hostile[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (std::size_t i = 0; i + 9 < hostile.size(); i += 997) {
        const std::array<std::uint8_t, 9> false_header = {0x09, 0xFF, 0x00, 0x00, 0x01, 0x01, 0x01, 0x01, 0x10};
        std::copy(false_header.begin(), false_header.end(), hostile.begin() + static_cast<std::ptrdiff_t>(i));
    }
    device->inject(hostile);
    send(cmd::SetGaming{true});
    auto state = events->wait_for<ev::State>(3000ms, [](const ev::State& s) { return s.state.gaming; });
    ASSERT_TRUE(state) << "no state after the noise";
    EXPECT_EQ(state->state, device->state());
    EXPECT_TRUE(std::none_of(events->seen().begin(), events->seen().end(),
                             [](auto& e) { return std::holds_alternative<ev::Closed>(e); }));
}

TEST_F(AWorker, ABadChecksumIsLoggedAndPublishesNothing) {
    connect(Model::p30i());
    device->corrupt_checksums(1);
    send(cmd::Refresh{});
    ASSERT_TRUE(events->wait_for_log("! пакет 0101 с неверной контрольной суммой", 1000ms));
    const auto seen = events->seen();
    EXPECT_EQ(describe(seen[seen.size() - 2]).rfind("Log(← 09ff00000101", 0), 0u);
    send(cmd::Refresh{});
    EXPECT_TRUE(events->wait_for<ev::State>(1000ms));
}

// Both an earbud and a speaker, idle at once: one request every 2 s, two frames
// each time for the speaker. With every command sender gone the worker keeps
// serving its link, and ends once the link closes.
TEST(IdleWorkers, RequestTheStateEveryTwoSecondsAndOutliveTheirSenders) {
    struct Run {
        std::shared_ptr<EmulatedDevice> device;
        WorkerHandle handle;
        std::size_t per_request;
    };
    std::vector<Run> runs;
    for (auto [model, per_request] : {std::pair{Model::p30i(), 1u}, std::pair{by_id("A31X1"), 2u}}) {
        auto device = std::make_shared<EmulatedDevice>(model);
        auto handle = start_worker(std::make_shared<EmulatorDialer>(device, 10));
        handle.commands.send(cmd::Connect{kMac, std::nullopt, std::nullopt});
        runs.push_back({device, std::move(handle), per_request});
    }
    for (auto& run : runs) {
        EventReader reader(run.handle.events);
        ASSERT_TRUE(reader.wait_for<ev::Connected>());
        run.handle.commands = {};  // every sender gone
    }
    std::this_thread::sleep_for(4300ms);
    for (auto& run : runs) {
        const auto frames = run.device->frames();
        // The first request knows no model yet: 01 01 alone, then the polls.
        std::vector<std::string> expected{"0101:"};
        for (int poll = 0; poll < 2; ++poll) {
            expected.push_back("0101:");
            if (run.per_request == 2) expected.push_back("0104:");
        }
        ASSERT_EQ(short_forms(frames), expected);
        for (std::size_t at : {std::size_t{1}, 1 + run.per_request}) {
            const auto gap = frames[at].at - frames[at == 1 ? 0 : 1].at;
            EXPECT_GE(gap, 2000ms);
            EXPECT_LT(gap, 2400ms);
        }
        EventReader reader(run.handle.events);
        const auto polled = log_lines(reader.drain(10ms));
        EXPECT_EQ(std::count(polled.begin(), polled.end(), std::string("→ ") + kStateRequest), 2);
        run.device->close();
        auto closed = reader.wait_for<ev::Closed>(1000ms);
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->error, "наушники закрыли соединение");
        EXPECT_TRUE(reader.wait_disconnected(1000ms));
    }
}

// The idle poll wakes a caller asleep on the events' descriptor once, with
// the answer: the request's line and the new state come together. A poll left
// unanswered wakes it by itself, with the line alone.
TEST_F(AWorker, AnIdlePollWakesTheCallerOnceWithItsAnswerOrAloneWithoutOne) {
    connect(Model::p30i());
    Receiver<WorkerEvent>& rx = handle.events;
    const int fd = rx.wake_fd();
    const auto woken = [&] {
        rx.clear_wake();
        while (rx.try_recv()) {
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) != 1) return std::vector<WorkerEvent>{};
        std::vector<WorkerEvent> got;
        while (auto event = rx.try_recv()) got.push_back(std::move(*event));
        return got;
    };
    const auto lines = [](const std::vector<WorkerEvent>& got) {
        std::vector<std::string> out;
        for (const auto& e : got) {
            if (const auto* log = std::get_if<ev::Log>(&e)) out.push_back(log->line);
        }
        return out;
    };
    const auto has_state = [](const std::vector<WorkerEvent>& got) {
        return std::any_of(got.begin(), got.end(), [](const WorkerEvent& e) { return std::holds_alternative<ev::State>(e); });
    };

    auto answered = woken();
    ASSERT_FALSE(answered.empty()) << "no wake within the poll's 2 s";
    auto seen = lines(answered);
    EXPECT_EQ(seen.front(), std::string("→ ") + kStateRequest);
    EXPECT_TRUE(has_state(answered)) << "woken for the request before its answer";

    device->set_silent(true);
    auto unanswered = woken();
    ASSERT_FALSE(unanswered.empty()) << "an unanswered poll never woke the caller";
    EXPECT_EQ(lines(unanswered), std::vector<std::string>{std::string("→ ") + kStateRequest});
    EXPECT_FALSE(has_state(unanswered));
}

// ---- settings -----------------------------------------------------------------------

struct SettingCase {
    const char* name;
    const char* model;
    Command command;
    std::vector<std::string> frames;                // command:body, in order
    std::function<bool(const DeviceState&)> shows;  // the next state shows the change
};

void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

class Settings : public AWorker, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(Settings, SendExactlyTheirFramesThenRequestTheStateAfterThePause) {
    const auto& c = GetParam();
    const Model model = by_id(c.model);
    const bool speaker = protocol::info(model).family == protocol::Family::Speaker;
    connect(model);
    send(c.command);

    auto expected = c.frames;
    expected.push_back("0101:");
    if (speaker) expected.push_back("0104:");
    ASSERT_TRUE(device->wait_for_frames(expected.size(), 1000ms));
    auto state = events->wait_for<ev::State>(1000ms, [&](const ev::State& s) { return c.shows(s.state); });
    const auto frames = device->frames();
    ASSERT_EQ(short_forms(frames), expected);
    const auto pause = frames[c.frames.size()].at - frames[c.frames.size() - 1].at;
    EXPECT_GE(pause, 100ms);  // 150 ms, less the device's late read under load
    EXPECT_LT(pause, 500ms);
    ASSERT_TRUE(state) << "the device's next state does not show " << c.name;
    EXPECT_EQ(state->state, device->state());

    // Every frame sent is logged whole, in order, the state request after them.
    std::vector<std::string> sent;
    for (const auto& line : log_lines(events->seen())) {
        if (line.rfind("→ ", 0) == 0) sent.push_back(line);
    }
    ASSERT_GE(sent.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sent[sent.size() - expected.size() + i], "→ " + hex_of(frames[i].wire));
    }
}

const auto kNoise = [](Ambient a, AncMode m, Scene s, int manual, int adaptive, bool wind, int sens) {
    return [=](const DeviceState& st) {
        return st.noise && st.noise->ambient == a && st.noise->anc_mode == m && st.noise->scene == s &&
               st.noise->manual == manual && st.noise->adaptive == adaptive && st.noise->wind == wind &&
               st.noise->sensitivity == sens;
    };
};

const auto kSlot = [](Side side, Press press, int action) {
    return [=](const DeviceState& st) {
        return std::any_of(st.buttons.begin(), st.buttons.end(),
                           [&](auto& b) { return b.side == side && b.press == press && b.action == action; });
    };
};

// The sample P30i: Classical preset, noise (NoiseCanceling, Adaptive, Outdoor,
// manual 3, adaptive 4, wind on, sensitivity unset), slot bytes 66 66 22 33 00 11 44 3F.
// The sample P20i: slots 66 66 22 33 00(off) 11.
INSTANTIATE_TEST_SUITE_P(
    Commands, Settings,
    ::testing::Values(
        SettingCase{"preset", "A3959", cmd::SetPreset{2}, {"0283:0200a09682787878787878007b7a7878787878787800"},
                    [](const DeviceState& s) { return s.eq_preset == 2 && s.eq_bands && (*s.eq_bands)[0] == 40; }},
        SettingCase{"custom eq", "A3959", cmd::SetCustomEq{{60, 0, 0, 0, 0, 0, 0, -60}},
                    {"0283:fefeb47878787878783c78788074797779777c6f7800"},
                    [](const DeviceState& s) {
                        return s.eq_preset == 0xFEFE && s.eq_bands && (*s.eq_bands)[0] == 60 && (*s.eq_bands)[7] == -60;
                    }},
        SettingCase{"gaming", "A3959", cmd::SetGaming{true}, {"0187:01"}, [](const DeviceState& s) { return s.gaming; }},
        SettingCase{"touch tone", "A3959", cmd::SetTouchTone{false}, {"0183:00"},
                    [](const DeviceState& s) { return !s.touch_tone; }},
        SettingCase{"button both earbuds", "A3959", cmd::SetButton{Side::Left, Press::Double, 6, true},
                    {"0481:000026"}, kSlot(Side::Left, Press::Double, 6)},
        SettingCase{"button keeps the other nibble", "A3959", cmd::SetButton{Side::Right, Press::Long, 6, true},
                    {"0481:010136"}, kSlot(Side::Right, Press::Long, 6)},
        SettingCase{"button off", "A3959", cmd::SetButton{Side::Left, Press::Single, 6, false}, {"0481:0002ff"},
                    kSlot(Side::Left, Press::Single, 15)},
        SettingCase{"reset buttons", "A3959", cmd::ResetButtons{}, {"0482:"},
                    [](const DeviceState& s) { return s.buttons == sample_state(Model::p30i()).buttons; }},
        SettingCase{"ambient", "A3959", cmd::SetAmbient{Ambient::Transparency}, {"0681:0134010101ff01"},
                    kNoise(Ambient::Transparency, AncMode::Adaptive, Scene::Outdoor, 3, 4, true, 255)},
        SettingCase{"anc mode", "A3959", cmd::SetAncMode{AncMode::MultiScene}, {"0681:0034000201ff01"},
                    kNoise(Ambient::NoiseCanceling, AncMode::MultiScene, Scene::Outdoor, 3, 4, true, 255)},
        SettingCase{"manual anc clamped up", "A3959", cmd::SetManualAnc{0}, {"0681:0014000101ff01"},
                    kNoise(Ambient::NoiseCanceling, AncMode::Adaptive, Scene::Outdoor, 1, 4, true, 255)},
        SettingCase{"adaptive anc clamped down", "A3959", cmd::SetAdaptiveAnc{9}, {"0681:0035000101ff01"},
                    kNoise(Ambient::NoiseCanceling, AncMode::Adaptive, Scene::Outdoor, 3, 5, true, 255)},
        SettingCase{"wind", "A3959", cmd::SetWindSuppression{false}, {"0681:0034000100ff01"},
                    kNoise(Ambient::NoiseCanceling, AncMode::Adaptive, Scene::Outdoor, 3, 4, false, 255)},
        SettingCase{"sensitivity", "A3959", cmd::SetSensitivity{7}, {"0681:00340001010701"},
                    kNoise(Ambient::NoiseCanceling, AncMode::Adaptive, Scene::Outdoor, 3, 4, true, 7)},
        SettingCase{"scene", "A3959", cmd::SetMultiScene{Scene::Indoor}, {"0681:0034000101ff02"},
                    kNoise(Ambient::NoiseCanceling, AncMode::Adaptive, Scene::Indoor, 3, 4, true, 255)},
        SettingCase{"ambient cycle", "A3959", cmd::SetAmbientCycle{3}, {"0682:03"},
                    [](const DeviceState& s) { return s.ambient_cycle == 3; }},
        SettingCase{"surround", "A3959", cmd::SetSurround{true}, {"0286:01"},
                    [](const DeviceState& s) { return s.surround == true; }},
        SettingCase{"auto power off", "A3959", cmd::SetAutoPowerOff{true, 3}, {"0186:0103"},
                    [](const DeviceState& s) { return s.auto_power_off == protocol::AutoPowerOff{true, 3}; }},
        SettingCase{"low battery prompt", "A3959", cmd::SetLowBatteryPrompt{false}, {"1082:00"},
                    [](const DeviceState& s) { return s.low_battery_prompt == false; }},
        SettingCase{"dual connections", "A3959", cmd::SetDualConnections{true}, {"0b84:01"},
                    [](const DeviceState& s) { return s.dual_connections == true; }},
        SettingCase{"raw", "A3959", cmd::Raw{{0x01, 0x87}, {0x01}}, {"0187:01"},
                    [](const DeviceState& s) { return s.gaming; }},
        SettingCase{"p20i gaming", "A3949", cmd::SetGaming{true}, {"0187:01"},
                    [](const DeviceState& s) { return s.gaming; }},
        SettingCase{"p20i enable", "A3949", cmd::SetButton{Side::Left, Press::Long, 3, true},
                    {"0481:000103", "0483:000101"}, kSlot(Side::Left, Press::Long, 3)},
        SettingCase{"p20i disable", "A3949", cmd::SetButton{Side::Right, Press::Double, 3, false}, {"0483:010000"},
                    kSlot(Side::Right, Press::Double, 15)},
        SettingCase{"a20i enable", "A3948", cmd::SetButton{Side::Right, Press::Single, 2, true},
                    {"0481:010262", "0483:010201"}, kSlot(Side::Right, Press::Single, 2)},
        SettingCase{"speaker preset", "A31X1", cmd::SetSpeakerPreset{3}, {"028b:03"},
                    [](const DeviceState& s) { return s.eq_preset == 3; }},
        SettingCase{"speaker preset by earbud id", "A31X1", cmd::SetPreset{2}, {"028b:02"},
                    [](const DeviceState& s) { return s.eq_preset == 2; }},
        SettingCase{"speaker custom eq", "A31X1", cmd::SetSpeakerCustomEq{{60, -30, 90}},
                    {"0284:01", "028b:fe",
                     "0288:a5070ab4070a5a070ab4010ab4070a78070a78070a78070a78070a78070a"},
                    [](const DeviceState& s) {
                        return s.eq_preset == 0xFE && s.eq_bands &&
                               *s.eq_bands == std::array<std::int16_t, 10>{60, -30, 60};
                    }},
        SettingCase{"raw to a partial model", "A3953", cmd::Raw{{0x01, 0x87}, {0x01}}, {"0187:01"},
                    [](const DeviceState&) { return true; }}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

struct RefusalCase {
    const char* model;
    bool model_given;
    Command command;
    const char* debug;
    protocol::Refusal reason;
};

class Refusals : public AWorker, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, LogTwoLinesSendNothingAndKeepTheLink) {
    const auto& c = GetParam();
    const Model model = by_id(c.model);
    connect(model, c.model_given ? std::optional(model) : std::nullopt);
    send(c.command);
    const auto drained = events->drain(300ms);
    EXPECT_EQ(log_lines(drained), (std::vector<std::string>{fmt::format("! команда {} недоступна для этого состояния", c.debug),
                                               "состояние ещё не получено — команда пропущена"}));
    // The refusal also travels as a value, for the terminal to report.
    std::vector<std::string> refusals;
    for (const auto& e : drained) {
        if (std::holds_alternative<ev::Refused>(e)) refusals.push_back(describe(e));
    }
    EXPECT_EQ(refusals, (std::vector<std::string>{describe(ev::Refused{c.command, c.reason})}));
    EXPECT_TRUE(device->frames().empty());
    // The link is still open and takes Raw.
    send(cmd::Raw{{0x01, 0x87}, {0x01}});
    ASSERT_TRUE(device->wait_for_frames(2, 1000ms));
    EXPECT_EQ(short_form(device->frames()[0]), "0187:01");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Refusals,
    ::testing::Values(RefusalCase{"A3953", false, cmd::SetGaming{true}, "SetGaming(true)", Refusal::ReadOnlyModel},
                      RefusalCase{"A3961", true, cmd::SetPreset{2}, "SetPreset(2)", Refusal::ReadOnlyModel},
                      RefusalCase{"A3949", false, cmd::SetButton{Side::Right, Press::Triple, 1, true},
                                  "SetButton { side: Right, press: Triple, action: 1, enabled: true }",
                                  Refusal::NoButtonSlot},
                      RefusalCase{"A3949", false, cmd::SetAmbient{Ambient::Transparency},
                                  "SetAmbient(Transparency)", Refusal::NoNoiseBlock},
                      RefusalCase{"A3959", false, cmd::SetPreset{21}, "SetPreset(21)", Refusal::UnknownPreset},
                      RefusalCase{"A3959", false, cmd::SetSpeakerPreset{1}, "SetSpeakerPreset(1)",
                                  Refusal::SpeakerOnly},
                      RefusalCase{"A31X1", false, cmd::SetGaming{true}, "SetGaming(true)",
                                  Refusal::NotForThisSpeaker},
                      RefusalCase{"A3116", false, cmd::SetSpeakerPreset{1}, "SetSpeakerPreset(1)",
                                  Refusal::NotForThisSpeaker}));

// A device that floods state packets while nobody takes the events: the
// worker stops reading once a bounded number of events wait, and goes on when
// they are taken.
TEST_F(AWorker, AFloodWithNobodyTakingTheEventsQueuesABoundedNumber) {
    connect(Model::p30i());
    device->set_flood(true);
    std::this_thread::sleep_for(1500ms);
    std::size_t waiting = 0;
    while (handle.events.try_recv()) ++waiting;
    device->set_flood(false);
    // A 2048-byte read holds at most 23 state packets: a Log and a State each.
    EXPECT_GE(waiting, 256u) << "the device did flood";
    EXPECT_LE(waiting, 256u + 46u);
    // Taken: the link is served again.
    EXPECT_TRUE(events->wait_for<ev::State>(1000ms)) << events->transcript();
    send(cmd::SetGaming{true});
    EXPECT_TRUE(events->wait_for<ev::State>(2000ms, [](const ev::State& e) { return e.state.gaming; }));
}

// A thousand presets given at once: the queued ones merge, the newest wins
// within moments, the device's answers are read meanwhile and the link stays.
TEST_F(AWorker, AFloodOfOneSettingSendsTheNewestSoonAndKeepsTheLink) {
    connect(by_id("A3959"));
    for (int i = 0; i < 1000; ++i) send(cmd::SetPreset{static_cast<std::uint16_t>(i % 20)});
    send(cmd::SetGaming{true});
    auto last = events->wait_for<ev::State>(3000ms, [](const ev::State& e) {
        return e.state.eq_preset == 999 % 20 && e.state.gaming;
    });
    ASSERT_TRUE(last) << "the newest preset did not arrive";
    const auto sent = short_forms(device->frames());
    const auto presets = std::count_if(sent.begin(), sent.end(), [](const std::string& f) { return f.rfind("0283:", 0) == 0; });
    EXPECT_LE(presets, 3) << "the queued presets were not merged";
    EXPECT_EQ(handle.backlog->waiting(), 0u);
    EXPECT_TRUE(std::none_of(events->seen().begin(), events->seen().end(),
                             [](auto& e) { return std::holds_alternative<ev::Closed>(e); }));
}

// Settings given before a Disconnect go out first; those the link cannot
// carry any more are settled, so the backlog empties.
TEST_F(AWorker, SettingsQueuedBeforeADisconnectGoOutAndTheBacklogEmpties) {
    connect(Model::p30i());
    // The first goes out at once; the others arrive within its pause and merge.
    const std::vector<Command> given{cmd::Raw{{0x99, 0x99}, {}}, cmd::SetGaming{true}, cmd::SetTouchTone{false},
                                     cmd::SetGaming{false}};
    ASSERT_TRUE(handle.backlog->admit(given));
    for (const Command& c : given) send(c);
    send(cmd::Disconnect{});
    ASSERT_TRUE(events->wait_for<ev::Closed>(2000ms));
    ASSERT_TRUE(device->wait_until_closed(1000ms));
    EXPECT_EQ(short_forms(device->frames()),
              (std::vector<std::string>{"9999:", "0101:", "0183:00", "0101:", "0187:00", "0101:"}));
    EXPECT_EQ(handle.backlog->waiting(), 0u);
}

// ---- settings encoded on top of the ones sent before them ------------------------------

// The sample P30i: noise cancelling, adaptive, strengths 3 and 4, wind
// suppression on, no sensitivity, outdoor scene; the noise block goes out
// whole with every noise setting.
struct ComposeCase {
    const char* name;
    Command first;
    Command second;
    const char* first_frame;
    const char* second_frame;  // keeps what the first one set
};

void PrintTo(const ComposeCase& c, std::ostream* os) { *os << c.name; }

class Compose : public AWorker, public ::testing::WithParamInterface<ComposeCase> {};

TEST_P(Compose, TheSecondSettingKeepsTheFirst) {
    const auto& c = GetParam();
    connect(Model::p30i());
    send(c.first);
    send(c.second);
    ASSERT_TRUE(device->wait_for_frames(3, 2000ms));
    const auto sent = short_forms(device->frames());
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 3),
              (std::vector<std::string>{c.first_frame, "0101:", c.second_frame}));
    // And the device ends in both.
    const std::string second_body = std::string(c.second_frame).substr(5);
    ASSERT_TRUE(events->wait_for<ev::State>(2000ms, [&](const ev::State& e) {
        return e.state.noise && hex_of(std::span(e.state.raw).subspan(64, 7)) == second_body;
    })) << events->transcript();
}

INSTANTIATE_TEST_SUITE_P(
    Noise, Compose,
    ::testing::Values(
        ComposeCase{"NormalThenWindOff", cmd::SetAmbient{Ambient::Normal}, cmd::SetWindSuppression{false},
                    "0681:02340201" "01ff01", "0681:02340201" "00ff01"},
        ComposeCase{"TransparencyThenManualStrength", cmd::SetAmbient{Ambient::Transparency}, cmd::SetManualAnc{2},
                    "0681:01340101" "01ff01", "0681:01240101" "01ff01"},
        ComposeCase{"TwoStepsOfTheCycle", cmd::NextAmbient{}, cmd::NextAmbient{}, "0681:01340101" "01ff01",
                    "0681:02340201" "01ff01"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two presses of a key bound to "next", 50 ms apart, while the device is
// still busy with the one before: two steps, as two slow presses.
TEST_F(AWorker, TwoQuickStepsBehindAnotherSettingAreTwoSteps) {
    connect(Model::p30i());
    send(cmd::SetGaming{true});
    send(cmd::NextAmbient{});
    std::this_thread::sleep_for(50ms);
    send(cmd::NextAmbient{});
    ASSERT_TRUE(device->wait_for_frames(6, 2000ms));
    const auto sent = short_forms(device->frames());
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 6),
              (std::vector<std::string>{"0187:01", "0101:", "0681:01340101" "01ff01", "0101:",
                                        "0681:02340201" "01ff01", "0101:"}));
}

// The answer to a request sent before the setting comes during its pause:
// it does not show the setting yet, so the next one is still encoded on top.
TEST_F(AWorker, AnEarlierAnswerDuringThePauseKeepsTheSettingCarried) {
    connect(Model::p30i());
    const DeviceState before = sample_state(Model::p30i());
    send(cmd::SetAmbient{Ambient::Normal});
    ASSERT_TRUE(device->wait_for_frames(1, 1000ms));
    device->inject(encode_device_frame(protocol::kStateCommand, before.raw));
    ASSERT_TRUE(events->wait_for<ev::State>(1000ms, [](const ev::State& e) {
        return e.state.noise && e.state.noise->ambient == Ambient::NoiseCanceling;
    }));
    send(cmd::SetWindSuppression{false});
    ASSERT_TRUE(device->wait_for_frames(3, 2000ms));
    EXPECT_EQ(short_forms(device->frames())[2], "0681:02340201" "00ff01");
}

// A model that lacks a setting is refused it by name, and nothing is sent.
TEST_F(AWorker, GamingOnAnA20iIsRefusedAndNothingIsSent) {
    connect(Model::a20i());
    send(cmd::SetGaming{true});
    auto refused = events->wait_for<ev::Refused>(1000ms);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason, Refusal::NotOnModel);
    EXPECT_EQ(protocol::refusal_text(refused->reason, refused->command, Model::a20i()),
              "у A20i нет игрового режима");
    (void)events->drain(300ms);
    EXPECT_TRUE(device->frames().empty());
}


// A control command held behind a setting when the device drops the link
// during the setting's pause: the end settles it, and nothing of it is
// left to act on the next link.
struct HeldAtTheEnd {
    const char* name;
    Command held;
    bool worker_ends;                     // Shutdown: the worker is done
    std::optional<std::string> connects;  // Connect: opened next, at this address
};

class HeldCommands : public AWorker, public ::testing::WithParamInterface<HeldAtTheEnd> {};

TEST_P(HeldCommands, AreSettledByALinkThatTheDeviceDrops) {
    const HeldAtTheEnd& c = GetParam();
    connect(Model::p30i());
    // The Raw frame's pause keeps the worker in one pass while the preset and
    // the held command queue up; the device closes once the preset is in,
    // after the Raw frame and the state request that follows its pause.
    device->close_after_frames(3);
    send(cmd::Raw{{0x99, 0x99}, {}});
    send(cmd::SetPreset{3});
    send(c.held);
    auto closed = events->wait_for<ev::Closed>(2000ms);
    ASSERT_TRUE(closed) << events->transcript();
    EXPECT_FALSE(closed->error) << "the end was asked for: " << *closed->error;
    if (c.worker_ends) {
        EXPECT_TRUE(events->wait_disconnected(1000ms)) << events->transcript();
        return;
    }
    if (c.connects) {
        auto connected = events->wait_for<ev::Connected>(3000ms);
        ASSERT_TRUE(connected) << events->transcript();
        EXPECT_EQ(connected->mac, *c.connects);
    } else {
        // Nothing happens until the next Connect, whose link then stays.
        EXPECT_TRUE(events->drain(300ms).empty()) << events->transcript();
        send(cmd::Connect{kMac, std::nullopt, std::nullopt});
        ASSERT_TRUE(events->wait_for<ev::Connected>(3000ms)) << events->transcript();
    }
    const auto after = events->drain(500ms);
    EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](auto& e) { return std::holds_alternative<ev::Closed>(e); }))
        << events->transcript();
    EXPECT_EQ(device->connections(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Held, HeldCommands,
    ::testing::Values(HeldAtTheEnd{"Disconnect", cmd::Disconnect{}, false, std::nullopt},
                      HeldAtTheEnd{"Shutdown", cmd::Shutdown{}, true, std::nullopt},
                      HeldAtTheEnd{"Connect", cmd::Connect{"aa:bb:cc:dd:ee:02", std::nullopt, std::nullopt}, false,
                                   "AA:BB:CC:DD:EE:02"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AWorker, ADeviceIgnoringSettingsStillAnswersAndTheStateStaysAsItWas) {
    connect(Model::p30i());
    device->set_ignore_settings(true);
    send(cmd::SetGaming{true});
    auto state = events->wait_for<ev::State>(1000ms);
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->state.gaming);
}

}  // namespace
}  // namespace hushlink::transport
