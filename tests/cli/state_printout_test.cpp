/*
 * Checks state_text, which turns a DeviceState into the lines the terminal mode prints; its second
 * argument appends the raw state packet. The model on the state decides the layout. Earbud models
 * print two firmware and battery values, the TWS line, a noise block when noise is set, and the
 * button table. Speaker models print one firmware and battery, a volume line, a three-band curve
 * and no buttons. p30i() builds a filled earbud state that tests copy and change field by field,
 * and entry() fetches catalogue entries for the generic and catalog models.
 */
#include <gtest/gtest.h>

#include "cli/terminal.hpp"

namespace hushlink::cli {
namespace {

using protocol::ButtonSlot;
using protocol::DeviceState;
using protocol::Model;
using protocol::NoiseState;

// Dereferences find_by_id's result unchecked, so each id passed here must be in the catalogue.
const protocol::ModelInfo& entry(std::string_view id) { return *protocol::find_by_id(id); }

DeviceState p30i() {
    DeviceState s;
    s.model = Model::p30i();
    s.serial = "3959ABCDEF012345";
    s.firmware1 = "02.61";
    s.firmware2 = "02.60";
    s.battery1 = 80;
    s.charging1 = true;
    s.battery2 = 70;
    s.tws_both = true;
    s.host_left = false;
    // 0xFEFE prints as "Ручной (id 65278)" followed by a bands line. The named preset 2 in the
    // P20i test prints no bands line.
    s.eq_preset = 0xFEFE;
    // Bands are tenths of a dB: 134 prints +13.4 and -25 prints -2.5. The P30i prints the first
    // eight at 100 Hz doubling up to 12800 Hz, so the last two values never appear.
    s.eq_bands = std::array<std::int16_t, 10>{40, 30, 10, 0, -10, -25, 0, 134, 0, -120};
    // Action ids as printed: 6 pause/play, 3 next, 2 previous, 0 volume up, 1 volume down, 4 noise
    // mode and 15 off. Slots print in this order, not grouped by side.
    s.buttons = {ButtonSlot{Side::Left, Press::Single, 6}, ButtonSlot{Side::Right, Press::Single, 6},
                 ButtonSlot{Side::Left, Press::Double, 3}, ButtonSlot{Side::Right, Press::Double, 2},
                 ButtonSlot{Side::Left, Press::Triple, 0}, ButtonSlot{Side::Right, Press::Triple, 1},
                 ButtonSlot{Side::Left, Press::Long, 4},   ButtonSlot{Side::Right, Press::Long, 15}};
    // In order: wind on, wind not detected, transparency, adaptive, indoor, manual level 3,
    // adaptive level 5, and sensitivity 255, which prints as not set.
    s.noise = NoiseState{true, false, Ambient::Transparency, AncMode::Adaptive, Scene::Indoor, 3, 5, 255};
    // 0b101 prints "шумоподавление, обычный": bit 0 is noise cancelling, bit 1 transparency and
    // bit 2 normal.
    s.ambient_cycle = 0b101;
    s.auto_power_off = protocol::AutoPowerOff{true, 2};
    s.gaming = false;
    s.touch_tone = true;
    s.surround = false;
    s.low_battery_prompt = true;
    s.dual_connections = true;
    s.raw = {0x01, 0xab};
    return s;
}

// Texts from the device with terminal controls in them (clear the screen,
// set the window title) are printed written out, for earbuds and speakers.
TEST(StatePrintout, DeviceTextsNeverReachTheTerminalAsControls) {
    DeviceState speaker;
    speaker.model = Model::generic(entry("A31X1"));
    for (DeviceState s : {p30i(), speaker}) {
        s.serial = "\x1b[2J\xc2\x9b" "1m";
        s.firmware1 = "\x1b]0;owned\a";
        const std::string text = state_text(s, false);
        EXPECT_NE(text.find("Серийный номер:  \\x1b[2J\\u009b1m\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\\x1b]0;owned\\x07"), std::string::npos) << text;
        EXPECT_EQ(text.find('\x1b'), std::string::npos);
        EXPECT_EQ(text.find('\a'), std::string::npos);
    }
}

TEST(StatePrintout, P30iWithCustomCurveNoiseBlockAndEveryOptionalLine) {
    EXPECT_EQ(state_text(p30i(), false),
              "Модель:          soundcore P30i (A3959)\n"
              "Поддержка:       полная поддержка\n"
              "Прошивка:        02.61 / 02.60\n"
              "Серийный номер:  3959ABCDEF012345\n"
              "Батарея:         80% (заряжается) / 70%\n"
              "TWS:             оба наушника (хост: правый)\n"
              "Эквалайзер:      Ручной (id 65278)\n"
              "Полосы EQ:       100 Гц +4.0, 200 Гц +3.0, 400 Гц +1.0, 800 Гц +0.0, 1600 Гц -1.0, "
              "3200 Гц -2.5, 6400 Гц +0.0, 12800 Гц +13.4\n"
              "Шумоподавление:  Прозрачность\n"
              "Режим ANC:       Адаптивный\n"
              "Ручной уровень:  3\n"
              "Адаптивный:      5\n"
              "Чувствительность: не задана\n"
              "Мультисцена:     Помещение\n"
              "Шум ветра:       вкл (обнаружен: выкл)\n"
              "Цикл кнопки:     шумоподавление, обычный\n"
              "Игровой режим:   выкл\n"
              "Звуковой отклик: вкл\n"
              "Объёмный звук:   выкл\n"
              "Автоотключение:  30 минут\n"
              "Низкий заряд:    вкл\n"
              "Два устройства:  вкл\n"
              "Кнопки:\n"
              "  Л · 1 нажатие    Пауза / воспроизведение\n"
              "  П · 1 нажатие    Пауза / воспроизведение\n"
              "  Л · 2 нажатия    Следующий трек\n"
              "  П · 2 нажатия    Предыдущий трек\n"
              "  Л · 3 нажатия    Громкость +\n"
              "  П · 3 нажатия    Громкость −\n"
              "  Л · удержание    Режим шумоподавления\n"
              "  П · удержание    Выключено\n");
}

TEST(StatePrintout, NoiseVariantsCycleAndPowerOffLabels) {
    DeviceState s = p30i();
    // Sensitivity 7 prints as the number, and wind off with detection on swaps the two words.
    s.noise->sensitivity = 7;
    s.noise->wind = false;
    s.noise->wind_detected = true;
    s.ambient_cycle = 0;
    // A disabled power-off prints "Выключено" whatever the index.
    s.auto_power_off = protocol::AutoPowerOff{false, 3};
    std::string text = state_text(s, false);
    EXPECT_NE(text.find("\nЧувствительность: 7\n"), std::string::npos);
    EXPECT_NE(text.find("\nШум ветра:       выкл (обнаружен: вкл)\n"), std::string::npos);
    EXPECT_NE(text.find("\nЦикл кнопки:     ничего\n"), std::string::npos);
    EXPECT_NE(text.find("\nАвтоотключение:  Выключено\n"), std::string::npos);

    s.ambient_cycle = 0xFF;  // bits above 2 are not modes
    s.auto_power_off = protocol::AutoPowerOff{true, 9};
    text = state_text(s, false);
    EXPECT_NE(text.find("\nЦикл кнопки:     шумоподавление, прозрачность, обычный\n"), std::string::npos);
    // An enabled index of 9 still prints "30 минут".
    EXPECT_NE(text.find("\nАвтоотключение:  30 минут\n"), std::string::npos);
}

TEST(StatePrintout, P20iWithPresetAbsentValuesAndDump) {
    DeviceState s;
    s.model = Model::p20i();
    s.serial = "3949XYZ";
    s.firmware1 = "01.14";
    s.battery1 = 100;
    s.tws_both = false;
    s.host_left = true;
    // A named earbud preset prints its name, and no bands line follows even though eq_bands is
    // set.
    s.eq_preset = 2;
    s.eq_bands = std::array<std::int16_t, 10>{40, 30, 10, 0, 0, 0, 0, 0, 0, -120};
    // Action id 10 has no name and prints as "Неизвестное действие (0x0A)".
    s.buttons = {ButtonSlot{Side::Left, Press::Single, 6}, ButtonSlot{Side::Right, Press::Single, 10}};
    s.ambient_cycle = 3;  // without a noise block there is no cycle line
    s.gaming = true;
    s.raw = {0x00, 0x01, 0x05, 0xff};
    // Unset second firmware and battery print as —, and with no noise block no noise or cycle
    // lines appear. The dump adds the byte count and lowercase hex: {0x00, 0x01, 0x05, 0xff} gives
    // "4 байт" and "000105ff".
    EXPECT_EQ(state_text(s, true),
              "Модель:          soundcore P20i (A3949)\n"
              "Поддержка:       полная поддержка\n"
              "Прошивка:        01.14 / —\n"
              "Серийный номер:  3949XYZ\n"
              "Батарея:         100% / —\n"
              "TWS:             один наушник (хост: левый)\n"
              "Эквалайзер:      Bass Booster (id 2)\n"
              "Игровой режим:   вкл\n"
              "Звуковой отклик: выкл\n"
              "Кнопки:\n"
              "  Л · 1 нажатие    Пауза / воспроизведение\n"
              "  П · 1 нажатие    Неизвестное действие (0x0A)\n"
              "Пакет состояния (4 байт): 000105ff\n");
}

TEST(StatePrintout, GenericReadOnlyModelWithCustomIdButNoBands) {
    DeviceState s;
    s.model = Model::generic(entry("A3953"));
    s.firmware1 = "";  // an empty text prints as absent
    s.eq_preset = 0xFEFE;
    // With the custom id but no bands, the bands line is still printed, as —.
    EXPECT_EQ(state_text(s, false),
              "Модель:          soundcore Liberty 4 (A3953)\n"
              "Поддержка:       только чтение\n"
              "Прошивка:        — / —\n"
              "Серийный номер:  —\n"
              "Батарея:         — / —\n"
              "TWS:             оба наушника (хост: правый)\n"
              "Эквалайзер:      Ручной (id 65278)\n"
              "Полосы EQ:       —\n"
              "Игровой режим:   выкл\n"
              "Звуковой отклик: выкл\n"
              "Кнопки:\n");
}

TEST(StatePrintout, UnknownEarbudPresetAndCatalogModel) {
    DeviceState s;
    s.model = Model::catalog(entry("A3961"));
    // An earbud preset without a name prints as Custom with its id; a catalog model prints as
    // soundcore plus its id.
    s.eq_preset = 77;
    const std::string text = state_text(s, true);
    EXPECT_TRUE(text.starts_with("Модель:          soundcore A3961\nПоддержка:       протокол неизвестен\n"));
    EXPECT_NE(text.find("\nЭквалайзер:      Custom (id 77)\n"), std::string::npos);
    // An empty raw packet with dump on still prints the line, with 0 bytes and no hex.
    EXPECT_TRUE(text.ends_with("Кнопки:\nПакет состояния (0 байт): \n"));
}

TEST(StatePrintout, SpeakerWithCustomCurve) {
    DeviceState s;
    s.model = Model::generic(entry("A31X1"));
    s.serial = "A31X1SERIAL";
    s.firmware1 = "1.2";
    s.firmware2 = "ignored";
    s.battery1 = 100;
    s.charging1 = true;
    s.battery2 = 50;
    s.volume = 12;
    // Speaker preset 254 is its own curve. It prints three bands from the first three values: 60
    // gives "Низкие +6.0" and -35 gives "Высокие -3.5".
    s.eq_preset = 254;
    s.eq_bands = std::array<std::int16_t, 10>{60, 0, -35, 0, 0, 0, 0, 0, 0, 0};
    s.buttons = {ButtonSlot{}};  // speakers never print buttons
    s.raw = {0x0c};
    EXPECT_EQ(state_text(s, false),
              "Модель:          soundcore Select 4 Go (A31X1)\n"
              "Поддержка:       экспериментально\n"
              "Прошивка:        1.2\n"
              "Серийный номер:  A31X1SERIAL\n"
              "Батарея:         100% (заряжается)\n"
              "Громкость:       12\n"
              "Эквалайзер:      Свой (254)\n"
              "Полосы EQ:       Низкие +6.0, Средние +0.0, Высокие -3.5\n");
    s.eq_bands.reset();
    // Without bands the line stays and shows —.
    EXPECT_NE(state_text(s, false).find("\nПолосы EQ:       —\n"), std::string::npos);
}

TEST(StatePrintout, SpeakerWithPresetAbsentValuesAndDump) {
    DeviceState s;
    s.model = Model::generic(entry("A3116"));
    // Speaker presets print by name (0 "Баланс", 3 "Бас"), and an id without a name prints as
    // "неизвестный пресет".
    s.eq_preset = 3;
    s.raw = {0x00, 0x10};
    EXPECT_EQ(state_text(s, true),
              "Модель:          soundcore Motion+ (A3116)\n"
              "Поддержка:       только чтение\n"
              "Прошивка:        —\n"
              "Серийный номер:  —\n"
              "Батарея:         —\n"
              "Громкость:       —\n"
              "Эквалайзер:      Бас (3)\n"
              "Пакет состояния (2 байт): 0010\n");
    s.eq_preset = 7;
    EXPECT_NE(state_text(s, false).find("\nЭквалайзер:      неизвестный пресет (7)\n"), std::string::npos);
    s.eq_preset = 0;
    EXPECT_NE(state_text(s, false).find("\nЭквалайзер:      Баланс (0)\n"), std::string::npos);
}

}  // namespace
}  // namespace hushlink::cli
