/*
 * Checks the command-line parser against argument lists that must yield given settings commands in
 * order, and lists that must fail with one exact message. It also covers curve options resolved
 * against saved curves, and the general flags and value options. Parameterised cases name
 * themselves through print_args, which shortens the huge raw-frame arguments. Error texts are
 * compared whole, so any change to a message's wording, its «» quotes or the library reason added
 * after a colon breaks these checks.
 */
#include "cli/options.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace hushlink::cli {
namespace {

Result<CliOptions> parse(std::initializer_list<const char*> args) {
    // parse_options takes a vector of strings, so the literals are copied into one.
    std::vector<std::string> list(args.begin(), args.end());
    return parse_options(list);
}

// ---------------------------------------------------------------------------
// Settings options: each argument list gives exactly these commands.

struct SettingsCase {
    // The whole argument list, program name excluded.
    std::vector<std::string> args;
    // Every settings command expected, in order; a missing or extra one fails the size check
    // before any command is compared.
    std::vector<Command> expected;
};

// The arguments for a test's name; a long one is shortened to its start and its length.
void print_args(const std::vector<std::string>& args, std::ostream* os) {
    // Arguments over 40 bytes print as their first 16 bytes and their length. The 131055-byte raw
    // argument "0187:" plus 131050 hex digits prints as "0187:" with eleven f's, then "…(131055
    // bytes)".
    for (const auto& a : args) {
        if (a.size() > 40) {
            *os << a.substr(0, 16) << "…(" << a.size() << " bytes) ";
        } else {
            *os << a << ' ';
        }
    }
}

// gtest uses this to show a case's arguments when it fails.
void PrintTo(const SettingsCase& c, std::ostream* os) { print_args(c.args, os); }

class SettingsOptions : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsOptions, GiveTheseCommands) {
    auto options = parse_options(GetParam().args);
    // On a failed parse the full error text is printed, so the reason is visible at once.
    ASSERT_TRUE(options.has_value()) << options.error().full_text();
    ASSERT_EQ(options->settings.size(), GetParam().expected.size());
    for (std::size_t i = 0; i < GetParam().expected.size(); ++i) {
        // Both the readable debug_text and the commands themselves are compared; the first gives a
        // readable mismatch, the second decides equality.
        EXPECT_EQ(debug_text(options->settings[i]), debug_text(GetParam().expected[i])) << "setting " << i;
        EXPECT_EQ(options->settings[i], GetParam().expected[i]) << "setting " << i;
    }
}

using Cmds = std::vector<Command>;
using Args = std::vector<std::string>;

