// The session without a window: start-up, worker events, scan events, the
// connection operations and what observers are told.

#include <gtest/gtest.h>

#include <thread>

#include "emulator/state_builder.hpp"
#include "protocol/catalogue.hpp"
#include "session/fakes.hpp"

namespace hushlink::test {
namespace {

using session::Change;
using session::ConnectionStatus;
namespace st = session::status;

// Builds start-up input with only the address text and the connect-now flag set. Every other field
// keeps its default, so no model, channel or saved device is given unless a test adds one.
session::Start start_at(std::string mac, bool connect_now = false) {
    session::Start s;
    s.mac = std::move(mac);
    s.connect_now = connect_now;
    return s;
}

// --- start-up ---

TEST(SessionStartUp, SavedDeviceIsOnlyNamedWhileAGivenAddressConnectsAtOnce) {
    // An address without connect-now only starts a scan and names the device in the log, which
    // waits for a click on its row. Nothing goes to the worker.
    SessionRig a(start_at("AA:BB:CC:DD:EE:FF"));
    a.session->start();
    EXPECT_TRUE(a.session->scanning());
    EXPECT_EQ(a.session->log_lines(),
              (std::deque<std::string>{
                  "Поиск Bluetooth-устройств…",
                  "Сохранённое устройство: AA:BB:CC:DD:EE:FF — подключается кликом по его строке в списке",
              }));
    EXPECT_TRUE(a.sent().empty());

    // With connect-now, start() sends Connect at once. The surrounding spaces are trimmed from the
    // address and channel text "12" becomes channel 12.
    session::Start given = start_at(" 11:22:33:44:55:66 ", true);
    given.channel = "12";
    given.model = protocol::Model::p30i();
    SessionRig b(given);
    b.session->start();
    EXPECT_EQ(b.sent(), (std::vector<Command>{cmd::Connect{"11:22:33:44:55:66", protocol::Model::p30i(), 12}}));
    EXPECT_EQ(b.session->status(), ConnectionStatus(st::Connecting{"11:22:33:44:55:66"}));
    EXPECT_TRUE(b.logged("Подключение к 11:22:33:44:55:66…"));
    // A direct connect at start-up spends the one-time auto-connect, so a later scan list cannot
    // dial again on its own.
    EXPECT_TRUE(b.session->auto_connect_done());
}

// --- worker events ---

TEST(SessionEvents, ConnectionLifecycle) {
    SessionRig rig;
    // Connecting only moves the status and tells observers Status. Nothing is saved until
    // Connected arrives.
    rig.event(ev::Connecting{"AA:BB:CC:DD:EE:FF"});
    EXPECT_TRUE(rig.process());
    EXPECT_EQ(rig.session->status(), ConnectionStatus(st::Connecting{"AA:BB:CC:DD:EE:FF"}));
    EXPECT_EQ(rig.changes, std::vector<Change>{Change::Status});
    EXPECT_TRUE(rig.saves->empty());

    // The first state comes before Connected.
    rig.changes.clear();
    // The first State comes before Connected. Observers hear State, then Target when Connected
    // fills the address and channel texts, then Status. The saved device is written exactly once.
    rig.event(ev::State{p30i_state(80, 75)});
    rig.event(ev::Connected{protocol::Model::p30i(), "AA:BB:CC:DD:EE:FF", 12});
    rig.process();
    EXPECT_EQ(rig.changes, (std::vector<Change>{Change::State, Change::Target, Change::Status}));
    EXPECT_EQ(rig.session->status(), ConnectionStatus(st::Connected{protocol::Model::p30i(), 12}));
    EXPECT_EQ(rig.session->address(), "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(rig.session->mac_text, "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(rig.session->channel_text, "12");
    ASSERT_EQ(rig.saves->size(), 1u);
    EXPECT_EQ(rig.saves->front(), (config::SavedDevice{protocol::Model::p30i(), "AA:BB:CC:DD:EE:FF", 12}));
    EXPECT_EQ(rig.session->saved(), rig.saves->front());
    EXPECT_TRUE(rig.logged("Подключено: soundcore P30i (A3959) (канал 12)"));
    // The tooltip puts the model's short name and the status on the first line, then one line per
    // battery that has a level. "(заряжается)" is added where that battery charges.
    EXPECT_EQ(rig.session->tray_text(), "P30i · подключено\nЛевый наушник: 80% (заряжается)\nПравый наушник: 75%");

    // A right level of nullopt drops the right bud's line entirely rather than showing an empty
    // value.
    rig.event(ev::State{p30i_state(80, std::nullopt)});
    rig.process();
    ASSERT_TRUE(rig.session->state());
    EXPECT_EQ(rig.session->state()->battery2, std::nullopt);
    EXPECT_EQ(rig.session->tray_text(), "P30i · подключено\nЛевый наушник: 80% (заряжается)");

    rig.changes.clear();
    // A Log event is copied into the log verbatim. A Closed with no error returns to Idle, clears
    // the state and the address, and reports State before Status.
    rig.event(ev::Log{"← 09ff"});
    rig.event(ev::Closed{});
    rig.process();
    EXPECT_EQ(rig.changes, (std::vector<Change>{Change::State, Change::Status}));
    EXPECT_EQ(rig.session->status(), ConnectionStatus(st::Idle{}));
    EXPECT_FALSE(rig.session->state());
    EXPECT_EQ(rig.session->address(), "");
    const auto& log = rig.session->log_lines();
    EXPECT_EQ(log[log.size() - 2], "← 09ff");
    EXPECT_EQ(log.back(), "Соединение закрыто");
    EXPECT_EQ(rig.session->tray_text(), "не подключено");

    // A Closed that carries an error text becomes Failed. It is logged with the "Ошибка: " prefix
    // and the tooltip shows a generic failure.
    rig.event(ev::Closed{"наушники закрыли соединение"});
    rig.process();
    EXPECT_EQ(rig.session->status(), ConnectionStatus(st::Failed{"наушники закрыли соединение"}));
    EXPECT_EQ(rig.session->log_lines().back(), "Ошибка: наушники закрыли соединение");
    EXPECT_EQ(rig.session->tray_text(), "ошибка подключения");
    // A failure does not add to the saves; only Connected does.
    EXPECT_EQ(rig.saves->size(), 1u) << "only Connected writes the configuration";
}

// "×" while connecting: the worker ends the opening with its cancellation
// error, which the window shows as what the user asked for, not as a failure.
TEST(SessionEvents, ACancelledOpeningIsNoFailure) {
    SessionRig rig;
    rig.session->mac_text = "AA:BB:CC:DD:EE:FF";
    rig.session->connect();
    // Disconnect during the opening marks the coming cancellation error as requested. It then
    // lands as Idle with its own line, not as Failed.
    rig.session->disconnect();
    rig.event(ev::Closed{"подключение отменено"});
    rig.process();
    EXPECT_EQ(rig.session->status(), ConnectionStatus(st::Idle{}));
    EXPECT_EQ(rig.session->log_lines().back(), "Подключение отменено");
    EXPECT_FALSE(rig.logged("Ошибка: подключение отменено"));

    // Cancelled and at once connected elsewhere: the late end of the first
    // opening leaves the second one alone; its own failure is a failure.
    rig.session->connect();
    rig.session->disconnect();
    rig.session->mac_text = "11:22:33:44:55:66";
    rig.session->connect();
    rig.event(ev::Closed{"подключение отменено"});
    rig.process();
    EXPECT_EQ(rig.session->status(), ConnectionStatus(st::Connecting{"11:22:33:44:55:66"}));
    rig.event(ev::Closed{"наушники закрыли соединение"});
    rig.process();
    EXPECT_EQ(rig.session->status(), ConnectionStatus(st::Failed{"наушники закрыли соединение"}));
}

// "Отключить" and the device's own end cross: the link the user ended is no failure.
TEST(SessionEvents, TheUsersDisconnectIsNoFailureWhenTheDeviceClosesFirst) {
    SessionRig rig;
    rig.session->mac_text = "AA:BB:CC:DD:EE:FF";
    rig.session->connect();
    rig.event(ev::Connected{protocol::Model::p30i(), "AA:BB:CC:DD:EE:FF", 10});
    rig.process();
    // The user's disconnect wins over a device close that arrives after it. The result is Idle
    // with the plain closed line and no error line.
    rig.session->disconnect();
    rig.event(ev::Closed{"наушники закрыли соединение"});
    rig.process();
    EXPECT_EQ(rig.session->status(), ConnectionStatus(st::Idle{}));
    EXPECT_FALSE(rig.logged("Ошибка: наушники закрыли соединение"));
    EXPECT_EQ(rig.session->log_lines().back(), "Соединение закрыто");
}

// A link that was up and dropped is lost, and so is every failed attempt to
// get that device back, until it is back or the user ends the matter; a
// device never reached is a plain failure.
TEST(SessionEvents, ALinkThatDroppedIsLostUntilItIsBack) {
    SessionRig rig;
    // connected() dials the current mac_text and feeds back Connected. failed() closes with an
    // error and reads the status as Failed; std::get throws if it is anything else, which fails
    // the test.
    auto connected = [&](const char* mac) {
        rig.session->mac_text = mac;
        rig.session->connect();
        rig.event(ev::Connected{protocol::Model::p30i(), mac, 10});
        rig.process();
    };
    auto failed = [&](const char* error) {
        rig.event(ev::Closed{error});
        rig.process();
        return std::get<st::Failed>(rig.session->status());
    };
    connected("AA:BB:CC:DD:EE:FF");
    // The third field of Failed is the lost flag read below. A device that was up and then dropped
    // counts as lost, and the tooltip says the connection was lost.
    EXPECT_EQ(failed("наушники закрыли соединение"), (st::Failed{"наушники закрыли соединение", false, true}));
    EXPECT_EQ(rig.session->tray_text(), "соединение потеряно");
    // A retry of the same device that fails keeps the lost flag.
    rig.session->connect();
    EXPECT_TRUE(failed("таймаут подключения").lost) << "trying to get it back";

    // A failure while dialling a different address is a plain failure.
    rig.session->mac_text = "11:22:33:44:55:66";
    rig.session->connect();
    EXPECT_FALSE(failed("таймаут подключения").lost) << "another device";
    connected("AA:BB:CC:DD:EE:FF");
    // Connecting again while the link is up, then failing, is plain because no link had dropped
    // first.
    rig.session->connect();
    EXPECT_FALSE(failed("таймаут подключения").lost) << "no link had dropped";

    connected("AA:BB:CC:DD:EE:FF");
    EXPECT_TRUE(failed("наушники закрыли соединение").lost);
    // Disconnect by hand after a drop ends the lost matter, so the next failure is plain.
    rig.session->disconnect();
    rig.session->connect();
    EXPECT_FALSE(failed("таймаут подключения").lost) << "the user ended it";
}

TEST(SessionEvents, NothingWaitingNothingHandled) {
    SessionRig rig;
    // process() reports false when neither worker nor scanner has anything queued, and observers
    // hear nothing.
    EXPECT_FALSE(rig.process());
    EXPECT_TRUE(rig.changes.empty());
}

TEST(SessionLog, KeepsTheLast600Lines) {
    SessionRig rig;
    // Direct log() calls and Log events share one log capped at 600 lines. The 601st line drops
    // line "1", leaving "2" to "601".
    for (int i = 1; i <= 600; ++i) rig.session->log(std::to_string(i));
    EXPECT_EQ(rig.session->log_lines().size(), 600u);
    EXPECT_EQ(rig.session->log_lines().front(), "1");
    rig.event(ev::Log{"601"});
    rig.process();
    EXPECT_EQ(rig.session->log_lines().size(), 600u);
    EXPECT_EQ(rig.session->log_lines().front(), "2");
    EXPECT_EQ(rig.session->log_lines().back(), "601");
    rig.session->clear_log();
    EXPECT_TRUE(rig.session->log_lines().empty());
}

TEST(SessionSend, WorkerGoneDropsCommandsWithOneLineButShutdownSilently) {
    SessionRig rig;
    // Replacing the test worker's receiver leaves the session's command channel with no reader.
    // The first send that fails writes one line; shutdown() afterwards writes none.
    rig.worker.commands = Receiver<Command>();
    rig.session->send(cmd::Refresh{});
    EXPECT_EQ(rig.session->log_lines(), std::deque<std::string>{"Поток ввода-вывода завершился"});
    rig.session->shutdown();
    EXPECT_EQ(rig.session->log_lines().size(), 1u);
}

TEST(SessionTexts, TrayStatus) {
    const auto p20i = protocol::Model::p20i();
    // Without a device state the tooltip shows only the status text. Connected uses the model's
    // short name.
    EXPECT_EQ(session::tray_status_text(st::Idle{}, std::nullopt), "не подключено");
    EXPECT_EQ(session::tray_status_text(st::Connecting{"AA"}, std::nullopt), "подключение к AA…");
    EXPECT_EQ(session::tray_status_text(st::Connected{p20i, 10}, std::nullopt), "P20i · подключено");
    EXPECT_EQ(session::tray_status_text(st::Failed{"x"}, std::nullopt), "ошибка подключения");
}

// While connected the tooltip has a line for every battery that reports a
// level: both buds, a single bud, a speaker, charging or not.
TEST(SessionTexts, TrayStatusListsEveryReportedBattery) {
    // Each case fixes the two battery levels and charging flags on a sample state. The text shows
    // which lines appear.
    struct Case {
        const char* name;
        protocol::Model model;
        std::optional<std::uint8_t> level1, level2;
        bool charging1, charging2;
        const char* text;
    };
    const auto p30i = protocol::Model::p30i();
    const auto speaker = protocol::identity(*protocol::find_by_id("A31X1"));
    // The charging flag only shows on a battery that has a level: "no level" charges but prints no
    // line. The speaker prints only its first battery, labelled "Колонка", even though the second
    // level is 3.
    const Case cases[] = {
        {"both buds", p30i, 80, 75, false, false, "P30i · подключено\nЛевый наушник: 80%\nПравый наушник: 75%"},
        {"right bud only", p30i, std::nullopt, 40, false, true, "P30i · подключено\nПравый наушник: 40% (заряжается)"},
        {"no level", p30i, std::nullopt, std::nullopt, true, false, "P30i · подключено"},
        {"speaker", speaker, 45, 3, true, false, "Select 4 Go · подключено\nКолонка: 45% (заряжается)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // sample_state gives a complete state for the model, so only the battery fields differ
        // between cases.
        protocol::DeviceState state = emulator::sample_state(c.model);
        state.battery1 = c.level1;
        state.battery2 = c.level2;
        state.charging1 = c.charging1;
        state.charging2 = c.charging2;
        EXPECT_EQ(session::tray_status_text(st::Connected{c.model, 12}, state), c.text);
    }
}

TEST(SessionBatteries, OnePointPerChangeSinceTheConnectionBegan) {
    session::Clock::time_point now{};
    session::SessionPlatform platform;
    // The injected clock lets each report land exactly one minute after the previous one.
    platform.now = [&] { return now; };
    FakeWorker worker;
    session::Session s({}, std::move(worker.handle), platform);
    auto report = [&](std::optional<std::uint8_t> left, std::optional<std::uint8_t> right) {
        now += std::chrono::minutes(1);
        worker.events.send(ev::State{p30i_state(left, right)});
        s.process_messages();
    };
    using P = session::BatteryPoint;
    const auto at = [](int minutes) { return session::Clock::time_point{} + std::chrono::minutes(minutes); };

    // A point is kept only when the levels differ from the last point. Minute 2 repeats 90/80 and
    // is skipped, leaving minutes 1, 3 and 4.
    report(90, 80);
    report(90, 80);  // a poll with nothing new
    report(89, 80);
    report(std::nullopt, 79);
    EXPECT_EQ(s.battery_history(), (std::vector<P>{{at(1), {90, 80}}, {at(3), {89, 80}}, {at(4), {std::nullopt, 79}}}));

    // A speaker has one battery; a new connection starts a new history.
    worker.events.send(ev::Connecting{"AA:BB:CC:DD:EE:FF"});
    s.process_messages();
    EXPECT_TRUE(s.battery_history().empty());
    protocol::DeviceState speaker = emulator::sample_state(protocol::identity(*protocol::find_by_id("A31X1")));
    speaker.battery1 = 50;
    speaker.battery2 = 7;
    worker.events.send(ev::State{speaker});
    s.process_messages();
    EXPECT_EQ(s.battery_history(), (std::vector<P>{{at(4), {50, std::nullopt}}}));
}

TEST(SessionBatteries, AFullHistoryKeepsItsWholeSpan) {
    FakeWorker worker;
    session::Session s({}, std::move(worker.handle), {});
    // Every report differs from the last, so limit+1 reports would all be kept. Instead the
    // history shrinks to limit/2+1 points: a limit of 10 would leave 6. The very first and the
    // newest points stay, so the span is kept.
    for (std::size_t i = 0; i < session::kBatteryHistoryLimit + 1; ++i) {
        worker.events.send(ev::State{p30i_state(static_cast<std::uint8_t>(i % 100), static_cast<std::uint8_t>(i / 100))});
        s.process_messages();
    }
    const auto& history = s.battery_history();
    EXPECT_EQ(history.size(), session::kBatteryHistoryLimit / 2 + 1);
    EXPECT_EQ(history.front().levels[0], 0);
    const auto last = session::kBatteryHistoryLimit;
    EXPECT_EQ(history.back().levels, (std::array<std::optional<std::uint8_t>, 2>{
                                         static_cast<std::uint8_t>(last % 100), static_cast<std::uint8_t>(last / 100)}));
}

// --- scanning ---

TEST(SessionScan, FinishedLinesAndState) {
    // Each case feeds one scan a device list, then ends it with Finished or by dropping the
    // sender. The final log line and the stored error are checked.
    struct Case {
        std::vector<scan::FoundDevice> devices;
        std::optional<std::string> error;
        bool drop_instead_of_finished;
        std::string line;
    };
    const auto p30i = protocol::Model::p30i();
    const Case cases[] = {
        {{}, {}, false, "Поиск завершён: ничего не найдено"},
        {{found("A1:00:00:00:00:01", "a", p30i), found("A1:00:00:00:00:02", "b", {}),
          found("A1:00:00:00:00:03", "c", {})},
         {},
         false,
         "Поиск завершён: устройств — 3"},
        {{found("A1:00:00:00:00:01", "a", {})}, {}, true, "Поиск завершён: устройств — 1"},
        {{}, "bluetoothctl завершился с кодом exit status: 1", false,
         "Поиск устройств: bluetoothctl завершился с кодом exit status: 1"},
    };
    for (const auto& c : cases) {
        SessionRig rig;
        rig.session->start();
        // sender() is the sending end of the scan that start() opened. drop() ends that scan with
        // no Finished, which still counts as finished with the devices already listed.
        auto& out = rig.scans->sender();
        out.send(scan::scan_ev::Started{});
        out.send(scan::scan_ev::Devices{c.devices});
        rig.process();
        EXPECT_TRUE(rig.session->scanning());
        EXPECT_EQ(rig.session->devices(), c.devices);
        if (c.drop_instead_of_finished) {
            rig.scans->drop();
        } else {
            out.send(scan::scan_ev::Finished{c.error});
        }
        // The finish counts as handled work. Scanning stops, the error is kept, the log names the
        // count or the error, and Devices is the last change.
        EXPECT_TRUE(rig.process());
        EXPECT_FALSE(rig.session->scanning());
        EXPECT_EQ(rig.session->scan_error(), c.error);
        EXPECT_EQ(rig.session->log_lines().back(), c.line);
        EXPECT_EQ(rig.changes.back(), Change::Devices);
        // Another scan may start now, and clears the error.
        rig.session->start_scan();
        EXPECT_TRUE(rig.session->scanning());
        EXPECT_FALSE(rig.session->scan_error());
    }
}

TEST(SessionScan, ScannerLinesGoToTheLogInOrder) {
    SessionRig rig;
    rig.session->start();
    auto& out = rig.scans->sender();
    // Scanner lines reach the session log in the order sent, ahead of the finish line.
    out.send(scan::scan_ev::Started{});
    out.send(scan::scan_ev::Log{"Поиск устройств: вывод bluetoothctl длиннее 1048576 байт, остаток отброшен"});
    out.send(scan::scan_ev::Finished{});
    rig.process();
    const auto& lines = rig.session->log_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Поиск устройств: вывод bluetoothctl длиннее 1048576 байт, остаток отброшен");
    EXPECT_EQ(lines.back(), "Поиск завершён: ничего не найдено");
}

TEST(SessionScan, OneScanAtATime) {
    SessionRig rig;
    rig.session->start_scan();
    // A second start_scan while one runs is ignored, with no new scan and no second log line. The
    // pause gives a second scan time to show in the count if one had been started.
    rig.session->start_scan();
    rig.scans->sender();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rig.scans->count(), 1u);
    EXPECT_EQ(rig.session->log_lines().size(), 1u);
}

TEST(SessionScan, OnlyKnownModelIsSelectedWhenNoMacText) {
    const auto p30i = protocol::Model::p30i();
    SessionRig rig;
    rig.session->start();
    // With empty address text, the first device of a known model is selected: address and model
    // are filled and the choice is logged, but nothing is dialled.
    rig.scans->sender().send(scan::scan_ev::Devices{
        {found("A1:00:00:00:00:01", "soundcore P30i", p30i), found("A1:00:00:00:00:02", "soundcore x", {})}});
    rig.process();
    EXPECT_EQ(rig.session->mac_text, "A1:00:00:00:00:01");
    EXPECT_EQ(rig.session->model_choice, p30i);
    EXPECT_TRUE(rig.logged("Выбрано: soundcore P30i (A1:00:00:00:00:01)"));
    EXPECT_TRUE(rig.sent().empty()) << "selecting does not connect";

    // With a MAC text already there, nothing is selected.
    SessionRig other(start_at("BB:00:00:00:00:01"));
    // An address already given at start-up is never overwritten by a scan result.
    other.session->start();
    other.scans->sender().send(scan::scan_ev::Devices{{found("A1:00:00:00:00:01", "soundcore P30i", p30i)}});
    other.process();
    EXPECT_EQ(other.session->mac_text, "BB:00:00:00:00:01");
}

TEST(SessionScan, AutoConnectToTheOnlyConnectedDevice) {
    const auto p20i = protocol::Model::p20i();
    SessionRig rig;
    rig.session->start();
    auto& out = rig.scans->sender();
    // Two connected devices: nothing happens, the flag stays clear.
    out.send(scan::scan_ev::Devices{{found("A1:00:00:00:00:01", "soundcore P20i", p20i, true, true),
                                     found("A1:00:00:00:00:02", "soundcore P20i", p20i, true, true)}});
    rig.process();
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_FALSE(rig.session->auto_connect_done());
    // A later list with exactly one connected device connects.
    out.send(scan::scan_ev::Devices{{found("A1:00:00:00:00:01", "soundcore P20i", p20i, true, false),
                                     found("A1:00:00:00:00:02", "наушники", p20i, true, true)}});
    rig.process();
    // Exactly one flagged device is dialled with no channel, because the channel text is empty. It
    // is also selected, and auto-connect is spent.
    EXPECT_EQ(rig.sent(), (std::vector<Command>{cmd::Connect{"A1:00:00:00:00:02", p20i, std::nullopt}}));
    EXPECT_TRUE(rig.logged("Одно подключённое устройство — подключаюсь сразу: наушники"));
    EXPECT_TRUE(rig.logged("Выбрано: наушники (A1:00:00:00:00:02)"));
    EXPECT_EQ(rig.session->status(), ConnectionStatus(st::Connecting{"A1:00:00:00:00:02"}));
    EXPECT_TRUE(rig.session->auto_connect_done());
    // Spent: a closed connection and a new list do not connect again.
    rig.event(ev::Closed{"x"});
    out.send(scan::scan_ev::Devices{{found("A1:00:00:00:00:02", "наушники", p20i, true, true)}});
    rig.process();
    EXPECT_TRUE(rig.sent().empty());
}

TEST(SessionScan, AutoConnectSpentWhileTheWorkerIsAlreadyConnecting) {
    SessionRig rig;
    rig.session->start();
    // A connection the worker already started spends auto-connect. The later list with one
    // connected device sends nothing.
    rig.event(ev::Connecting{"AA:BB:CC:DD:EE:FF"});
    rig.process();
    rig.scans->sender().send(scan::scan_ev::Devices{{found("A1:00:00:00:00:01", "soundcore", {}, true, true)}});
    rig.process();
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_TRUE(rig.session->auto_connect_done());
}

// --- connecting ---

TEST(SessionConnect, ChannelTextRules) {
    struct Case {
        std::string channel_text;
        bool accepted;
        std::optional<std::uint8_t> channel;
    };
    // The trimmed channel text may carry a leading '+' and leading zeros and must fall within
    // 1..30; blank means no channel. " 7 " and "007" give 7. "1 0" and "256" are refused.
    const Case cases[] = {
        {"0", false, {}},   {"31", false, {}},   {"a", false, {}},  {"+", false, {}},  {"-5", false, {}},
        {"256", false, {}}, {"1 0", false, {}},  {"+5", true, 5},   {"30", true, 30},  {"1", true, 1},
        {" 7 ", true, 7},   {"007", true, 7},    {"", true, {}},    {"  ", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel_text);
        SessionRig rig;
        rig.session->mac_text = " AA:BB:CC:DD:EE:FF";
        rig.session->channel_text = c.channel_text;
        rig.session->model_choice = protocol::Model::p20i();
        rig.session->connect();
        // connect() spends auto-connect even when the channel text is refused.
        EXPECT_TRUE(rig.session->auto_connect_done());
        if (c.accepted) {
            EXPECT_EQ(rig.sent(),
                      (std::vector<Command>{cmd::Connect{"AA:BB:CC:DD:EE:FF", protocol::Model::p20i(), c.channel}}));
            EXPECT_EQ(rig.session->status(), ConnectionStatus(st::Connecting{"AA:BB:CC:DD:EE:FF"}));
            EXPECT_EQ(rig.session->log_lines().back(), "Подключение к AA:BB:CC:DD:EE:FF…");
            // An accepted connect reports State before Status. A refused one only logs the range
            // message, stays Idle and tells observers nothing.
            EXPECT_EQ(rig.changes, (std::vector<Change>{Change::State, Change::Status}));
        } else {
            EXPECT_TRUE(rig.sent().empty());
            EXPECT_EQ(rig.session->status(), ConnectionStatus(st::Idle{}));
            EXPECT_EQ(rig.session->log_lines(), std::deque<std::string>{"Канал должен быть числом от 1 до 30"});
            EXPECT_TRUE(rig.changes.empty());
        }
    }
}

TEST(SessionConnect, EmptyMacIsRefused) {
    SessionRig rig;
    rig.session->mac_text = "   ";
    // An address of only spaces is refused with a single log line and nothing sent.
    rig.session->connect();
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_EQ(rig.session->log_lines(), std::deque<std::string>{"Укажите MAC-адрес наушников"});
}

TEST(SessionConnect, SelectKeepsModelChoiceForUnknownDevices) {
    SessionRig rig;
    rig.session->model_choice = protocol::Model::p20i();
    rig.session->channel_text = "12";
    // Selecting fills the address, clears the channel text and tells observers only Target. An
    // unknown model keeps the current choice, while a known model replaces it.
    rig.session->select_device(found("A1:00:00:00:00:09", "колонка soundcore", {}));
    EXPECT_EQ(rig.session->mac_text, "A1:00:00:00:00:09");
    EXPECT_EQ(rig.session->channel_text, "");
    EXPECT_EQ(rig.session->model_choice, protocol::Model::p20i());
    EXPECT_EQ(rig.session->log_lines().back(), "Выбрано: колонка soundcore (A1:00:00:00:00:09)");
    EXPECT_EQ(rig.changes, std::vector<Change>{Change::Target});
    rig.session->select_device(found("A1:00:00:00:00:0A", "soundcore P30i", protocol::Model::p30i()));
    EXPECT_EQ(rig.session->model_choice, protocol::Model::p30i());
}

TEST(SessionConnect, DisconnectEndsLocallyAtOnce) {
    SessionRig rig;
    rig.session->start();
    rig.scans->sender().send(scan::scan_ev::Devices{
        {found("A1:00:00:00:00:01", "a", {}, true, true), found("A1:00:00:00:00:02", "b", {}, true, true)}});
    rig.process();
    rig.session->mac_text = "A1:00:00:00:00:01";
    rig.session->connect();
    rig.event(ev::State{p30i_state(50, 60)});
    rig.event(ev::Connected{protocol::Model::p30i(), "A1:00:00:00:00:01", 10});
    rig.process();
    // sent() drains what was already sent, so the next check sees only Disconnect.
    rig.sent();
    rig.changes.clear();
    // Disconnect does not wait for the worker. It sends Disconnect and at once goes Idle, clears
    // state and address, and clears every listed device's connected flag, reported as Devices,
    // Status, State.
    rig.session->disconnect();
    EXPECT_EQ(rig.sent(), std::vector<Command>{cmd::Disconnect{}});
    EXPECT_EQ(rig.session->status(), ConnectionStatus(st::Idle{}));
    EXPECT_FALSE(rig.session->state());
    EXPECT_EQ(rig.session->address(), "");
    EXPECT_TRUE(rig.session->auto_connect_done());
    for (const auto& d : rig.session->devices()) EXPECT_FALSE(d.connected);
    EXPECT_EQ(rig.changes, (std::vector<Change>{Change::Devices, Change::Status, Change::State}));
}

}  // namespace
}  // namespace hushlink::test
