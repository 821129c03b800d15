// GuiApp's layout through headless ImGui frames: every section for every kind
// of model, the clicks that send commands, the exchange panel, and the fonts
// covering every text drawn.

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include <SDL2/SDL_scancode.h>  // key codes

#include <set>

#include "common/bluetooth_advice.hpp"
#include "common/text.hpp"
#include "fakes.hpp"
#include "harness.hpp"
#include "emulator/state_builder.hpp"
#include "protocol/capabilities.hpp"
#include "ui/fonts.hpp"
#include "ui/sections.hpp"
#include "ui/theme.hpp"

namespace hushlink::test {
namespace {

namespace st = ui::status;

const protocol::ModelInfo* first_entry(protocol::Support support, bool speaker,
                                       protocol::ProtocolKind kind = protocol::ProtocolKind::Unknown,
                                       bool any_kind = true) {
    for (const auto& e : protocol::entries()) {
        if (e.support != support) continue;
        if ((e.family == protocol::Family::Speaker) != speaker) continue;
        if (!any_kind && e.protocol.kind != kind) continue;
        return &e;
    }
    return nullptr;
}

struct ModelCase {
    const char* name;
    protocol::Model model;
};

std::vector<ModelCase> model_cases() {
    std::vector<ModelCase> out = {{"P20i", protocol::Model::p20i()}, {"P30i", protocol::Model::p30i()}};
    if (auto* e = first_entry(protocol::Support::Partial, false)) out.push_back({"read-only", protocol::identity(*e)});
    if (auto* e = first_entry(protocol::Support::Catalog, false)) out.push_back({"catalog", protocol::identity(*e)});
    if (auto* e = protocol::find_by_id("A31X1")) out.push_back({"Select 4 Go", protocol::identity(*e)});
    if (auto* e = protocol::find_by_id("A3116")) out.push_back({"Motion+", protocol::identity(*e)});
    return out;
}

// An app drawn by a harness, with the window's own fonts when the machine has
// them: wide and tall enough to show every section.
class AWindow : public ::testing::Test {
protected:
    explicit AWindow(ImVec2 display = ImVec2(900, 3000))
        : harness([this] { rig.app->layout(rig.shell); }, display, false,
                  [this](ImGuiIO& io) { ui::load_fonts(*io.Fonts, fonts); }) {
        rig.app->fonts = fonts.fonts;
    }

    void frames(int n = 2) { harness.frames(n); }
    void connect_to(protocol::Model model, protocol::DeviceState state) {
        Probe::status(rig.resident->session, st::Connected{model, 10});
        rig.app->device_state = std::move(state);
        rig.resident->session.mac_text = "A1:00:00:00:00:01";
    }
    void connect_to(protocol::Model model) { connect_to(model, emulator::sample_state(model)); }
    bool drew(std::string_view text) const { return harness.drew_text(text); }
    // Clicks, then moves the mouse away: a hover text is a window of its own
    // and would end ImGui's text log of the frame early.
    void click(std::string_view label, int index = 0) {
        harness.click(label, index);
        harness.move_mouse(ImVec2(-100, -100));
        harness.frame();
    }