// Each case is one argument list and its commands in order. Decibel values become tenths rounded
// half away from zero: 13.4 gives 134, 0.25 gives 3, -0.25 gives -3, 0.04 gives 0 and 0.05 gives
// 1. Commas, blanks, tabs and semicolons all split the list, and empty fields are skipped. Auto
// power-off minutes 10, 20, 30 and 60 map to 0, 1, 2 and 3. Sensitivity off is 255. In raw frames
// "+1" is the byte 0x01, a no-break space is dropped, and a 65525-byte body still fits.
INSTANTIATE_TEST_SUITE_P(
    Grammars, SettingsOptions,
    ::testing::Values(
        // Integers: optional "+", no range check for --preset.
        SettingsCase{Args{"--preset", "+3"}, Cmds{cmd::SetPreset{3}}},
        SettingsCase{Args{"--preset", "99"}, Cmds{cmd::SetPreset{99}}},
        SettingsCase{Args{"--preset", "65535"}, Cmds{cmd::SetPreset{65535}}},
        SettingsCase{Args{"--preset", "007"}, Cmds{cmd::SetPreset{7}}},
        SettingsCase{Args{"--speaker-preset", "0", "--speaker-preset", "3"},
                     Cmds{cmd::SetSpeakerPreset{0}, cmd::SetSpeakerPreset{3}}},
        // Switches: ASCII case folding; Cyrillic words in lower case.
        SettingsCase{Args{"--gaming", "ON", "--gaming", "Yes", "--gaming", "вкл", "--gaming", "1", "--gaming", "TRUE"},
                     Cmds{cmd::SetGaming{true}, cmd::SetGaming{true}, cmd::SetGaming{true}, cmd::SetGaming{true},
                          cmd::SetGaming{true}}},
        SettingsCase{Args{"--touch-tone", "Off", "--wind", "no", "--surround", "0", "--low-battery", "FALSE", "--dual",
                          "выкл"},
                     Cmds{cmd::SetTouchTone{false}, cmd::SetWindSuppression{false}, cmd::SetSurround{false},
                          cmd::SetLowBatteryPrompt{false}, cmd::SetDualConnections{false}}},
        // Decibel lists: any mix of separators in one argument; halves away from zero.
        SettingsCase{Args{"--eq", "3, 2,1;0 -1,-2,-3,-4"}, Cmds{cmd::SetCustomEq{{30, 20, 10, 0, -10, -20, -30, -40}}}},
        SettingsCase{Args{"--eq", "13.4,0,0,0,0,0,0,-12"}, Cmds{cmd::SetCustomEq{{134, 0, 0, 0, 0, 0, 0, -120}}}},
        SettingsCase{Args{"--eq", ",,0.25\t-0.25;;1.5e0 .5 5. +1 1E1 -0,"},
                     Cmds{cmd::SetCustomEq{{3, -3, 15, 5, 50, 10, 100, 0}}}},
        SettingsCase{Args{"--eq", "0.04,-0.04,0.05,-0.05,0,0,0,0"}, Cmds{cmd::SetCustomEq{{0, 0, 1, -1, 0, 0, 0, 0}}}},
        SettingsCase{Args{"--speaker-eq", "6,0,-6"}, Cmds{cmd::SetSpeakerCustomEq{{60, 0, -60}}}},
        SettingsCase{Args{"--speaker-eq", "6.04 -0.25 1"}, Cmds{cmd::SetSpeakerCustomEq{{60, -3, 10}}}},
        // Mode words are lower-cased in ASCII.
        SettingsCase{Args{"--anc", "NC", "--anc", "noise", "--anc", "Noise-Canceling", "--anc", "noise_canceling"},
                     Cmds{cmd::SetAmbient{Ambient::NoiseCanceling}, cmd::SetAmbient{Ambient::NoiseCanceling},
                          cmd::SetAmbient{Ambient::NoiseCanceling}, cmd::SetAmbient{Ambient::NoiseCanceling}}},
        SettingsCase{Args{"--anc", "transparent", "--anc", "Transparency", "--anc", "off", "--anc", "NORMAL"},
                     Cmds{cmd::SetAmbient{Ambient::Transparency}, cmd::SetAmbient{Ambient::Transparency},
                          cmd::SetAmbient{Ambient::Normal}, cmd::SetAmbient{Ambient::Normal}}},
        // "next" is the device's own cycle, read from its state when the setting goes out.
        SettingsCase{Args{"--anc", "next", "--anc", "Next"}, Cmds{cmd::NextAmbient{}, cmd::NextAmbient{}}},
        SettingsCase{Args{"--anc-mode", "Manual", "--anc-mode", "adaptive", "--anc-mode", "scene", "--anc-mode",
                          "multiscene", "--anc-mode", "Multi-Scene"},
                     Cmds{cmd::SetAncMode{AncMode::Manual}, cmd::SetAncMode{AncMode::Adaptive},
                          cmd::SetAncMode{AncMode::MultiScene}, cmd::SetAncMode{AncMode::MultiScene},
                          cmd::SetAncMode{AncMode::MultiScene}}},
        SettingsCase{Args{"--multi-scene", "transport", "--multi-scene", "Street", "--multi-scene", "outdoor",
                          "--multi-scene", "INDOOR", "--multi-scene", "custom"},
                     Cmds{cmd::SetMultiScene{Scene::Transport}, cmd::SetMultiScene{Scene::Outdoor},
                          cmd::SetMultiScene{Scene::Outdoor}, cmd::SetMultiScene{Scene::Indoor},
                          cmd::SetMultiScene{Scene::Custom}}},
        SettingsCase{Args{"--manual", "1", "--manual", "5", "--adaptive", "+3"},
                     Cmds{cmd::SetManualAnc{1}, cmd::SetManualAnc{5}, cmd::SetAdaptiveAnc{3}}},
        SettingsCase{Args{"--sensitivity", "OFF", "--sensitivity", "0", "--sensitivity", "10"},
                     Cmds{cmd::SetSensitivity{255}, cmd::SetSensitivity{0}, cmd::SetSensitivity{10}}},
        // Auto power-off: trailing Latin m, then trailing Cyrillic м, are dropped.
        SettingsCase{Args{"--auto-power-off", "30m", "--auto-power-off", "30м", "--auto-power-off", "30",
                          "--auto-power-off", "30mm", "--auto-power-off", "10мм"},
                     Cmds{cmd::SetAutoPowerOff{true, 2}, cmd::SetAutoPowerOff{true, 2}, cmd::SetAutoPowerOff{true, 2},
                          cmd::SetAutoPowerOff{true, 2}, cmd::SetAutoPowerOff{true, 0}}},
        SettingsCase{Args{"--auto-power-off", "Off", "--auto-power-off", "20", "--auto-power-off", "60"},
                     Cmds{cmd::SetAutoPowerOff{false, 0}, cmd::SetAutoPowerOff{true, 1}, cmd::SetAutoPowerOff{true, 3}}},
        // Raw frames: white space and "_" dropped, either letter case, "+digit" pairs.
        SettingsCase{Args{"--raw", "0187"}, Cmds{cmd::Raw{{0x01, 0x87}, {}}}},
        SettingsCase{Args{"--raw", "01 87:0A_0b"}, Cmds{cmd::Raw{{0x01, 0x87}, {0x0A, 0x0B}}}},
        SettingsCase{Args{"--raw", "0187:" + std::string(2 * 65525, 'f')},
                     Cmds{cmd::Raw{{0x01, 0x87}, std::vector<std::uint8_t>(65525, 0xFF)}}},
        SettingsCase{Args{"--raw", "0187:"}, Cmds{cmd::Raw{{0x01, 0x87}, {}}}},
        SettingsCase{Args{"--raw", "+1\u00a0Ff:+a\tfF 00"}, Cmds{cmd::Raw{{0x01, 0xFF}, {0x0A, 0xFF, 0x00}}}},
        // The same setting twice is applied twice, in the order given.
        SettingsCase{Args{"--reset-buttons", "--preset", "2", "--reset-buttons"},
                     Cmds{cmd::ResetButtons{}, cmd::SetPreset{2}, cmd::ResetButtons{}}}));

