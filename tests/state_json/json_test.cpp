// The state as JSON: for every state layout the keys carry the values the
// printout shows, the keys a layout lacks are absent, and the JSON reads back
// into a state that prints the same; waybar's object and its classes.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "state_json/json.hpp"
#include "cli/terminal.hpp"
#include "emulator/state_builder.hpp"

namespace hushlink::cli {
namespace {

using namespace state_json;

using protocol::DeviceState;
using protocol::Model;

// The id must be in the catalogue, because the result of find_by_id is dereferenced without a
// check.
Model by_id(std::string_view id) { return protocol::identity(*protocol::find_by_id(id)); }

// One value as JSON and the printout line that shows the same value.
struct Check {
    // A JSON pointer into the object that state_to_json returns.
    const char* pointer;
    const char* value;  // JSON text
    const char* line;   // a whole line of the printout; empty when it shows none
};

// name also becomes the gtest case name once sanitised. state is a factory, so each test builds a
// fresh DeviceState.
struct LayoutCase {
    const char* name;
    std::function<DeviceState()> state;
    std::vector<Check> checks;
    std::vector<const char*> absent;  // JSON pointers that must not exist
};

DeviceState sample(std::string_view id) { return emulator::sample_state(by_id(id)); }

// Starts from the P30i sample and changes one field per check. With battery2 reset, the right
// level disappears but the right charging flag stays, so the expected JSON is {"charging":false}.
DeviceState p30i_custom_one_bud() {
    DeviceState s = sample("A3959");
    s.tws_both = false;
    s.host_left = true;
    s.eq_preset = protocol::kCustomPresetId;
    // Bands are tenths of a dB: 40 → 4.0, -25 → -2.5, 134 → 13.4. The JSON carries all ten bands,
    // but the printout line shows only eight, 100 Hz to 12800 Hz.
    s.eq_bands = std::array<std::int16_t, 10>{40, 30, 10, 0, -10, -25, 0, 134, 0, -120};
    s.battery2.reset();
    s.noise->sensitivity = 7;
    s.noise->ambient = Ambient::Transparency;
    s.noise->anc_mode = AncMode::MultiScene;
    // 0b101 keeps the first and third entries of the sample's three-entry cycle, giving
    // ["noise_canceling","normal"].
    s.ambient_cycle = 0b101;
    // An index with no known delay writes no minutes key; the case lists that key as absent.
    s.auto_power_off = protocol::AutoPowerOff{true, 9};  // no such delay: printed as 30 minutes
    s.gaming = true;
    return s;
}

DeviceState speaker_custom_curve() {
    DeviceState s = sample("A31X1");
    s.eq_preset = protocol::kSpeakerCustomPreset;
    // Only three values are given and the rest are zero; the speaker layout shows three bands,
    // [6.0,0.0,-3.5].
    s.eq_bands = std::array<std::int16_t, 10>{60, 0, -35};
    s.charging1 = true;
    return s;
}

DeviceState p30i_without_noise_block() {
    DeviceState s = sample("A3959");
    // An unnamed preset id prints as "Custom" (id 77).
    s.noise.reset();  // an invalid block; the cycle stays, the printout does not show it
    s.eq_preset = 77;
    return s;
}

// The vector is built on the first call and then reused, so ValuesIn and every test share one
// copy.
const std::vector<LayoutCase>& layout_cases() {
    // Each case gives a name, a state factory, checks made of a pointer, its expected JSON and a
    // whole printout line (empty when the printout has none), and pointers that must be missing.
    // For example, the P20i line "80% / 60% (заряжается)" matches left
    // {"level":80,"charging":false} and right {"level":60,"charging":true}.
    static const std::vector<LayoutCase> cases = {
        {"P20i",
         [] { return sample("A3949"); },
         {{"/model/id", R"j("A3949")j", "Модель:          soundcore P20i (A3949)"},
          {"/model/name", R"j("soundcore P20i")j", ""},
          {"/model/support", R"j("full")j", "Поддержка:       полная поддержка"},
          {"/battery/left", R"j({"level":80,"charging":false})j", "Батарея:         80% / 60% (заряжается)"},
          {"/battery/right", R"j({"level":60,"charging":true})j", ""},
          {"/firmware", R"j({"left":"01.64","right":"01.64"})j", "Прошивка:        01.64 / 01.64"},
          {"/serial", R"j("3949E1F2A3B4C5D6")j", "Серийный номер:  3949E1F2A3B4C5D6"},
          {"/tws", R"j({"both":true,"host":"right"})j", "TWS:             оба наушника (хост: правый)"},
          {"/equalizer/preset", R"j({"id":0,"name":"Soundcore Signature"})j", "Эквалайзер:      Soundcore Signature (id 0)"},
          {"/equalizer/bands_db", "[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,-12.0]", ""},
          {"/buttons/0", R"j({"side":"left","press":"single","action":6,"action_name":"Пауза / воспроизведение"})j",
           "  Л · 1 нажатие    Пауза / воспроизведение"},
          {"/buttons/4", R"j({"side":"left","press":"long","action":15,"action_name":"Выключено"})j",
           "  Л · удержание    Выключено"},
          {"/modes", R"j({"gaming":false,"touch_tone":true})j", "Игровой режим:   выкл"}},
         {"/noise", "/ambient_cycle", "/volume", "/buttons/6", "/address", "/channel"}},
        {"P30i",
         [] { return sample("A3959"); },
         {{"/battery", R"j({"left":{"level":70,"charging":true},"right":{"level":90,"charging":false}})j",
           "Батарея:         70% (заряжается) / 90%"},
          {"/equalizer/preset", R"j({"id":4,"name":"Classical"})j", "Эквалайзер:      Classical (id 4)"},
          {"/noise",
           R"j({"mode":"noise_canceling","anc_mode":"adaptive","manual":3,"adaptive":4,"scene":"outdoor","wind":true,"wind_detected":false})j",
           "Шумоподавление:  Шумоподавление"},
          {"/noise/manual", "3", "Ручной уровень:  3"},
          {"/ambient_cycle", R"j(["noise_canceling","transparency","normal"])j",
           "Цикл кнопки:     шумоподавление, прозрачность, обычный"},
          {"/modes/auto_power_off", R"j({"enabled":true,"index":1,"minutes":20})j", "Автоотключение:  20 минут"},
          {"/modes/low_battery_prompt", "true", "Низкий заряд:    вкл"},
          {"/modes/dual_connections", "false", "Два устройства:  выкл"},
          {"/modes/surround", "false", "Объёмный звук:   выкл"},
          {"/buttons/7", R"j({"side":"right","press":"long","action":15,"action_name":"Выключено"})j",
           "  П · удержание    Выключено"}},
         {"/noise/sensitivity", "/volume", "/buttons/8"}},
        {"P30i custom curve, one earbud",
         p30i_custom_one_bud,
         {{"/battery/right", R"j({"charging":false})j", "Батарея:         70% (заряжается) / —"},
          {"/tws", R"j({"both":false,"host":"left"})j", "TWS:             один наушник (хост: левый)"},
          {"/equalizer/preset", R"j({"id":65278,"name":"Ручной"})j", "Эквалайзер:      Ручной (id 65278)"},
          {"/equalizer/bands_db", "[4.0,3.0,1.0,0.0,-1.0,-2.5,0.0,13.4,0.0,-12.0]",
           "Полосы EQ:       100 Гц +4.0, 200 Гц +3.0, 400 Гц +1.0, 800 Гц +0.0, 1600 Гц -1.0, 3200 Гц -2.5, "
           "6400 Гц +0.0, 12800 Гц +13.4"},
          {"/noise/sensitivity", "7", "Чувствительность: 7"},
          {"/noise/anc_mode", R"j("multi_scene")j", "Режим ANC:       Мультисцена"},
          {"/ambient_cycle", R"j(["noise_canceling","normal"])j", "Цикл кнопки:     шумоподавление, обычный"},
          {"/modes/auto_power_off", R"j({"enabled":true,"index":9})j", "Автоотключение:  30 минут"},
          {"/modes/gaming", "true", "Игровой режим:   вкл"}},
         {"/battery/right/level", "/modes/auto_power_off/minutes"}},
        {"P30i without a noise block",
         p30i_without_noise_block,
         {{"/equalizer/preset", R"j({"id":77,"name":"Custom"})j", "Эквалайзер:      Custom (id 77)"}},
         {"/noise"}},
        {"A20i",
         [] { return sample("A3948"); },
         {{"/modes", R"j({"touch_tone":true})j", "Звуковой отклик: вкл"},
          {"/model/support", R"j("experimental")j", "Поддержка:       экспериментально"}},
         {"/modes/gaming", "/noise"}},
        {"P2 Mini", [] { return sample("A3944"); }, {{"/model/name", R"j("soundcore P2 Mini")j", ""}}, {"/modes/gaming"}},
        {"Select 4 Go",
         [] { return sample("A31X1"); },
         {{"/battery", R"j({"speaker":{"level":100,"charging":false}})j", "Батарея:         100%"},
          {"/firmware", R"j("01.08")j", "Прошивка:        01.08"},
          {"/volume", "9", "Громкость:       9"},
          {"/equalizer", R"j({"preset":{"id":0,"name":"Баланс"}})j", "Эквалайзер:      Баланс (0)"}},
         {"/tws", "/buttons", "/modes", "/noise"}},
        {"Select 4 Go custom curve",
         speaker_custom_curve,
         {{"/equalizer", R"j({"preset":{"id":254,"name":"Свой"},"bands_db":[6.0,0.0,-3.5]})j",
           "Полосы EQ:       Низкие +6.0, Средние +0.0, Высокие -3.5"},
          {"/battery/speaker/charging", "true", "Батарея:         100% (заряжается)"}},
         {}},
        {"Motion+",
         [] { return sample("A3116"); },
         {{"/battery", R"j({"speaker":{"level":60,"charging":true}})j", "Батарея:         60% (заряжается)"},
          {"/equalizer", R"j({"preset":{"id":1,"name":"Пресет 1"}})j", "Эквалайзер:      Пресет 1 (1)"},
          {"/model/support", R"j("read_only")j", "Поддержка:       только чтение"}},
         {"/equalizer/bands_db"}},
        {"Liberty 4 (two batteries with charging)",
         [] { return sample("A3953"); },
         {{"/battery", R"j({"left":{"level":100,"charging":true},"right":{"level":80,"charging":false}})j",
           "Батарея:         100% (заряжается) / 80%"},
          {"/firmware", R"j({"left":"05.12","right":"05.11"})j", "Прошивка:        05.12 / 05.11"},
          {"/tws", R"j({"both":true,"host":"right"})j", "TWS:             оба наушника (хост: правый)"},
          {"/equalizer/bands_db/7", "4.0", ""}},
         {"/buttons", "/modes", "/noise"}},
        {"Liberty Air 2 Pro (eight bands, no serial)",
         [] { return sample("A3951"); },
         {{"/equalizer/bands_db", "[3.0,3.0,-2.0,-2.0,0.0,2.0,3.0,4.0]", ""}},
         {"/serial", "/firmware", "/equalizer/bands_db/8"}},
        {"Space One (one level, no charging)",
         [] { return sample("A3035"); },
         {{"/battery", R"j({"headphones":{"level":100}})j", "Батарея:         100% / —"}},
         {"/tws", "/battery/headphones/charging"}},
        {"Space One Pro (one battery with charging)",
         [] { return sample("A3062"); },
         {{"/battery", R"j({"headphones":{"level":100,"charging":true}})j", "Батарея:         100% (заряжается) / —"}},
         {}},
        {"Sleep A30 (levels only, no equalizer)",
         [] { return sample("D1301"); },
         {{"/battery", R"j({"left":{"level":100},"right":{"level":80}})j", "Батарея:         100% / 80%"}},
         {"/equalizer", "/battery/left/charging"}},
        {"catalogue earbuds",
         [] { return sample("A3994"); },
         {{"/model", R"j({"id":"A3994","name":"soundcore A3994","support":"unknown"})j",
           "Поддержка:       протокол неизвестен"}},
         {"/battery", "/firmware", "/serial", "/tws", "/equalizer", "/buttons", "/modes"}},
        {"catalogue speaker", [] { return sample("A3166"); }, {}, {"/battery", "/equalizer", "/volume"}},
    };
    return cases;
}

// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class StateLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(StateLayouts, KeysCarryThePrintoutsValuesAndNothingTheLayoutLacks) {
    const DeviceState state = GetParam().state();
    const Json object = state_to_json(state);
    // The leading line feed lets the first printout line match "\n"+line+"\n" like every other
    // line. Since a line feed must also follow the line, only whole lines match.
    std::string printout(1, '\n');  // every line, the first included, follows a line feed
    printout += state_text(state, false);
    for (const Check& check : GetParam().checks) {
        const Json::json_pointer pointer(check.pointer);
        // ASSERT stops at a missing key, because at() on a missing pointer would throw.
        ASSERT_TRUE(object.contains(pointer)) << check.pointer << " in " << object.dump();
        EXPECT_EQ(object.at(pointer), Json::parse(check.value)) << check.pointer;
        // An empty line means this value has no printout line to check.
        if (*check.line != '\0') {
            EXPECT_NE(printout.find(std::string("\n") + check.line + "\n"), std::string::npos)
                << "«" << check.line << "» in\n" << printout;
        }
    }
    for (const char* pointer : GetParam().absent) {
        EXPECT_FALSE(object.contains(Json::json_pointer(pointer))) << pointer << " in " << object.dump();
    }
    // Never a null anywhere.
    EXPECT_EQ(object.dump().find("null"), std::string::npos) << object.dump();
}

TEST_P(StateLayouts, ReadBackPrintsTheSame) {
    const DeviceState state = GetParam().state();
    // Through the text, as the window's bus property carries it.
    const auto back = state_from_json(Json::parse(json_line(state_to_json(state, {"00:11:22:33:44:55", 12}))));
    ASSERT_TRUE(back) << back.error().full_text();
    EXPECT_EQ(state_text(*back, false), state_text(state, false));
}

// gtest names allow only letters, digits and underscores, so every other character becomes '_'.
// For example, "P30i custom curve, one earbud" becomes "P30i_custom_curve__one_earbud".
INSTANTIATE_TEST_SUITE_P(Json, StateLayouts, ::testing::ValuesIn(layout_cases()), [](const auto& info) {
    std::string name;
    // The cast keeps std::isalnum away from negative char values, which it does not accept.
    for (char c : std::string_view(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST(StateJson, NamesTheLinkAndKeepsKeysInOrder) {
    const DeviceState state = sample("A3959");
    // The key order is fixed: model, then address, then channel, then battery. The whole object is
    // on one line.
    const std::string line = json_line(state_to_json(state, {"AA:BB:CC:DD:EE:FF", 12}));
    EXPECT_TRUE(line.starts_with(
        R"j({"model":{"id":"A3959","name":"soundcore P30i","support":"full"},"address":"AA:BB:CC:DD:EE:FF","channel":12,"battery":)j"))
        << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

// A script that prints decoded values to a terminal gets no control
// characters back: C0, DEL and C1 (a device's Latin-1 bytes 80-9F) are
// escaped, and the line reads back to the same text.
TEST(StateJson, EscapesEveryControlCharacter) {
    DeviceState state = sample("A3959");
    // U+0080 and U+009F are C1 controls written as two UTF-8 bytes each. U+00A0 is the first code
    // point after C1, so it must stay raw.
    state.serial = "A\x1f" "B\x7f" "C\xc2\x80" "D\xc2\x9f" "E\xc2\xa0";
    const std::string line = json_line(state_to_json(state, {"AA:BB:CC:DD:EE:FF", 12}));
    EXPECT_NE(line.find(R"("A\u001fB\u007fC\u0080D\u009fE)" "\xc2\xa0\""), std::string::npos) << line;
    // Checks every byte of the line, not just the serial.
    for (const unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << line;
    EXPECT_EQ(line.find("\xc2\x80"), std::string::npos) << line;
    EXPECT_EQ(line.find("\xc2\x9f"), std::string::npos) << line;
    // Reading the line back gives the original serial, escapes included.
    EXPECT_EQ(Json::parse(line)["serial"], state.serial);
}

TEST(StateJson, RejectsWhatItDoesNotWrite) {
    // The four inputs are an empty object, an unknown model id, a level given as a string, and an
    // unknown noise mode.
    for (const char* text : {R"j({})j", R"j({"model":{"id":"X0000"}})j", R"j({"model":{"id":"A3959"},"battery":{"left":{"level":"full"}}})j",
                             R"j({"model":{"id":"A3959"},"noise":{"mode":"loud"}})j"}) {
        EXPECT_FALSE(state_from_json(Json::parse(text))) << text;
    }
    // Numbers out of the field's range, or not whole: 4.4e93 read as a byte was
    // undefined behaviour.
    for (const char* text : {R"j({"model":{"id":"A3959"},"battery":{"left":{"level":4.4e93}}})j",
                             R"j({"model":{"id":"A3959"},"battery":{"left":{"level":256}}})j",
                             R"j({"model":{"id":"A3959"},"battery":{"left":{"level":-1}}})j",
                             R"j({"model":{"id":"A3959"},"battery":{"left":{"level":70.5}}})j",
                             R"j({"model":{"id":"A3959"},"equalizer":{"preset":{"id":65536}}})j",
                             R"j({"model":{"id":"A3959"},"equalizer":{"preset":{"id":4},"bands_db":[1e300]}})j"}) {
        // Every rejection gives the same message, whatever field is wrong.
        const auto state = state_from_json(Json::parse(text));
        ASSERT_FALSE(state) << text;
        EXPECT_EQ(state.error().message(), "некорректное состояние в JSON") << text;
    }
}

// A window's State with numbers its fields cannot hold: refused, never wrapped
// around (−5 as 251 %) nor cast from a float out of range (undefined).
TEST(StateJson, RefusesNumbersOutsideTheirFields) {
    const DeviceState state = sample("A3959");
    const Json good = state_to_json(state);
    struct Change {
        Json::json_pointer at;
        Json value;
    };
    // Each change replaces one field of a valid object, so a rejection can only come from that
    // value.
    const std::vector<Change> changes = {
        {Json::json_pointer("/battery/left/level"), -5},     {Json::json_pointer("/battery/left/level"), 300},
        {Json::json_pointer("/battery/left/level"), 1e308},  {Json::json_pointer("/battery/right/level"), 5.5e30},
        {Json::json_pointer("/battery/left/level"), 50.5},   {Json::json_pointer("/equalizer/preset/id"), 70000},
        {Json::json_pointer("/noise/manual"), 256},          {Json::json_pointer("/equalizer/bands_db/0"), 1e308},
        {Json::json_pointer("/equalizer/bands_db/1"), -1e5},
    };
    for (const Change& c : changes) {
        Json bad = good;
        // Checking that the pointer exists makes sure the assignment replaces a field the writer
        // produces instead of adding a new key.
        ASSERT_TRUE(bad.contains(c.at)) << c.at.to_string();
        bad[c.at] = c.value;
        const auto decoded = state_from_json(bad);
        ASSERT_FALSE(decoded) << c.at.to_string() << " = " << c.value.dump();
        EXPECT_EQ(decoded.error().message(), "некорректное состояние в JSON");
    }
    // The unchanged object still decodes, so the rejections above are caused only by the changes.
    EXPECT_TRUE(state_from_json(good));
}

// ---------------------------------------------------------------------------
// waybar

struct WaybarCase {
    const char* name;
    std::function<DeviceState()> state;
    const char* expected;  // the whole object
};

// The left side never charges; `charging` applies only to the right, which the tooltip's
// "(заряжается)" on Правый shows.
DeviceState with_levels(std::optional<std::uint8_t> left, std::optional<std::uint8_t> right, bool charging) {
    DeviceState s = sample("A3959");
    s.battery1 = left;
    s.battery2 = right;
    s.charging1 = false;
    s.charging2 = charging;
    return s;
}

void PrintTo(const WaybarCase& c, std::ostream* os) { *os << c.name; }

class Waybar : public ::testing::TestWithParam<WaybarCase> {};

TEST_P(Waybar, ShowsTheLowestLevelAndItsClass) {
    // The comparison is between parsed JSON, so key order does not matter. On failure the actual
    // line is printed.
    EXPECT_EQ(waybar_json(GetParam().state()), Json::parse(GetParam().expected)) << json_line(waybar_json(GetParam().state()));
}

// The text is the lower of the two levels. At 20 the class is low, at 30 there is none. Charging
// takes the class even at 10. With no known level there is no percentage and no class.
INSTANTIATE_TEST_SUITE_P(
    Classes, Waybar,
    ::testing::Values(
        WaybarCase{"Normal", [] { return with_levels(80, 50, false); },
                   R"j({"text":"50%","tooltip":"soundcore P30i\nЛевый: 80%\nПравый: 50%","percentage":50})j"},
        WaybarCase{"LowAtTwenty", [] { return with_levels(20, 90, false); },
                   R"j({"text":"20%","tooltip":"soundcore P30i\nЛевый: 20%\nПравый: 90%","class":"low","alt":"low","percentage":20})j"},
        WaybarCase{"NotLowAtThirty", [] { return with_levels(30, 90, false); },
                   R"j({"text":"30%","tooltip":"soundcore P30i\nЛевый: 30%\nПравый: 90%","percentage":30})j"},
        WaybarCase{"ChargingBeatsLow", [] { return with_levels(10, 90, true); },
                   R"j({"text":"10%","tooltip":"soundcore P30i\nЛевый: 10%\nПравый: 90% (заряжается)","class":"charging","alt":"charging","percentage":10})j"},
        WaybarCase{"UnknownLevels", [] { return with_levels(std::nullopt, std::nullopt, false); },
                   R"j({"text":"—","tooltip":"soundcore P30i\nЛевый: —\nПравый: —"})j"},
        WaybarCase{"Speaker", [] { return sample("A3116"); },
                   R"j({"text":"60%","tooltip":"soundcore Motion+\nКолонка: 60% (заряжается)","class":"charging","alt":"charging","percentage":60})j"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Waybar, Disconnected) {
    // Compared as text, so the key order of the disconnected object is checked too.
    EXPECT_EQ(json_line(waybar_disconnected()), R"j({"text":"","tooltip":"не подключено","class":"disconnected","alt":"disconnected"})j");
}

}  // namespace
}  // namespace hushlink::cli