    AppRig rig;
    ui::FontSet fonts;
    ImGuiHarness harness;
};

TEST_F(AWindow, EmptyWindow) {
    frames();
    EXPECT_TRUE(drew("hushlink"));
    EXPECT_TRUE(drew("не подключено"));
    EXPECT_TRUE(drew("Поиск устройств"));
    EXPECT_TRUE(drew("Клик по строке подключает устройство."));
    EXPECT_TRUE(drew("Ничего не найдено. Включите наушники и повторите поиск."));
    // An empty list: nothing "above" to choose from; the pairing hint names
    // the desktop's own Bluetooth settings too.
    EXPECT_FALSE(drew("списке выше"));
    EXPECT_TRUE(drew("Устройство должно быть включено и хотя бы раз сопряжено — в настройках Bluetooth рабочего"));
    EXPECT_TRUE(drew("Список поддерживаемых моделей печатает hushlink --cli --list-models."));
    // The hints name only what the window has: no such button or menu.
    EXPECT_FALSE(drew("«Подключиться»"));
    EXPECT_FALSE(drew("«Модель»"));
    EXPECT_FALSE(drew("Демо:")) << "the real program has no emulated device";
    EXPECT_FALSE(drew("Служебное"));
    // "Обновить" is disabled while not connected.
    click("Обновить");
    EXPECT_TRUE(rig.sent().empty());
    // "Сканировать" starts a scan.
    click("Сканировать");
    EXPECT_TRUE(rig.resident->session.scanning());
    frames();
    EXPECT_TRUE(drew("Поиск…"));
    EXPECT_TRUE(drew("Ищем рядом…"));
}

TEST_F(AWindow, StatusLinesWithoutDevice) {
    Probe::status(rig.resident->session, st::Connecting{"AA:BB:CC:DD:EE:FF"});
    frames();
    EXPECT_TRUE(drew("подключение к AA:BB:CC:DD:EE:FF…"));
    EXPECT_TRUE(drew("Идёт подключение…"));
    Probe::status(rig.resident->session, st::Failed{"таймаут подключения"});
    Probe::scan_error(rig.resident->session, "bluetoothctl не отдал вывод сканирования");
    frames();
    EXPECT_TRUE(drew("ошибка"));
    EXPECT_TRUE(drew("Не удалось подключиться: таймаут подключения"));
    EXPECT_TRUE(drew("bluetoothctl не отдал вывод сканирования"));
}

// A link that was up and dropped is a lost connection, as the notification
// says: no "could not connect", no first-pairing hint.
TEST_F(AWindow, ADroppedLinkIsALostConnection) {
    Probe::devices(rig.resident->session,
                   {found("A1:00:00:00:00:01", "soundcore P30i", protocol::Model::p30i(), true, false)});
    frames();
    EXPECT_TRUE(drew("Выберите наушники в списке выше: клик по строке подключает их."));
    Probe::status(rig.resident->session, st::Failed{"наушники закрыли соединение", false, true});
    frames();
    EXPECT_TRUE(drew("соединение потеряно"));
    EXPECT_TRUE(drew("Соединение потеряно: наушники закрыли соединение"));
    EXPECT_TRUE(drew("Клик по их строке в списке выше подключает их снова."));
    EXPECT_FALSE(drew("Не удалось подключиться"));
    EXPECT_FALSE(drew("сопряжено —"));
}

// Another program holds the control channel: the window says so, not the
// link's "check that they are on and paired", whose hint does not apply.
TEST_F(AWindow, AChannelHeldByAnotherProgramIsSaidPlainly) {
    Probe::status(rig.resident->session,
                  st::Failed{"не удалось открыть RFCOMM-канал к AA:BB:CC:DD:EE:FF (Connection refused (os error 111)); "
                             "проверьте, что наушники включены и сопряжены",
                             true});
    frames();
    EXPECT_TRUE(drew("Не удалось подключиться: канал управления занят другой программой (например, приложением на "
                     "телефоне)."));
    EXPECT_FALSE(drew("хотя бы раз сопряжено"));
}

// A scan that failed says why where the list would be, instead of "nothing
// found"; with devices in the list the reason stays beside the scan button.
TEST_F(AWindow, TheScansReasonTakesTheEmptyListsPlace) {
    auto shown = [&](std::string_view text) {
        const auto texts = harness.drawn_texts();
        return std::count_if(texts.begin(), texts.end(),
                             [&](const std::string& t) { return t.find(text) != std::string::npos; });
    };
    const std::string reason(advice::kNoAdapter);
    Probe::scan_error(rig.resident->session, reason);
    frames();
    EXPECT_EQ(shown(reason), 1);
    EXPECT_FALSE(drew("Ничего не найдено"));

    Probe::devices(rig.resident->session,
                   {found("A1:00:00:00:00:01", "soundcore P30i", protocol::Model::p30i(), true, false)});
    frames();
    EXPECT_EQ(shown(reason), 1);
    EXPECT_TRUE(drew("сопряжено"));
}

// The link to the listed device failed: its row says so as the header does,
// even while the last scan heard BlueZ call it connected; a click tries again.
TEST_F(AWindow, AFailedLinkIsNoConnectedRow) {
    const auto p30i = protocol::Model::p30i();
    Probe::devices(rig.resident->session, {found("A1:00:00:00:00:01", "soundcore P30i", p30i, true, true)});
    rig.resident->session.mac_text = "A1:00:00:00:00:01";
    Probe::status(rig.resident->session, st::Failed{"соединение разорвано"});
    frames();
    EXPECT_TRUE(drew("Не удалось подключиться: соединение разорвано"));
    EXPECT_FALSE(drew("подключено"));
    EXPECT_FALSE(drew("● soundcore P30i"));
    EXPECT_EQ(harness.count("×"), 0);
    int errors = 0;
    for (const std::string& text : harness.drawn_texts()) {
        for (auto at = text.find("ошибка"); at != std::string::npos; at = text.find("ошибка", at + 1)) ++errors;
    }
    EXPECT_EQ(errors, 2) << "the badge and the row";
    click("row A1:00:00:00:00:01");
    EXPECT_EQ(rig.sent(), (std::vector<Command>{cmd::Connect{"A1:00:00:00:00:01", p30i, std::nullopt}}));
}

TEST_F(AWindow, TheDemoSaysItsDeviceIsEmulated) {
    AppRig::Options options;
    options.emulated = true;
    rig = AppRig(std::move(options));
    rig.app->fonts = fonts.fonts;
    frames();
    EXPECT_TRUE(drew("Демо: устройство эмулируется, Bluetooth не используется."));
    EXPECT_TRUE(drew("hushlink"));
}

TEST_F(AWindow, EverySectionForEveryKindOfModel) {
    for (const auto& c : model_cases()) {
        SCOPED_TRACE(c.name);
        const protocol::ModelInfo& info = protocol::info(c.model);
        const bool speaker = info.family == protocol::Family::Speaker;
        const bool a31x1 = info.protocol.kind == protocol::ProtocolKind::SpeakerA31X1;
        const bool read_only =
            info.support == protocol::Support::Partial || info.support == protocol::Support::Catalog;
        connect_to(c.model);
        frames(3);
        EXPECT_TRUE(drew(protocol::display_name(c.model)));
        EXPECT_TRUE(drew(fmt::format("{} · подключено", protocol::short_name(c.model))));
        EXPECT_TRUE(drew("Батарея:"));
        EXPECT_TRUE(drew("Серийный номер:"));
        EXPECT_TRUE(drew("Служебное"));
        EXPECT_TRUE(drew(fmt::format("Пакет состояния: {} байт · UUID {}", rig.app->device_state->raw.size(),
                                     protocol::service_uuid(c.model))));
        EXPECT_TRUE(drew(fmt::format("Модель: {} · {}", info.id, protocol::display_text(info.support))));
        EXPECT_TRUE(drew("RFCOMM-канал 10")) << "the header leaves the channel to the details";
        EXPECT_EQ(drew("Громкость:"), speaker);
        EXPECT_EQ(drew("TWS:"), !speaker);
        EXPECT_EQ(drew("Основной наушник:"), !speaker);
        EXPECT_EQ(drew("Доступно переключение пресетов эквалайзера; остальные настройки — только чтение."), a31x1);
        // The settings sections follow the model's description: a section shows what its state carries.
        const protocol::Capabilities caps = protocol::capabilities(c.model);
        EXPECT_EQ(drew("Эквалайзер"), (!speaker && caps.presets != protocol::PresetTable::None) || a31x1);
        EXPECT_EQ(drew("Режимы"), caps.has_modes());
        EXPECT_EQ(drew("Кнопки"), caps.has_buttons());
        EXPECT_EQ(drew("Шумоподавление"), !speaker && rig.app->device_state->noise.has_value());
        EXPECT_EQ(drew("Настройки отключены."), read_only && !a31x1);
        if (read_only && !a31x1) {
            EXPECT_TRUE(drew(fmt::format("{}: {}. Настройки отключены.", protocol::short_name(c.model),
                                         protocol::display_text(info.support))));
        }
        // The same with the exchange panel open and at the smallest window size.
        rig.app->protocol_panel_shown = true;
        harness.set_display(ImVec2(620, 600));
        frames(2);
        harness.set_display(ImVec2(900, 3000));
        rig.app->protocol_panel_shown = false;
    }
}

TEST_F(AWindow, SettingsAreDisabledForReadOnlyModels) {
    // The gaming checkbox sends on a P20i and does nothing on a read-only model.
    connect_to(protocol::Model::p20i());
    frames();
    const char* gaming = "Игровой режим (низкая задержка)";
    ASSERT_TRUE(harness.has(gaming));
    click(gaming);
    EXPECT_EQ(rig.sent().size(), 1u);

    auto* entry = first_entry(protocol::Support::Partial, false);
    ASSERT_NE(entry, nullptr);
    connect_to(protocol::identity(*entry));
    frames();
    if (harness.has(gaming)) {
        click(gaming);
        EXPECT_TRUE(rig.sent().empty());
    }
    // Its layout carries no buttons: nothing to reset.
    EXPECT_FALSE(harness.has("Сбросить кнопки"));
    EXPECT_TRUE(rig.sent().empty());
}

TEST_F(AWindow, ButtonsSendTheirCommands) {
    connect_to(protocol::Model::p30i());
    frames();
    click("Обновить");
    EXPECT_EQ(rig.sent(), std::vector<Command>{cmd::Refresh{}});
    click("Обновить состояние");
    EXPECT_EQ(rig.sent(), std::vector<Command>{cmd::Refresh{}});
}

// "Сбросить кнопки" asks first; "Отмена" and Esc leave the assignments alone
// (Esc does not hide the window), "Сбросить" sends the reset.
TEST_F(AWindow, ResettingTheButtonsAsksFirst) {
    rig = AppRig(AppRig::with_tray());
    rig.app->fonts = fonts.fonts;
    rig.resident->start();
    connect_to(protocol::Model::p30i());
    frames();
    ASSERT_FALSE(harness.has("Сбросить"));
    (void)rig.sent();
    const std::size_t lines = rig.resident->session.log_lines().size();

    enum class Answer { Cancel, Esc, Reset };
    for (const Answer answer : {Answer::Cancel, Answer::Esc, Answer::Reset}) {
        SCOPED_TRACE(static_cast<int>(answer));
        click("Сбросить кнопки");
        EXPECT_TRUE(rig.sent().empty()) << "not before the answer";
        ASSERT_TRUE(harness.has("Сбросить"));
        ASSERT_TRUE(harness.has("Отмена"));
        switch (answer) {
            case Answer::Cancel: click("Отмена"); break;
            case Answer::Esc: harness.press(SDL_SCANCODE_ESCAPE); break;
            case Answer::Reset: click("Сбросить"); break;
        }
        frames();
        EXPECT_FALSE(harness.has("Сбросить")) << "the question is gone";
        if (answer == Answer::Reset) {
            EXPECT_EQ(rig.sent(), std::vector<Command>{cmd::ResetButtons{}});
            EXPECT_EQ(rig.resident->session.log_lines().back(), "Сброс назначений кнопок");
        } else {
            EXPECT_TRUE(rig.sent().empty());
            EXPECT_EQ(rig.resident->session.log_lines().size(), lines);
        }
    }
    EXPECT_FALSE(rig.resident->hidden) << "Esc answered the question only";

    // The device goes while the question is open: the question goes with it
    // and the window answers the pointer again.
    click("Сбросить кнопки");
    ASSERT_TRUE(harness.has("Отмена"));
    Probe::status(rig.resident->session, st::Idle{});
    rig.app->device_state.reset();
    frames();
    EXPECT_FALSE(harness.has("Отмена"));
    click(">_");
    EXPECT_TRUE(rig.app->protocol_panel_shown);
    EXPECT_TRUE(rig.sent().empty());
    harness.press(SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(rig.resident->hidden) << "no question left open: Esc hides into the tray again";
}

TEST_F(AWindow, BatteryRows) {
    auto state = emulator::sample_state(protocol::Model::p30i());
    state.battery1 = 80;
    state.charging1 = true;
    state.battery2 = std::nullopt;
    state.charging2 = false;
    state.firmware2 = std::nullopt;
    state.serial.clear();
    connect_to(protocol::Model::p30i(), state);
    frames();
    EXPECT_TRUE(drew("Л"));
    EXPECT_TRUE(drew("80%"));
    EXPECT_TRUE(drew("заряжается"));
    EXPECT_TRUE(drew("П"));
    EXPECT_TRUE(drew(fmt::format("{} / —", state.firmware1.value_or("—"))));
}

// The bars take the tray icon's colours at its levels: 10 % is not the green
// of 90 %, and an empty earbud is as red as 10 %, not an empty grey bar.
TEST_F(AWindow, BatteryBarsInTheTrayIconsColours) {
    auto state = emulator::sample_state(protocol::Model::p30i());
    const ImDrawList* list = nullptr;
    auto drawn = [&](ImU32 colour) {
        return std::any_of(list->VtxBuffer.begin(), list->VtxBuffer.end(),
                           [&](const ImDrawVert& v) { return v.col == colour; });
    };
    for (const auto& [left, right] : {std::pair<int, int>{10, 90}, {20, 21}, {0, 50}}) {
        state.battery1 = static_cast<std::uint8_t>(left);
        state.battery2 = static_cast<std::uint8_t>(right);
        connect_to(protocol::Model::p30i(), state);
        frames();
        list = nullptr;
        for (ImGuiWindow* w : GImGui->Windows) {
            if (std::string_view(w->Name).find("central") != std::string_view::npos) list = w->DrawList;
        }
        ASSERT_NE(list, nullptr);
        EXPECT_NE(ui::battery_fill_colour(state.battery1.value()), ui::battery_fill_colour(state.battery2.value()));
        EXPECT_TRUE(drawn(ui::battery_fill_colour(state.battery1.value()))) << left;
        EXPECT_TRUE(drawn(ui::battery_fill_colour(state.battery2.value()))) << right;
    }
}

// The plot's row is there from the moment the device shows, so the sections
// below it stay where the pointer expects them as the levels come in.
TEST_F(AWindow, BatteryHistoryKeepsItsPlaceFromTheStart) {
    connect_to(protocol::Model::p30i());
    const session::Clock::time_point t0{};
    frames();
    EXPECT_TRUE(harness.has("battery_history"));
    EXPECT_TRUE(drew("Заряд за сеанс:"));
    const float below = harness.center("Эквалайзер").y;

    Probe::battery_history(rig.resident->session, {{t0, {90, 85}}});
    frames();
    EXPECT_EQ(harness.center("Эквалайзер").y, below);

    Probe::battery_history(rig.resident->session,
                           {{t0, {90, 85}}, {t0 + std::chrono::minutes(40), {std::nullopt, 80}},
                            {t0 + std::chrono::minutes(95), {70, 75}}});
    frames();
    EXPECT_EQ(harness.center("Эквалайзер").y, below);
    EXPECT_TRUE(harness.has("battery_history"));
    EXPECT_TRUE(drew("за 1 ч 35 мин"));
    EXPECT_EQ(ui::elapsed_text(std::chrono::seconds(59)), "59 с");
    EXPECT_EQ(ui::elapsed_text(std::chrono::minutes(12)), "12 мин");
}

TEST_F(AWindow, DeviceRowsConnectCancelAndDisconnect) {
    const auto p30i = protocol::Model::p30i();
    Probe::devices(rig.resident->session, {found("A1:00:00:00:00:01", "soundcore P30i", p30i, true, false),
                              found("A1:00:00:00:00:02", "наушники", std::nullopt, false, false)});
    frames();
    EXPECT_TRUE(drew("Устройство"));
    EXPECT_TRUE(drew("MAC"));
    EXPECT_TRUE(drew("Модель"));
    EXPECT_TRUE(drew("Состояние"));
    EXPECT_TRUE(drew("не поддерж"));  // whole, in the small font, or cut
    EXPECT_TRUE(drew("сопряжено"));
    EXPECT_TRUE(drew("не сопряжено"));

    // A click on a row selects and connects.
    click("row A1:00:00:00:00:01");
    EXPECT_EQ(rig.sent(), (std::vector<Command>{cmd::Connect{"A1:00:00:00:00:01", p30i, std::nullopt}}));
    frames();
    EXPECT_TRUE(drew("подключение…"));
    EXPECT_TRUE(drew("Чтобы подключиться к другому устройству, сначала отключитесь."));

    // While connecting, another row does nothing; "×" cancels at once.
    click("row A1:00:00:00:00:02");
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_EQ(rig.resident->session.mac_text, "A1:00:00:00:00:01");
    ASSERT_EQ(harness.count("×"), 1);
    click("×");
    EXPECT_EQ(rig.sent(), std::vector<Command>{cmd::Disconnect{}});
    EXPECT_EQ(rig.resident->session.status(), ui::ConnectionStatus(st::Idle{}));

    // Connected, with the MAC text in lower case: the row is still this one.
    rig.resident->session.mac_text = "a1:00:00:00:00:01";
    Probe::status(rig.resident->session, st::Connected{p30i, 10});
    rig.app->device_state = emulator::sample_state(p30i);
    frames();
    EXPECT_TRUE(drew("● soundcore P30i"));
    EXPECT_TRUE(drew("подключено"));
    ASSERT_EQ(harness.count("×"), 1);
    const auto lines = rig.resident->session.log_lines().size();
    click("row A1:00:00:00:00:01");
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_EQ(rig.resident->session.log_lines().size(), lines + 1);
    EXPECT_EQ(rig.resident->session.log_lines().back(), "Выбрано: soundcore P30i (A1:00:00:00:00:01)");
    click("row A1:00:00:00:00:02");
    EXPECT_TRUE(rig.sent().empty());
    click("×");
    EXPECT_EQ(rig.sent(), std::vector<Command>{cmd::Disconnect{}});
    EXPECT_FALSE(rig.app->device_state);
}

TEST_F(AWindow, ExchangePanel) {
    frames();
    EXPECT_FALSE(drew("Протокол обмена"));
    click(">_");
    EXPECT_TRUE(rig.app->protocol_panel_shown);
    rig.resident->session.clear_log();
    frames();
    EXPECT_TRUE(drew("Протокол обмена"));
    EXPECT_TRUE(drew("пока пусто"));
    EXPECT_TRUE(drew("0 строк · кадры целиком в hex, → — отправка, ← — приём"));

    rig.app->log("→ 08ee00000001010a0000");
    rig.app->log("← 09ff00000101");
    rig.app->log("! пакет 0101 с неверной контрольной суммой");
    frames();
    // A state request still waiting for its answer hides with the unchanged polls.
    EXPECT_TRUE(rig.app->hide_quiet_polls);
    EXPECT_TRUE(drew("3 строк, показано 2"));
    EXPECT_FALSE(drew("→ 08ee00000001010a0000"));
    click("Скрывать опросы без изменений");
    EXPECT_FALSE(rig.app->hide_quiet_polls);
    EXPECT_TRUE(drew("3 строк"));
    EXPECT_TRUE(drew("→ 08ee00000001010a0000"));
    click("Копировать");
    EXPECT_EQ(rig.shell.clipboard,
              "→ 08ee00000001010a0000\n← 09ff00000101\n! пакет 0101 с неверной контрольной суммой");
    click("Автопрокрутка");
    EXPECT_FALSE(rig.app->autoscroll);
    click("Очистить");
    EXPECT_TRUE(rig.resident->session.log_lines().empty());
    click("Копировать");
    EXPECT_EQ(rig.shell.clipboard, "");
    click("Закрыть");
    EXPECT_FALSE(rig.app->protocol_panel_shown);
}

// "Программа" offers the tray menu's switches and the end on every desktop,
// a tray host without a menu (swaybar) or none at all.
TEST_F(AWindow, TheProgramSectionHasTheTraysSwitchesAndTheEnd) {
    AppRig::Options options = AppRig::with_tray();
    options.bluez = true;
    rig = AppRig(std::move(options));
    rig.app->fonts = fonts.fonts;
    rig.resident->start();
    frames();
    EXPECT_TRUE(drew("Программа"));
    EXPECT_TRUE(harness.has("Переподключаться автоматически"));
    ASSERT_TRUE(harness.has("Уведомления"));
    click("Уведомления");
    EXPECT_FALSE(rig.resident->notifications_enabled());
    EXPECT_FALSE(rig.tray->notifications.read()) << "the tray's entry shows what the window wrote";
    click("Переподключаться автоматически");
    EXPECT_FALSE(rig.resident->reconnect_enabled());
    EXPECT_FALSE(rig.resident->quitting);
    click("Выход");
    EXPECT_TRUE(rig.resident->quitting);
}

// Tab and Shift+Tab go through every control that takes a press, in the
// order drawn (a disabled one is passed over); Enter presses the focused
// control as Space does.
TEST_F(AWindow, TabReachesEveryControlAndEnterPressesIt) {
    ui::configure_io(ImGui::GetIO());  // the keyboard as the window sets it up
    frames();
    auto focused = [] { return GImGui->NavId; };
    const std::vector<std::string> order{">_", "Поиск устройств", "Сканировать", "Программа", "Уведомления", "Выход"};
    for (const std::string& label : order) {
        harness.press(SDL_SCANCODE_TAB);
        ASSERT_NE(harness.id(label), 0u) << label;
        EXPECT_EQ(focused(), harness.id(label)) << label;
    }
    harness.press(SDL_SCANCODE_TAB);
    EXPECT_EQ(focused(), harness.id(">_")) << "round again";
    harness.press(SDL_SCANCODE_TAB, false, true);
    EXPECT_EQ(focused(), harness.id("Выход")) << "Shift+Tab goes back";
    harness.press(SDL_SCANCODE_TAB, false, true);
    ASSERT_EQ(focused(), harness.id("Уведомления"));

    harness.press(SDL_SCANCODE_RETURN);
    EXPECT_FALSE(rig.resident->notifications_enabled()) << "Enter flips a checkbox";
    harness.press(SDL_SCANCODE_SPACE);
    EXPECT_TRUE(rig.resident->notifications_enabled()) << "and Space flips it back";

    harness.press(SDL_SCANCODE_TAB, false, true);
    harness.press(SDL_SCANCODE_TAB, false, true);
    ASSERT_EQ(focused(), harness.id("Сканировать"));
    harness.press(SDL_SCANCODE_RETURN);
    EXPECT_TRUE(rig.resident->session.scanning()) << "Enter presses a button";
    EXPECT_TRUE(rig.sent().empty());

    // One Esc lets go of the focus, though the control sits in a child window.
    ASSERT_FALSE(GImGui->NavDisableHighlight);
    harness.press(SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(GImGui->NavDisableHighlight) << "no focus frame left";
}

// With the exchange panel open Tab reaches it after the central panel; its
// filter field takes the typing, and Tab leaves it for the next control.
TEST_F(AWindow, TabReachesTheExchangePanelLastAndLeavesItsField) {
    ui::configure_io(ImGui::GetIO());
    rig.app->protocol_panel_shown = true;
    frames();
    const ImGuiID filter = harness.id("log_filter");
    ASSERT_NE(filter, 0u);
    std::vector<ImGuiID> visited;
    while (GImGui->NavId != filter && visited.size() < 40) {
        harness.press(SDL_SCANCODE_TAB);
        visited.push_back(GImGui->NavId);
    }
    ASSERT_EQ(GImGui->NavId, filter);
    EXPECT_NE(std::find(visited.begin(), visited.end(), harness.id("Выход")), visited.end())
        << "the central panel comes first";
    harness.press(SDL_SCANCODE_RETURN);
    EXPECT_EQ(GImGui->ActiveId, filter) << "Enter starts typing into the field";
    harness.press(SDL_SCANCODE_TAB);
    EXPECT_EQ(GImGui->ActiveId, 0u) << "Tab leaves the field";
    EXPECT_NE(GImGui->NavId, filter);
}

TEST_F(AWindow, LogColoursByPrefix) {
    EXPECT_EQ(ui::log_line_colour("→ 08ee"), ui::rgb(120, 180, 255));
    EXPECT_EQ(ui::log_line_colour("← 09ff"), ui::rgb(120, 210, 150));
    EXPECT_EQ(ui::log_line_colour("! пакет"), ui::rgb(230, 110, 110));
    EXPECT_EQ(ui::log_line_colour("Подключено"), ui::rgb(205, 205, 205));
}

ImGuiWindow* log_window() {
    for (ImGuiWindow* w : GImGui->Windows) {
        if (std::string_view(w->Name).find("exchange_log") != std::string_view::npos) return w;
    }
    return nullptr;
}

class AWindowOfNormalSize : public AWindow {
protected:
    AWindowOfNormalSize() : AWindow(ImVec2(900, 940)) {}
};

TEST_F(AWindowOfNormalSize, AutoscrollFollowsTheEndOnlyWhileOn) {
    rig.app->protocol_panel_shown = true;
    for (int i = 0; i < 300; ++i) rig.app->log(fmt::format("→ {:04}", i));
    frames(4);
    ImGuiWindow* w = log_window();
    ASSERT_NE(w, nullptr);
    ASSERT_GT(w->ScrollMax.y, 0.0f);
    EXPECT_EQ(w->Scroll.y, w->ScrollMax.y);
    for (int i = 0; i < 20; ++i) rig.app->log("← new");
    frames(3);
    EXPECT_GT(w->ScrollMax.y, 0.0f);
    EXPECT_EQ(w->Scroll.y, w->ScrollMax.y);

    rig.app->autoscroll = false;
    ImGui::SetScrollY(w, 100.0f);
    frames(2);
    for (int i = 0; i < 20; ++i) rig.app->log("← more");
    frames(3);
    EXPECT_EQ(w->Scroll.y, 100.0f);
}

// Every text of every variant of the window, as drawn.
std::set<std::string> texts_of_every_variant() {
    std::set<std::string> texts;
    AppRig rig;
    ImGuiHarness harness([&] { rig.app->layout(rig.shell); }, ImVec2(900, 3000), false);
    auto take = [&] {
        harness.frames(2);
        for (const auto& t : harness.drawn_texts()) texts.insert(t);
    };
    take();
    Probe::scanning(rig.resident->session, true);
    take();
    Probe::scanning(rig.resident->session, false);
    Probe::scan_error(rig.resident->session, "bluetoothctl не отдал вывод сканирования");
    Probe::devices(rig.resident->session, {found("A1:00:00:00:00:01", "soundcore P30i", protocol::Model::p30i(), true, true),
                              found("A1:00:00:00:00:02", "наушники", std::nullopt, false, false),
                              found("A1:00:00:00:00:03", "soundcore Liberty", std::nullopt, true, false)});
    take();
    rig.resident->session.mac_text = "A1:00:00:00:00:01";
    Probe::status(rig.resident->session, st::Connecting{"A1:00:00:00:00:01"});
    take();
    Probe::status(rig.resident->session, st::Failed{"таймаут подключения"});
    take();
    rig.app->protocol_panel_shown = true;
    take();
    for (const char* line : {"→ 08ee00000001010a0000", "← 09ff0000010101", "! пакет 0101 с неверной контрольной суммой",
                             "RFCOMM-канал 10 открыт", "Подключено: soundcore P30i (A3959) (канал 10)"}) {
        rig.app->log(line);
    }
    for (const auto& c : model_cases()) {
        Probe::status(rig.resident->session, st::Connected{c.model, 10});
        auto state = emulator::sample_state(c.model);
        state.charging1 = true;
        rig.app->device_state = state;
        take();
    }
    return texts;
}

TEST(WindowFonts, CoverEveryDrawnText) {
    const auto texts = texts_of_every_variant();
    ASSERT_GT(texts.size(), 50u);
    const auto ranges = ui::glyph_ranges();
    std::u32string used;
    for (const auto& t : texts) {
        std::size_t i = 0;
        while (i < t.size()) {
            const char32_t c = text::decode_utf8(t, i);
            if (c < 0x20) continue;
            EXPECT_TRUE(ui::ranges_cover(ranges, c)) << "U+" << std::hex << static_cast<unsigned>(c) << " in «" << t << "»";
            if (used.find(c) == std::u32string::npos) used.push_back(c);
        }
        EXPECT_EQ(t.find('?'), std::string::npos) << t;
    }
    // The lookups load fontconfig's configuration and caches; they are released
    // again when the test ends, however it ends.
    struct FontconfigRelease {
        ~FontconfigRelease() { FcFini(); }
    } const release;
    for (const char* family : {"DejaVu Sans", "DejaVu Sans Mono"}) {
        const auto file = ui::find_font_file(family, ui::required_characters());
        if (!file) GTEST_SKIP() << family << " is not installed";
        EXPECT_TRUE(ui::font_file_covers(*file, used)) << family;
    }
}

TEST(WindowFonts, RangesAreSortedPairsWithTheWindowSymbols) {
    const auto ranges = ui::glyph_ranges();
    ASSERT_EQ(ranges.size() % 2, 1u);
    EXPECT_EQ(ranges.back(), 0);
    for (std::size_t i = 0; i + 2 < ranges.size(); i += 2) {
        EXPECT_LE(ranges[i], ranges[i + 1]);
        if (i + 3 < ranges.size()) {
            EXPECT_LT(ranges[i + 1] + 1, ranges[i + 2]);
        }
    }
    for (char32_t c : std::u32string(U"АЯаяЁё–—…→←−●·×«»\uFFFD")) EXPECT_TRUE(ui::ranges_cover(ranges, c));
    EXPECT_FALSE(ui::ranges_cover(ranges, U'\u4E00'));
}

TEST(WindowFonts, RealFontsLoadAndDrawEveryVariant) {
    ui::FontSet set;
    AppRig rig;
    ImGuiHarness harness(
        [&] { rig.app->layout(rig.shell); }, ImVec2(900, 940), false,
        [&](ImGuiIO& io) { ui::load_fonts(*io.Fonts, set); });
    if (set.builtin) GTEST_SKIP() << "no DejaVu Sans on this machine";
    rig.app->fonts = set.fonts;
    ASSERT_NE(set.fonts.body, nullptr);
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.size(), 6);
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], set.fonts.body);
    // Ё is in the atlas; a CJK character is not.
    EXPECT_NE(set.fonts.body->FindGlyphNoFallback(0x401), nullptr);
    EXPECT_EQ(set.fonts.body->FindGlyphNoFallback(0x4E00), nullptr);
    rig.app->protocol_panel_shown = true;
    rig.app->log("→ 08ee");
    for (const auto& c : model_cases()) {
        Probe::status(rig.resident->session, st::Connected{c.model, 1});
        rig.app->device_state = emulator::sample_state(c.model);
        harness.frames(2);
    }
}

}  // namespace
}  // namespace hushlink::test