// ---------------------------------------------------------------------------
// Usage errors: the whole message, reasons included.

struct ErrorCase {
    // The arguments that must fail.
    std::vector<std::string> args;
    // The exact full_text of the error, reasons included.
    std::string message;
};

// gtest uses this to show a failing case's arguments.
void PrintTo(const ErrorCase& c, std::ostream* os) { print_args(c.args, os); }

class UsageErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(UsageErrors, ReportTheMessage) {
    auto options = parse_options(GetParam().args);
    ASSERT_FALSE(options.has_value());
    // The whole text must match, so both the wording and the appended library reason are checked.
    EXPECT_EQ(options.error().full_text(), GetParam().message);
}

// Messages quote the value as typed, except mode words, which are shown lower-cased. Integer
// errors add a library reason: "-1" and a full-width digit are invalid digits, 70000 is too large
// for a preset, and 256 is too large for the channel or a level. The range check comes only after
// parsing, so "--manual 256" reports the overflow, not the 1..5 range. Decibel lists fail on a bad
// number before the count ("1,2,abc"), and on the count before the range. nan, -inf and 1e400 fall
// outside the range.
INSTANTIATE_TEST_SUITE_P(
    Messages, UsageErrors,
    ::testing::Values(
        // Arguments and missing values.
        ErrorCase{Args{"--bogus"}, "неизвестный аргумент «--bogus» (см. --help)"},
        ErrorCase{Args{"--bogus", "--help"}, "неизвестный аргумент «--bogus» (см. --help)"},
        ErrorCase{Args{"--mac=AA"}, "неизвестный аргумент «--mac=AA» (см. --help)"},
        ErrorCase{Args{"--CLI"}, "неизвестный аргумент «--CLI» (см. --help)"},
        ErrorCase{Args{"-hv"}, "неизвестный аргумент «-hv» (см. --help)"},
        ErrorCase{Args{"--"}, "неизвестный аргумент «--» (см. --help)"},
        ErrorCase{Args{""}, "неизвестный аргумент «» (см. --help)"},
        ErrorCase{Args{"--cli", "--mac"}, "для --mac нужно значение"},
        ErrorCase{Args{"--raw"}, "для --raw нужно значение"},
        // The first error wins; nothing after it is looked at.
        ErrorCase{Args{"--preset", "x", "--bogus"}, "некорректный пресет «x»: invalid digit found in string"},
        // Integer grammar.
        ErrorCase{Args{"--preset", "-1"}, "некорректный пресет «-1»: invalid digit found in string"},
        ErrorCase{Args{"--preset", "70000"}, "некорректный пресет «70000»: number too large to fit in target type"},
        ErrorCase{Args{"--preset", ""}, "некорректный пресет «»: cannot parse integer from empty string"},
        ErrorCase{Args{"--preset", "+"}, "некорректный пресет «+»: invalid digit found in string"},
        ErrorCase{Args{"--preset", "-"}, "некорректный пресет «-»: invalid digit found in string"},
        ErrorCase{Args{"--preset", " 3"}, "некорректный пресет « 3»: invalid digit found in string"},
        ErrorCase{Args{"--preset", "++3"}, "некорректный пресет «++3»: invalid digit found in string"},
        ErrorCase{Args{"--preset", "３"}, "некорректный пресет «３»: invalid digit found in string"},
        ErrorCase{Args{"--channel", "256"}, "некорректный канал «256»: number too large to fit in target type"},
        ErrorCase{Args{"--channel", "1x"}, "некорректный канал «1x»: invalid digit found in string"},
        ErrorCase{Args{"--speaker-preset", "4"}, "пресет колонки должен быть от 0 до 3"},
        ErrorCase{Args{"--speaker-preset", "x"}, "некорректный пресет «x»: invalid digit found in string"},
        ErrorCase{Args{"--manual", "0"}, "ручная сила шумоподавления должна быть от 1 до 5"},
        ErrorCase{Args{"--manual", "6"}, "ручная сила шумоподавления должна быть от 1 до 5"},
        ErrorCase{Args{"--manual", "256"}, "некорректный уровень «256»: number too large to fit in target type"},
        ErrorCase{Args{"--adaptive", "0"}, "адаптивная сила шумоподавления должна быть от 1 до 5"},
        ErrorCase{Args{"--adaptive", ""}, "некорректный уровень «»: cannot parse integer from empty string"},
        ErrorCase{Args{"--sensitivity", "11"}, "чувствительность должна быть от 0 до 10 или off"},
        ErrorCase{Args{"--sensitivity", "of"}, "некорректная чувствительность «of»: invalid digit found in string"},
        // Switches: the value as typed.
        ErrorCase{Args{"--gaming", "ВКЛ"}, "ожидается on или off, получено «ВКЛ»"},
        ErrorCase{Args{"--dual", "enabled"}, "ожидается on или off, получено «enabled»"},
        ErrorCase{Args{"--wind", ""}, "ожидается on или off, получено «»"},
        // Decibel lists: parse, then count, then range.
        ErrorCase{Args{"--eq", "3,2,1"},
                  "--eq требует 8 значений в дБ через запятую, например: --eq 3,2,1,0,-1,-2,-3,-4"},
        ErrorCase{Args{"--eq", ""}, "--eq требует 8 значений в дБ через запятую, например: --eq 3,2,1,0,-1,-2,-3,-4"},
        ErrorCase{Args{"--eq", "1,2,3,4,5,6,7,8,9"},
                  "--eq требует 8 значений в дБ через запятую, например: --eq 3,2,1,0,-1,-2,-3,-4"},
        ErrorCase{Args{"--eq", "13.5,0,0,0,0,0,0,0"}, "полоса «13.5» вне диапазона -12.0..13.4 дБ"},
        ErrorCase{Args{"--eq", "0,0,0,0,0,0,0,-12.1"}, "полоса «-12.1» вне диапазона -12.0..13.4 дБ"},
        ErrorCase{Args{"--eq", "0,0,nan,0,0,0,0,0"}, "полоса «nan» вне диапазона -12.0..13.4 дБ"},
        ErrorCase{Args{"--eq", "0,0,0,-inf,0,0,0,0"}, "полоса «-inf» вне диапазона -12.0..13.4 дБ"},
        ErrorCase{Args{"--eq", "0,0,0,0,1e400,0,0,0"}, "полоса «1e400» вне диапазона -12.0..13.4 дБ"},
        ErrorCase{Args{"--eq", "1,2,abc"}, "некорректное значение эквалайзера «abc»: invalid float literal"},
        ErrorCase{Args{"--eq", "1,2,1e,4,5,6,7,8"}, "некорректное значение эквалайзера «1e»: invalid float literal"},
        ErrorCase{Args{"--eq", "1,.,3"}, "некорректное значение эквалайзера «.»: invalid float literal"},
        ErrorCase{Args{"--eq", "1,2,3,4,5,6,7,0x8"}, "некорректное значение эквалайзера «0x8»: invalid float literal"},
        ErrorCase{Args{"--eq", "1,2,3,4,5,6,7,1,5"},
                  "--eq требует 8 значений в дБ через запятую, например: --eq 3,2,1,0,-1,-2,-3,-4"},
        ErrorCase{Args{"--speaker-eq", "6.1,0,0"}, "полоса «6.1» вне диапазона -6.0..+6.0 дБ"},
        ErrorCase{Args{"--speaker-eq", "0,0,-6.06"}, "полоса «-6.06» вне диапазона -6.0..+6.0 дБ"},
        ErrorCase{Args{"--speaker-eq", "6,0"},
                  "--speaker-eq требует 3 значений в дБ через запятую (низ, середина, верх), например: --speaker-eq 6,0,-3"},
        ErrorCase{Args{"--speaker-eq", "1,2,x"}, "некорректное значение эквалайзера «x»: invalid float literal"},
        // Mode words: the lower-cased text.
        ErrorCase{Args{"--anc", "LOUD"}, "неизвестный режим шумоподавления «loud»"},
        ErrorCase{Args{"--anc-mode", "Auto"}, "неизвестный режим ANC «auto»"},
        ErrorCase{Args{"--multi-scene", "Office"}, "неизвестная сцена «office»"},
        // Models.
        ErrorCase{Args{"--model", "Q99"}, "неизвестная модель «Q99»; список моделей: --list-models"},
        ErrorCase{Args{"--model", "auto "}, "неизвестная модель «auto »; список моделей: --list-models"},
        // Auto power-off.
        ErrorCase{Args{"--auto-power-off", "45"}, "поддерживаются 10, 20, 30 и 60 минут"},
        ErrorCase{Args{"--auto-power-off", "0"}, "поддерживаются 10, 20, 30 и 60 минут"},
        ErrorCase{Args{"--auto-power-off", "30mм"}, "некорректный интервал «30mм»: invalid digit found in string"},
        ErrorCase{Args{"--auto-power-off", "m"}, "некорректный интервал «m»: cannot parse integer from empty string"},
        ErrorCase{Args{"--auto-power-off", "300"}, "некорректный интервал «300»: number too large to fit in target type"},
        // Raw frames.
        ErrorCase{Args{"--raw", "018"}, "нечётное число hex-символов в «018»"},
        ErrorCase{Args{"--raw", "01:02"}, "команда должна состоять из двух байт, например 0187 или 0187:01"},
        ErrorCase{Args{"--raw", ""}, "команда должна состоять из двух байт, например 0187 или 0187:01"},
        ErrorCase{Args{"--raw", "018700"}, "команда должна состоять из двух байт, например 0187 или 0187:01"},
        ErrorCase{Args{"--raw", "0187:1"}, "нечётное число hex-символов в «1»"},
        ErrorCase{Args{"--raw", "01g7"}, "некорректный hex в «01g7»: invalid digit found in string"},
        ErrorCase{Args{"--raw", "0187:-1"}, "некорректный hex в «-1»: invalid digit found in string"},
        ErrorCase{Args{"--raw", "0187:00:1"}, "некорректный hex в «00:1»: invalid digit found in string"},
        ErrorCase{Args{"--raw", "01ж"}, "некорректный hex в «01ж»: invalid digit found in string"},
        ErrorCase{Args{"--raw", "ж"}, "некорректный hex в «ж»: invalid digit found in string"},
        // The frame's 16-bit length field counts the body and ten bytes more.
        ErrorCase{Args{"--raw", "0187:" + std::string(2 * 65526, 'a')},
                  "тело команды не помещается в один пакет: не больше 65525 байт, задано 65526"},
        ErrorCase{Args{"--raw", "0187:" + std::string(2 * 70000, 'a'), "--preset", "x"},
                  "тело команды не помещается в один пакет: не больше 65525 байт, задано 70000"},
        // Curve names as the curves file takes them.
        ErrorCase{Args{"--curve", "  "}, "имя кривой не может быть пустым"},
        ErrorCase{Args{"--save-curve", "a=b"}, "имя кривой не может содержать «=» и начинаться с «#»"},
        ErrorCase{Args{"--delete-curve", std::string(65, 'x')}, "имя кривой длиннее 64 знаков"}));

