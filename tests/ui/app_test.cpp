// GuiApp without a window: start-up, worker events, scan events, the
// connection operations, the tray requests and closing.

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "protocol/catalogue.hpp"
#include "emulator/state_builder.hpp"

namespace hushlink::test {
namespace {

using ui::ConnectionStatus;
namespace st = ui::status;

protocol::DeviceState p30i_state(std::optional<std::uint8_t> b1, std::optional<std::uint8_t> b2) {
    protocol::DeviceState s = emulator::sample_state(protocol::Model::p30i());
    s.battery1 = b1;
    s.battery2 = b2;
    return s;
}

config::SavedDevice saved_device(protocol::Model model, std::string mac, std::uint8_t channel) {
    config::SavedDevice d;
    d.model = model;
    d.mac = std::move(mac);
    d.channel = channel;
    return d;
}

// --- start-up ---

TEST(GuiAppStartUp, StartingValuesComeFromOptionsThenSavedDevice) {
    struct Case {
        std::optional<std::string> option_mac;
        std::optional<std::uint8_t> option_channel;
        std::optional<protocol::Model> option_model;
        config::SavedDevice saved;
        std::string mac, channel;
        std::optional<protocol::Model> model;
    };
    const auto p20i = protocol::Model::p20i();
    const auto p30i = protocol::Model::p30i();
    const config::SavedDevice saved = saved_device(p30i, "AA:BB:CC:DD:EE:FF", 12);
    const std::vector<Case> cases = {
        {{}, {}, {}, {}, "", "", {}},
        {{}, {}, {}, saved, "AA:BB:CC:DD:EE:FF", "12", p30i},
        // --channel wins even when --mac names another device; the saved channel is used otherwise.
        {"11:22:33:44:55:66", {}, {}, saved, "11:22:33:44:55:66", "12", p30i},
        {"11:22:33:44:55:66", 3, p20i, saved, "11:22:33:44:55:66", "3", p20i},
    };
    for (const auto& c : cases) {
        AppRig::Options o;
        o.cli.mac = c.option_mac;
        o.cli.channel = c.option_channel;
        o.cli.model = c.option_model;
        o.saved = c.saved;
        AppRig rig(o);
        EXPECT_EQ(rig.app->mac_text, c.mac);
        EXPECT_EQ(rig.app->channel_text, c.channel);
        EXPECT_EQ(rig.app->model_choice, c.model);
        EXPECT_EQ(rig.app->status, ConnectionStatus(st::Idle{}));
        EXPECT_TRUE(rig.app->log_lines.empty());
    }
}

TEST(GuiAppStartUp, SavedDeviceIsOnlyNamedWhileMacOptionConnectsAtOnce) {
    AppRig::Options saved_only;
    saved_only.saved = saved_device(protocol::Model::p30i(), "AA:BB:CC:DD:EE:FF", 12);
    AppRig a(saved_only);
    a.app->start();
    EXPECT_TRUE(a.app->scanning);
    EXPECT_EQ(a.app->log_lines, (std::deque<std::string>{
                                    "Поиск Bluetooth-устройств…",
                                    "Сохранённое устройство: AA:BB:CC:DD:EE:FF — выберите его в списке или нажмите «Подключиться»",
                                }));
    EXPECT_TRUE(a.sent().empty());

    AppRig::Options with_mac = saved_only;
    with_mac.cli.mac = " 11:22:33:44:55:66 ";
    AppRig b(with_mac);
    b.app->start();
    EXPECT_EQ(b.sent(), (std::vector<Command>{cmd::Connect{"11:22:33:44:55:66", protocol::Model::p30i(), 12}}));
    EXPECT_EQ(b.app->status, ConnectionStatus(st::Connecting{"11:22:33:44:55:66"}));
    EXPECT_TRUE(b.logged("Подключение к 11:22:33:44:55:66…"));
    EXPECT_TRUE(b.app->auto_connect_done);
}

TEST(GuiAppStartUp, TrayStartedOrNot) {
    AppRig::Options ok;
    ok.tray = true;
    AppRig a(ok);
    a.app->start();
    ASSERT_NE(a.app->tray, nullptr);
    EXPECT_EQ(a.app->log_lines.front(), "Значок в системном лотке создан");
    EXPECT_EQ(a.tray->statuses, std::vector<std::string>{"не подключено"});

    AppRig::Options failing;
    failing.tray_error = "org.freedesktop.DBus.Error.NoServer";
    AppRig b(failing);
    b.app->start();
    EXPECT_EQ(b.app->tray, nullptr);
    EXPECT_EQ(b.app->log_lines.front(),
              "Системный лоток недоступен: не удалось подключиться к службе StatusNotifierItem (D-Bus): "
              "org.freedesktop.DBus.Error.NoServer");
}

// --- worker events ---

TEST(GuiAppEvents, ConnectionLifecycle) {
    AppRig::Options o;
    o.tray = true;
    AppRig rig(o);
    rig.app->start();
    rig.tray->statuses.clear();

    rig.event(ev::Connecting{"AA:BB:CC:DD:EE:FF"});
    rig.frame();
    EXPECT_EQ(rig.app->status, ConnectionStatus(st::Connecting{"AA:BB:CC:DD:EE:FF"}));
    EXPECT_TRUE(rig.tray->statuses.empty()) << "Connecting does not refresh the tray";
    EXPECT_TRUE(rig.saves->empty());
    EXPECT_TRUE(rig.app->take_repaint_request());

    // The first state comes before Connected.
    rig.event(ev::State{p30i_state(80, 75)});
    rig.event(ev::Connected{protocol::Model::p30i(), "AA:BB:CC:DD:EE:FF", 12});
    rig.frame();
    EXPECT_EQ(rig.app->status, ConnectionStatus(st::Connected{protocol::Model::p30i(), 12}));
    EXPECT_EQ(rig.app->mac_text, "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(rig.app->channel_text, "12");
    ASSERT_EQ(rig.saves->size(), 1u);
    EXPECT_EQ(rig.saves->front(), saved_device(protocol::Model::p30i(), "AA:BB:CC:DD:EE:FF", 12));
    EXPECT_EQ(rig.app->saved, rig.saves->front());
    EXPECT_TRUE(rig.logged("Подключено: soundcore P30i (A3959) (канал 12)"));
    EXPECT_EQ(rig.tray->statuses, (std::vector<std::string>{"подключение к AA:BB:CC:DD:EE:FF…",
                                                             "P30i · канал 12 · 80% / 75%"}));

    // The same batteries again: no tray update; a missing level drops the battery part.
    rig.event(ev::State{p30i_state(80, 75)});
    rig.frame();
    EXPECT_EQ(rig.tray->statuses.size(), 2u);
    rig.event(ev::State{p30i_state(80, std::nullopt)});
    rig.frame();
    EXPECT_EQ(rig.tray->statuses.back(), "P30i · канал 12");
    EXPECT_EQ(rig.app->tray_text, "P30i · канал 12");
    ASSERT_TRUE(rig.app->device_state);
    EXPECT_EQ(rig.app->device_state->battery2, std::nullopt);

    rig.event(ev::Log{"← 09ff"});
    rig.event(ev::Closed{});
    rig.frame();
    EXPECT_EQ(rig.app->status, ConnectionStatus(st::Idle{}));
    EXPECT_FALSE(rig.app->device_state);
    EXPECT_EQ(rig.app->log_lines[rig.app->log_lines.size() - 2], "← 09ff");
    EXPECT_EQ(rig.app->log_lines.back(), "Соединение закрыто");
    EXPECT_EQ(rig.tray->statuses.back(), "не подключено");

    rig.event(ev::Closed{"наушники закрыли соединение"});
    rig.frame();
    EXPECT_EQ(rig.app->status, ConnectionStatus(st::Failed{"наушники закрыли соединение"}));
    EXPECT_EQ(rig.app->log_lines.back(), "Ошибка: наушники закрыли соединение");
    EXPECT_EQ(rig.tray->statuses.back(), "ошибка подключения");
    EXPECT_EQ(rig.saves->size(), 1u) << "only Connected writes the configuration";
}

TEST(GuiAppEvents, NoEventNoRepaintRequest) {
    AppRig rig;
    rig.frame();
    EXPECT_FALSE(rig.app->take_repaint_request());
}

TEST(GuiAppLog, KeepsTheLast600Lines) {
    AppRig rig;
    for (int i = 1; i <= 600; ++i) rig.app->log(std::to_string(i));
    EXPECT_EQ(rig.app->log_lines.size(), 600u);
    EXPECT_EQ(rig.app->log_lines.front(), "1");
    rig.event(ev::Log{"601"});
    rig.frame();
    EXPECT_EQ(rig.app->log_lines.size(), 600u);
    EXPECT_EQ(rig.app->log_lines.front(), "2");
    EXPECT_EQ(rig.app->log_lines.back(), "601");
}

TEST(GuiAppSend, WorkerGoneDropsCommandsWithOneLineButShutdownSilently) {
    AppRig rig;
    rig.worker_commands = Receiver<Command>();
    rig.app->send(cmd::Refresh{});
    EXPECT_EQ(rig.app->log_lines, std::deque<std::string>{"Поток ввода-вывода завершился"});
    rig.app->on_exit();
    EXPECT_EQ(rig.app->log_lines.size(), 1u);
}

// --- scanning ---

TEST(GuiAppScan, FinishedLinesAndState) {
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
        AppRig rig;
        rig.app->start();
        auto& out = rig.scans->sender();
        out.send(scan::scan_ev::Started{});
        out.send(scan::scan_ev::Devices{c.devices});
        rig.frame();
        EXPECT_TRUE(rig.app->scanning);
        EXPECT_EQ(rig.app->found_devices, c.devices);
        if (c.drop_instead_of_finished) {
            rig.scans->drop();
        } else {
            out.send(scan::scan_ev::Finished{c.error});
        }
        rig.frame();
        EXPECT_FALSE(rig.app->scanning);
        EXPECT_FALSE(rig.app->scan_receiver);
        EXPECT_EQ(rig.app->scan_error, c.error);
        EXPECT_EQ(rig.app->log_lines.back(), c.line);
        EXPECT_TRUE(rig.app->take_repaint_request());
        // Another scan may start now, and clears the error.
        rig.app->start_scan();
        EXPECT_TRUE(rig.app->scanning);
        EXPECT_FALSE(rig.app->scan_error);
    }
}

TEST(GuiAppScan, OneScanAtATime) {
    AppRig rig;
    rig.app->start_scan();
    rig.app->start_scan();
    rig.scans->sender();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rig.scans->count(), 1u);
    EXPECT_EQ(rig.app->log_lines.size(), 1u);
}

TEST(GuiAppScan, OnlyKnownModelIsSelectedWhenNoMacText) {
    const auto p30i = protocol::Model::p30i();
    AppRig rig;
    rig.app->start();
    rig.scans->sender().send(scan::scan_ev::Devices{
        {found("A1:00:00:00:00:01", "soundcore P30i", p30i), found("A1:00:00:00:00:02", "soundcore x", {})}});
    rig.frame();
    EXPECT_EQ(rig.app->mac_text, "A1:00:00:00:00:01");
    EXPECT_EQ(rig.app->model_choice, p30i);
    EXPECT_TRUE(rig.logged("Выбрано: soundcore P30i (A1:00:00:00:00:01)"));
    EXPECT_TRUE(rig.sent().empty()) << "selecting does not connect";

    // With a MAC text already there, nothing is selected.
    AppRig::Options o;
    o.saved.mac = "BB:00:00:00:00:01";
    AppRig other(o);
    other.app->start();
    other.scans->sender().send(scan::scan_ev::Devices{{found("A1:00:00:00:00:01", "soundcore P30i", p30i)}});
    other.frame();
    EXPECT_EQ(other.app->mac_text, "BB:00:00:00:00:01");
}

TEST(GuiAppScan, AutoConnectToTheOnlyConnectedDevice) {
    const auto p20i = protocol::Model::p20i();
    AppRig rig;
    rig.app->start();
    auto& out = rig.scans->sender();
    // Two connected devices: nothing happens, the flag stays clear.
    out.send(scan::scan_ev::Devices{{found("A1:00:00:00:00:01", "soundcore P20i", p20i, true, true),
                                     found("A1:00:00:00:00:02", "soundcore P20i", p20i, true, true)}});
    rig.frame();
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_FALSE(rig.app->auto_connect_done);
    // A later list with exactly one connected device connects.
    out.send(scan::scan_ev::Devices{{found("A1:00:00:00:00:01", "soundcore P20i", p20i, true, false),
                                     found("A1:00:00:00:00:02", "наушники", p20i, true, true)}});
    rig.frame();
    EXPECT_EQ(rig.sent(), (std::vector<Command>{cmd::Connect{"A1:00:00:00:00:02", p20i, std::nullopt}}));
    EXPECT_TRUE(rig.logged("Одно подключённое устройство — подключаюсь сразу: наушники"));
    EXPECT_TRUE(rig.logged("Выбрано: наушники (A1:00:00:00:00:02)"));
    EXPECT_EQ(rig.app->status, ConnectionStatus(st::Connecting{"A1:00:00:00:00:02"}));
    EXPECT_TRUE(rig.app->auto_connect_done);
    // Spent: a closed connection and a new list do not connect again.
    rig.event(ev::Closed{"x"});
    out.send(scan::scan_ev::Devices{{found("A1:00:00:00:00:02", "наушники", p20i, true, true)}});
    rig.frame();
    EXPECT_TRUE(rig.sent().empty());
}

TEST(GuiAppScan, AutoConnectSpentWhileAlreadyConnecting) {
    AppRig::Options o;
    o.cli.mac = "AA:BB:CC:DD:EE:FF";
    AppRig rig(o);
    rig.app->start();
    rig.sent();
    rig.app->auto_connect_done = false;  // as if the flag were still clear
    rig.scans->sender().send(scan::scan_ev::Devices{{found("A1:00:00:00:00:01", "soundcore", {}, true, true)}});
    rig.frame();
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_TRUE(rig.app->auto_connect_done);
}

// --- connecting ---

TEST(GuiAppConnect, ChannelTextRules) {
    struct Case {
        std::string channel_text;
        bool accepted;
        std::optional<std::uint8_t> channel;
    };
    const Case cases[] = {
        {"0", false, {}},   {"31", false, {}},   {"a", false, {}},  {"+", false, {}},  {"-5", false, {}},
        {"256", false, {}}, {"1 0", false, {}},  {"+5", true, 5},   {"30", true, 30},  {"1", true, 1},
        {" 7 ", true, 7},   {"007", true, 7},    {"", true, {}},    {"  ", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel_text);
        AppRig rig;
        rig.app->mac_text = " AA:BB:CC:DD:EE:FF";
        rig.app->channel_text = c.channel_text;
        rig.app->model_choice = protocol::Model::p20i();
        rig.app->device_state = p30i_state(1, 2);
        rig.app->connect();
        EXPECT_TRUE(rig.app->auto_connect_done);
        if (c.accepted) {
            EXPECT_EQ(rig.sent(),
                      (std::vector<Command>{cmd::Connect{"AA:BB:CC:DD:EE:FF", protocol::Model::p20i(), c.channel}}));
            EXPECT_EQ(rig.app->status, ConnectionStatus(st::Connecting{"AA:BB:CC:DD:EE:FF"}));
            EXPECT_FALSE(rig.app->device_state);
            EXPECT_EQ(rig.app->log_lines.back(), "Подключение к AA:BB:CC:DD:EE:FF…");
        } else {
            EXPECT_TRUE(rig.sent().empty());
            EXPECT_EQ(rig.app->status, ConnectionStatus(st::Idle{}));
            EXPECT_EQ(rig.app->log_lines, std::deque<std::string>{"Канал должен быть числом от 1 до 30"});
        }
    }
}

TEST(GuiAppConnect, EmptyMacIsRefused) {
    AppRig rig;
    rig.app->mac_text = "   ";
    rig.app->connect();
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_EQ(rig.app->log_lines, std::deque<std::string>{"Укажите MAC-адрес наушников"});
}

TEST(GuiAppConnect, SelectKeepsModelChoiceForUnknownDevices) {
    AppRig rig;
    rig.app->model_choice = protocol::Model::p20i();
    rig.app->channel_text = "12";
    rig.app->select_device(found("A1:00:00:00:00:09", "колонка soundcore", {}));
    EXPECT_EQ(rig.app->mac_text, "A1:00:00:00:00:09");
    EXPECT_EQ(rig.app->channel_text, "");
    EXPECT_EQ(rig.app->model_choice, protocol::Model::p20i());
    EXPECT_EQ(rig.app->log_lines.back(), "Выбрано: колонка soundcore (A1:00:00:00:00:09)");
    rig.app->select_device(found("A1:00:00:00:00:0A", "soundcore P30i", protocol::Model::p30i()));
    EXPECT_EQ(rig.app->model_choice, protocol::Model::p30i());
}

TEST(GuiAppConnect, CrossCancelsLocallyAtOnce) {
    AppRig rig;
    rig.app->found_devices = {found("A1:00:00:00:00:01", "a", {}, true, true),
                              found("A1:00:00:00:00:02", "b", {}, true, true)};
    rig.app->mac_text = "A1:00:00:00:00:01";
    rig.app->connect();
    rig.sent();
    rig.app->drop_connection();
    EXPECT_EQ(rig.sent(), std::vector<Command>{cmd::Disconnect{}});
    EXPECT_EQ(rig.app->status, ConnectionStatus(st::Idle{}));
    EXPECT_TRUE(rig.app->auto_connect_done);
    for (const auto& d : rig.app->found_devices) EXPECT_FALSE(d.connected);
}

// --- tray requests and closing ---

TEST(GuiAppWindow, CloseWithRunningTrayHidesAndToggleBringsItBack) {
    AppRig::Options o;
    o.tray = true;
    AppRig rig(o);
    rig.app->start();
    rig.sent();

    rig.shell.close_request = true;
    rig.frame();
    EXPECT_EQ(rig.shell.calls, (std::vector<std::string>{"cancel_close", "hide"}));
    EXPECT_TRUE(rig.app->hidden);
    EXPECT_FALSE(rig.app->quitting);
    EXPECT_TRUE(rig.sent().empty());

    rig.shell.calls.clear();
    rig.tray_request(tray::TrayRequest::Toggle);
    rig.frame();
    EXPECT_EQ(rig.shell.calls, (std::vector<std::string>{"show", "restore", "focus"}));
    EXPECT_FALSE(rig.app->hidden);

    // Visible and not minimized: Toggle hides.
    rig.shell.calls.clear();
    rig.tray_request(tray::TrayRequest::Toggle);
    rig.frame();
    EXPECT_EQ(rig.shell.calls, std::vector<std::string>{"hide"});

    // Minimized (and not hidden): Toggle shows.
    rig.app->hidden = false;
    rig.shell.is_minimized = true;
    rig.shell.calls.clear();
    rig.tray_request(tray::TrayRequest::Toggle);
    rig.frame();
    EXPECT_EQ(rig.shell.calls, (std::vector<std::string>{"show", "restore", "focus"}));

    // Show on a visible window shows again; nothing else.
    rig.shell.is_minimized = false;
    rig.shell.calls.clear();
    rig.tray_request(tray::TrayRequest::Show);
    rig.frame();
    EXPECT_EQ(rig.shell.calls, (std::vector<std::string>{"show", "restore", "focus"}));
    EXPECT_TRUE(rig.sent().empty());
}

TEST(GuiAppWindow, QuitFromTrayShutsDownOnce) {
    AppRig::Options o;
    o.tray = true;
    AppRig rig(o);
    rig.app->start();
    rig.sent();
    rig.tray_request(tray::TrayRequest::Quit);
    rig.tray_request(tray::TrayRequest::Quit);
    rig.frame();
    EXPECT_TRUE(rig.app->quitting);
    EXPECT_EQ(rig.shell.calls, std::vector<std::string>{"close"});
    EXPECT_EQ(rig.sent(), std::vector<Command>{cmd::Shutdown{}});
    rig.app->on_exit();
    EXPECT_EQ(rig.sent(), std::vector<Command>{cmd::Shutdown{}});
    EXPECT_EQ(rig.tray->shutdowns, 1);
}

TEST(GuiAppWindow, WithoutRunningTrayCloseAndToggleQuit) {
    // No tray at all: closing quits, and the exit callback sends Shutdown once more.
    AppRig a;
    a.app->start();
    a.sent();
    a.shell.close_request = true;
    a.frame();
    EXPECT_TRUE(a.app->quitting);
    EXPECT_TRUE(a.shell.calls.empty()) << "the close is not cancelled";
    a.app->on_exit();
    EXPECT_EQ(a.sent(), (std::vector<Command>{cmd::Shutdown{}, cmd::Shutdown{}}));

    // A tray that has stopped running: Toggle quits.
    AppRig::Options o;
    o.tray = true;
    AppRig b(o);
    b.app->start();
    b.sent();
    b.tray->running = false;
    b.tray_request(tray::TrayRequest::Toggle);
    b.frame();
    EXPECT_TRUE(b.app->quitting);
    EXPECT_EQ(b.shell.calls, std::vector<std::string>{"close"});
    EXPECT_EQ(b.sent(), std::vector<Command>{cmd::Shutdown{}});
}

TEST(GuiAppTexts, TrayAndBadge) {
    const auto p20i = protocol::Model::p20i();
    EXPECT_EQ(ui::tray_status_text(st::Idle{}, std::nullopt), "не подключено");
    EXPECT_EQ(ui::tray_status_text(st::Connecting{"AA"}, std::nullopt), "подключение к AA…");
    EXPECT_EQ(ui::tray_status_text(st::Connected{p20i, 10}, std::nullopt), "P20i · канал 10");
    EXPECT_EQ(ui::tray_status_text(st::Failed{"x"}, std::nullopt), "ошибка подключения");
    EXPECT_EQ(ui::badge_text(st::Idle{}), "не подключено");
    EXPECT_EQ(ui::badge_text(st::Connecting{"AA"}), "подключение к AA…");
    EXPECT_EQ(ui::badge_text(st::Connected{p20i, 10}), "P20i · канал 10");
    EXPECT_EQ(ui::badge_text(st::Failed{"x"}), "ошибка");
    const auto* a3116 = protocol::find_by_id("A3116");
    ASSERT_NE(a3116, nullptr);
    EXPECT_EQ(ui::badge_text(st::Connected{protocol::identity(*a3116), 1}), "Motion+ · канал 1");
}

}  // namespace
}  // namespace hushlink::test
