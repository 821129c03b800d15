#pragma once
// The command line's options, described once: the parser reads arguments by
// this table, --help lists from it the options its usage text does not, the
// bash completion is generated from it at build time, and the tests hold the
// help and the manual page against it.

#include <array>
#include <cstdint>
#include <string_view>

namespace hushlink::cli {

enum class OptionId : std::uint8_t {
    Cli,
    Help,
    Version,
    Verbose,
    Watch,
    Dump,
    ListModels,
    Hidden,
    Json,
    Waybar,
    Mac,
    Channel,
    Model,
    Preset,
    SpeakerPreset,
    SpeakerEq,
    Eq,
    Gaming,
    TouchTone,
    Anc,
    AncMode,
    Manual,
    Adaptive,
    Sensitivity,
    Wind,
    MultiScene,
    Surround,
    AutoPowerOff,
    LowBattery,
    Dual,
    ResetButtons,
    Curve,
    SaveCurve,
    DeleteCurve,
    ListCurves,
    Raw,
};

// Whether the next argument is the option's value.
enum class Takes : std::uint8_t { Nothing, Value };

// What the bash completion offers as the option's value.
enum class Offer : std::uint8_t {
    Nothing,    // no value, or a value the user types (an address, bands, bytes)
    Words,      // the words of OptionSpec::words
    PresetIds,  // the ids of the equalizer presets
};

struct OptionSpec {
    OptionId id;
    std::string_view name;              // "--mac"
    std::string_view short_name = {};   // "-v"; empty when there is none
    Takes takes = Takes::Nothing;
    // A device setting: it adds a command to the settings in the order given,
    // and the window's Apply takes it by its name without "--".
    bool setting = false;
    // Set: --help lists the option in its block of additional options with
    // this meaning (also when the usage text lists it with other values).
    // Empty: the usage text at the top of --help lists it (--help itself is
    // listed nowhere).
    std::string_view additional_help = {};
    // How the block of additional options writes the option, when it names a
    // value the usage text does not list ("--anc next"); empty: the name.
    std::string_view additional_form = {};
    Offer offer = Offer::Nothing;
    std::string_view words = {};  // Offer::Words: the values, separated by blanks
};

// In this order the settings given by name are applied, and --help lists
// the additional options.
inline constexpr std::array kOptionTable = {
    OptionSpec{.id = OptionId::Cli, .name = "--cli"},
    OptionSpec{.id = OptionId::Help, .name = "--help", .short_name = "-h"},
    OptionSpec{.id = OptionId::Version, .name = "--version", .additional_help = "показать версию программы и выйти"},
    OptionSpec{.id = OptionId::Verbose, .name = "--verbose", .short_name = "-v"},
    OptionSpec{.id = OptionId::Watch, .name = "--watch"},
    OptionSpec{.id = OptionId::Dump, .name = "--dump"},
    OptionSpec{.id = OptionId::ListModels, .name = "--list-models"},
    OptionSpec{.id = OptionId::Hidden,
               .name = "--hidden",
               .additional_help = "(окно) запуститься свёрнутым в значок в системном лотке"},
    OptionSpec{.id = OptionId::Json, .name = "--json", .additional_help = "(CLI) печатать состояние строкой JSON"},
    OptionSpec{.id = OptionId::Waybar,
               .name = "--waybar",
               .additional_help = "(CLI) печатать JSON для модуля custom в waybar"},
    OptionSpec{.id = OptionId::Mac, .name = "--mac", .takes = Takes::Value},
    OptionSpec{.id = OptionId::Channel, .name = "--channel", .takes = Takes::Value},
    OptionSpec{.id = OptionId::Model,
               .name = "--model",
               .takes = Takes::Value,
               .offer = Offer::Words,
               .words = "auto P20i P30i A20i P2Mini A31X1"},
    OptionSpec{.id = OptionId::Preset, .name = "--preset", .takes = Takes::Value, .setting = true,
               .offer = Offer::PresetIds},
    OptionSpec{.id = OptionId::SpeakerPreset, .name = "--speaker-preset", .takes = Takes::Value, .setting = true,
               .offer = Offer::Words, .words = "0 1 2 3"},
    OptionSpec{.id = OptionId::SpeakerEq, .name = "--speaker-eq", .takes = Takes::Value, .setting = true},
    OptionSpec{.id = OptionId::Eq, .name = "--eq", .takes = Takes::Value, .setting = true},
    OptionSpec{.id = OptionId::Gaming, .name = "--gaming", .takes = Takes::Value, .setting = true,
               .offer = Offer::Words, .words = "on off"},
    OptionSpec{.id = OptionId::TouchTone, .name = "--touch-tone", .takes = Takes::Value, .setting = true,
               .offer = Offer::Words, .words = "on off"},
    OptionSpec{.id = OptionId::Anc, .name = "--anc", .takes = Takes::Value, .setting = true,
               .additional_help = "следующий режим шумоподавления из цикла кнопки",
               .additional_form = "--anc next",
               .offer = Offer::Words, .words = "noise transparency normal next"},
    OptionSpec{.id = OptionId::AncMode, .name = "--anc-mode", .takes = Takes::Value, .setting = true,
               .offer = Offer::Words, .words = "manual adaptive multiscene"},
    OptionSpec{.id = OptionId::Manual, .name = "--manual", .takes = Takes::Value, .setting = true,
               .offer = Offer::Words, .words = "1 2 3 4 5"},
    OptionSpec{.id = OptionId::Adaptive, .name = "--adaptive", .takes = Takes::Value, .setting = true,
               .offer = Offer::Words, .words = "1 2 3 4 5"},
    OptionSpec{.id = OptionId::Sensitivity, .name = "--sensitivity", .takes = Takes::Value, .setting = true,
               .offer = Offer::Words, .words = "off 0 1 2 3 4 5 6 7 8 9 10"},
    OptionSpec{.id = OptionId::Wind, .name = "--wind", .takes = Takes::Value, .setting = true,
               .offer = Offer::Words, .words = "on off"},
    OptionSpec{.id = OptionId::MultiScene, .name = "--multi-scene", .takes = Takes::Value, .setting = true,
               .offer = Offer::Words, .words = "transport outdoor indoor custom"},
    OptionSpec{.id = OptionId::Surround, .name = "--surround", .takes = Takes::Value, .setting = true,
               .offer = Offer::Words, .words = "on off"},
    OptionSpec{.id = OptionId::AutoPowerOff, .name = "--auto-power-off", .takes = Takes::Value, .setting = true,
               .offer = Offer::Words, .words = "off 10 20 30 60"},
    OptionSpec{.id = OptionId::LowBattery, .name = "--low-battery", .takes = Takes::Value, .setting = true,
               .offer = Offer::Words, .words = "on off"},
    OptionSpec{.id = OptionId::Dual, .name = "--dual", .takes = Takes::Value, .setting = true,
               .offer = Offer::Words, .words = "on off"},
    OptionSpec{.id = OptionId::ResetButtons, .name = "--reset-buttons", .setting = true},
    OptionSpec{.id = OptionId::Raw, .name = "--raw", .takes = Takes::Value, .setting = true},
    OptionSpec{.id = OptionId::Curve, .name = "--curve", .takes = Takes::Value, .setting = true,
               .additional_help = "(CLI) отправить сохранённую кривую эквалайзера",
               .additional_form = "--curve ИМЯ"},
    OptionSpec{.id = OptionId::SaveCurve, .name = "--save-curve", .takes = Takes::Value,
               .additional_help = "(CLI) сохранить свою кривую эквалайзера устройства под именем",
               .additional_form = "--save-curve ИМЯ"},
    OptionSpec{.id = OptionId::ListCurves, .name = "--list-curves",
               .additional_help = "(CLI) список сохранённых кривых эквалайзера"},
    OptionSpec{.id = OptionId::DeleteCurve, .name = "--delete-curve", .takes = Takes::Value,
               .additional_help = "(CLI) удалить сохранённую кривую",
               .additional_form = "--delete-curve ИМЯ"},
};

}  // namespace hushlink::cli