// --curve is a setting by name whose command comes from the saved curve;
// the settings keep the order given around it.
TEST(CurveOptions, ResolvedInTheOrderGiven) {
    // named_settings keeps each setting's name without dashes and its value as typed, blanks
    // included, in argument order; --save-curve, --delete-curve and --list-curves land in their
    // own fields instead.
    auto options = parse_options(Args{"--cli", "--preset", "2", "--curve", " Вечер ", "--gaming", "on",
                                      "--save-curve", "Новая", "--delete-curve", "Старая", "--list-curves"});
    ASSERT_TRUE(options.has_value()) << options.error().full_text();
    EXPECT_EQ(options->named_settings,
              (std::vector<std::pair<std::string, std::string>>{{"preset", "2"}, {"curve", " Вечер "}, {"gaming", "on"}}));
    EXPECT_EQ(options->save_curve, "Новая");
    EXPECT_EQ(options->delete_curves, std::vector<std::string>{"Старая"});
    EXPECT_TRUE(options->list_curves);
    // Other settings are present, so more than curve handling is asked for.
    EXPECT_FALSE(curves_only(*options));

    // One saved speaker curve, with its three bands in tenths of a decibel.
    const std::vector<config::SavedCurve> curves = {{"Вечер", protocol::CurveKind::Speaker, {-20, 0, 15}}};
    // The given " Вечер " still finds the saved "Вечер" despite its blanks, and a speaker curve
    // becomes a SetSpeakerCustomEq placed between the preset and the gaming switch, as given.
    const auto settings = resolve_settings(*options, curves);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(*settings, (std::vector<Command>{cmd::SetPreset{2}, cmd::SetSpeakerCustomEq{{-20, 0, 15}},
                                               cmd::SetGaming{true}}));
    const auto unknown = resolve_settings(*options, {});
    ASSERT_FALSE(unknown.has_value());
    // The name is reported without its blanks, and the error is a usage error.
    EXPECT_EQ(unknown.error().full_text(), "неизвестная кривая «Вечер»; список кривых: --list-curves");
    EXPECT_EQ(unknown.error().kind(), ErrorKind::Usage);

    // The pairs give the curve first, yet the expected commands put the preset before the curve.
    EXPECT_EQ(parse_named_settings({{"curve", "Вечер"}, {"preset", "1"}}, curves),
              (std::vector<Command>{cmd::SetPreset{1}, cmd::SetSpeakerCustomEq{{-20, 0, 15}}}));
    // Only listing and deleting curves is asked for here, so the run is curves-only.
    EXPECT_TRUE(curves_only(*parse_options(Args{"--cli", "--list-curves", "--delete-curve", "x"})));
}

// The length check counts bytes: a Cyrillic letter is two of them.
TEST(UsageErrorsByteCount, CyrillicLetterAndDigitAreOdd) {
    // "ж0" is three bytes, two for the letter and one for the digit, so the odd count is reported
    // before any hex digit is checked.
    auto options = parse({"--raw", "ж0"});
    ASSERT_FALSE(options.has_value());
    EXPECT_EQ(options.error().full_text(), "нечётное число hex-символов в «ж0»");
}

// ---------------------------------------------------------------------------
// General options.

TEST(GeneralOptions, DefaultsWithoutArguments) {
    auto options = parse({});
    ASSERT_TRUE(options.has_value());
    // No arguments give exactly a default-constructed CliOptions.
    EXPECT_EQ(*options, CliOptions{});
    EXPECT_FALSE(options->cli);
    EXPECT_FALSE(options->model.has_value());
}

TEST(GeneralOptions, FlagsAndShortForms) {
    // Repeated flags are accepted and simply stay set; -h and -v are the short forms of --help and
    // --verbose.
    auto options = parse({"--cli", "-h", "-v", "--watch", "--dump", "--list-models", "--cli", "--help", "--verbose",
                          "--hidden", "--hidden", "--version", "--version"});
    ASSERT_TRUE(options.has_value());
    EXPECT_TRUE(options->cli && options->help && options->verbose && options->watch && options->dump &&
                options->list_models && options->hidden && options->version);
    // Flags alone add no settings commands.
    EXPECT_TRUE(options->settings.empty());
}

TEST(GeneralOptions, ValueOptionsTakeTheNextArgumentWhateverItIs) {
    // A value option takes the next argument even when it looks like an option, so "--cli" becomes
    // the MAC and the cli flag stays unset.
    auto options = parse({"--mac", "--cli"});
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->mac, "--cli");
    EXPECT_FALSE(options->cli);
}

TEST(GeneralOptions, LastMacChannelAndModelWin) {
    auto options = parse({"--mac", "aa:bb", "--channel", "3", "--model", "P20i", "--mac", " 00:11 ", "--channel",
                          "+0", "--model", "r50i nc"});
    ASSERT_TRUE(options.has_value());
    // The last MAC wins and keeps its blanks; the text is not trimmed here.
    EXPECT_EQ(options->mac, " 00:11 ");
    // "+0" parses as channel 0 and replaces the earlier 3.
    EXPECT_EQ(options->channel, 0);
    // The lower-case "r50i nc" resolves to the p30i model.
    EXPECT_EQ(options->model, protocol::Model::p30i());
}

TEST(GeneralOptions, ModelAutoInAnyCaseIsAutomatic) {
    auto options = parse({"--model", "P30i", "--model", "AuTo"});
    ASSERT_TRUE(options.has_value());
    EXPECT_FALSE(options->model.has_value());
    // An explicit "auto" clears any earlier model but is recorded apart from giving no --model at
    // all.
    EXPECT_TRUE(options->model_auto) << "told apart from no --model";
    EXPECT_FALSE(parse({})->model_auto);
    auto later = parse({"--model", "auto", "--model", "P20i"});
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->model, protocol::Model::p20i());
    // A later concrete model clears the auto mark.
    EXPECT_FALSE(later->model_auto);
}

TEST(GeneralOptions, ModelResolvesIdsNamesAndAliases) {
    auto liberty = parse({"--model", "soundcore Liberty 4"});
    ASSERT_TRUE(liberty.has_value());
    ASSERT_TRUE(liberty->model.has_value());
    // A full product name with a brand prefix resolves to its catalogue entry.
    EXPECT_EQ(protocol::info(*liberty->model).id, "A3953");
    auto catalog = parse({"--model", "a3956"});
    ASSERT_TRUE(catalog.has_value());
    // A lower-case id still finds the catalogue model.
    EXPECT_EQ(catalog->model->kind, protocol::Model::Kind::Catalog);
    auto p20i = parse({"--model", "R50i"});
    ASSERT_TRUE(p20i.has_value());
    // "R50i" is a name for the p20i model.
    EXPECT_EQ(p20i->model, protocol::Model::p20i());
}

TEST(GeneralOptions, ChannelAcceptsTheWholeByteRange) {
    auto options = parse({"--channel", "255"});
    ASSERT_TRUE(options.has_value());
    // The highest byte value is accepted, while 256 is rejected among the usage errors.
    EXPECT_EQ(options->channel, 255);
}

TEST(GeneralOptions, HelpDoesNotSkipValidationOfEarlierArguments) {
    // Everything is parsed first, so a bad value is an error even next to --help.
    auto options = parse({"--help", "--preset", "x"});
    // "--help" comes first, yet the bad preset after it is still found.
    ASSERT_FALSE(options.has_value());
    auto help = parse({"--cli", "--preset", "3", "--help"});
    ASSERT_TRUE(help.has_value());
    // Once every value is valid, a trailing --help simply sets the help flag.
    EXPECT_TRUE(help->help);
}

}  // namespace
}  // namespace hushlink::cli
