/*
 * Turns command-line arguments, or settings given by name and value, into a CliOptions record and
 * a list of device commands. parse_options looks each argument up in kOptionTable through
 * find_option, takes the following argument as the value when the option needs one, and runs the
 * function that handler() picks for the option's id. Most of these functions either set a field of
 * the record or append one Command to its settings list. They share value grammars for integers,
 * switches, decibel lists and hex bytes, and each error pairs a context message with a lower-level
 * cause. resolve_settings and parse_named_settings later build the final command list, looking
 * saved curves up by name.
 */
#include "cli/options.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>

#include "cli/option_table.hpp"
#include "common/text.hpp"
#include "protocol/frame.hpp"

namespace hushlink::cli {

namespace {

using protocol::Model;

// Wraps a message in an Error so handlers can return it through std::unexpected or chain a cause
// onto it.
Error failure(std::string message) { return Error(std::move(message)); }

// ---------------------------------------------------------------------------
// Value grammars

// Unsigned decimal with an optional leading "+", read left to right: the
// first offending character decides the reason.
template <class T>
std::expected<T, std::string_view> parse_unsigned(std::string_view s) {
    // The checks run in a fixed order, so each kind of bad input gets its own reason. Empty input
    // fails first. A lone "+" and any sign other than "+" (for example "-5") are reported as
    // invalid digits.
    if (s.empty()) return std::unexpected("cannot parse integer from empty string");
    std::string_view digits = s;
    if (s.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty()) return std::unexpected("invalid digit found in string");
    }
    // value is checked against T's maximum after every digit, so it never grows past that maximum
    // times ten plus nine. For uint8_t, "300" reads 3, then 30, then 300, and stops as too large.
    unsigned long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > std::numeric_limits<T>::max()) return std::unexpected("number too large to fit in target type");
    }
    return static_cast<T>(value);
}

// The integer grammar with its context message, e.g. "некорректный канал «x»: invalid digit found in string".
template <class T>
Result<T> parse_integer(std::string_view value, std::string_view context_template) {
    // The lower-level reason is kept as the cause, and the typed value is formatted into the
    // context template through fmt::runtime, because the template is only known at run time.
    auto parsed = parse_unsigned<T>(value);
    if (!parsed) {
        return std::unexpected(failure(fmt::format(fmt::runtime(context_template), text::excerpt(value)))
                                   .caused_by(Error(std::string(parsed.error()))));
    }
    return *parsed;
}

Result<bool> parse_switch(std::string_view value) {
    // Matching ignores ASCII letter case: "ON", "Yes" and "TRUE" are accepted. Anything outside
    // the two word lists is an error, not false.
    const std::string lowered = text::to_lower_ascii(value);
    for (std::string_view on : {"1", "on", "yes", "true", "вкл"}) {
        if (lowered == on) return true;
    }
    for (std::string_view off : {"0", "no", "off", "false", "выкл"}) {
        if (lowered == off) return false;
    }
    return std::unexpected(failure(fmt::format("ожидается on или off, получено «{}»", text::excerpt(value))));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal floating-point literal: optional sign, digits with an optional
// fraction (at least one digit in all), an optional exponent; or the words
// inf, infinity and nan in any letter case.
std::optional<double> parse_float(std::string_view s) {
    // The sign is taken off before the word check, so "-inf" gives negative infinity. "nan" gives
    // NaN whatever its sign.
    bool negative = false;
    std::string_view rest = s;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    const std::string word = text::to_lower_ascii(rest);
    if (word == "inf" || word == "infinity") {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (word == "nan") return std::numeric_limits<double>::quiet_NaN();

    // The mantissa counts digits on both sides of the point, so "5.", ".5" and "5" are accepted,
    // while "." and "" give nullopt.
    std::size_t i = 0;
    std::size_t mantissa_digits = 0;
    while (i < rest.size() && is_digit(rest[i])) ++i, ++mantissa_digits;
    if (i < rest.size() && rest[i] == '.') {
        ++i;
        while (i < rest.size() && is_digit(rest[i])) ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return std::nullopt;
    // An exponent needs at least one digit: "1e5" and "1e-5" are accepted, "1e" and "1e+" are
    // rejected.
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        ++i;
        if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < rest.size() && is_digit(rest[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return std::nullopt;
    }
    // Any trailing character, including a second sign as in "+-1", leaves i short of the end and
    // rejects the text.
    if (i != rest.size()) return std::nullopt;
    // The text is now known to be plain decimal, which strtod reads in the C locale.
    const std::string copy(rest);
    const double magnitude = std::strtod(copy.c_str(), nullptr);
    // rest carries no sign, so strtod returns the magnitude and the sign is applied here.
    return negative ? -magnitude : magnitude;
}

// A number from a decibel list together with the text it came from, so a range error can quote
// what the user typed.
struct DbPiece {
    std::string_view text;
    double value;
};

// Splits at ",", ";", blanks and tabs, dropping empty pieces.
Result<std::vector<DbPiece>> parse_db_list(std::string_view value) {
    std::vector<DbPiece> pieces;
    std::size_t start = 0;
    // The loop runs one step past the end and treats that position as a separator, which flushes
    // the last piece. For "6,,-3 " the pieces are "6" and "-3". Empty input gives an empty list,
    // which the callers' count check rejects.
    for (std::size_t i = 0; i <= value.size(); ++i) {
        const bool separator = i == value.size() || value[i] == ',' || value[i] == ';' || value[i] == ' ' ||
                               value[i] == '\t';
        if (!separator) continue;
        const std::string_view piece = value.substr(start, i - start);
        start = i + 1;
        if (piece.empty()) continue;
        const auto number = parse_float(piece);
        if (!number) {
            return std::unexpected(failure(fmt::format("некорректное значение эквалайзера «{}»", text::excerpt(piece)))
                                       .caused_by(Error("invalid float literal")));
        }
        pieces.push_back({piece, *number});
    }
    return pieces;
}

// Tenths of a decibel, halves away from zero; nullopt outside [lo, hi] (NaN included).
std::optional<std::int16_t> to_tenths(double db, int lo, int hi) {
    // std::round rounds halves away from zero. 6.04 dB gives 60.4 and then 60. -6.05 gives -60.5
    // and then -61, which falls outside a -60..60 range.
    const double tenths = std::round(db * 10.0);
    // The negated form also rejects NaN, because every comparison with NaN is false. Infinities
    // fail the bounds like any other value that is too large.
    if (!(tenths >= lo && tenths <= hi)) return std::nullopt;
    return static_cast<std::int16_t>(tenths);
}

std::optional<std::uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// Hexadecimal bytes; white space and "_" are ignored.
Result<std::vector<std::uint8_t>> parse_hex(std::string_view value) {
    // Each code point is decoded to test it for white space or "_". Everything else is copied back
    // as the original bytes, so a non-hex or invalid UTF-8 sequence reaches hex_digit and fails
    // there.
    std::string clean;
    for (std::size_t i = 0; i < value.size();) {
        const std::size_t at = i;
        bool valid = true;
        const char32_t cp = text::decode_utf8(value, i, &valid);
        if (valid && (text::is_unicode_space(cp) || cp == U'_')) continue;
        clean.append(value.substr(at, i - at));
    }
    // The parity check counts bytes after cleaning: "01 87" becomes "0187" (four characters, two
    // bytes), while "187" fails here before any digit is read.
    if (clean.size() % 2 != 0) {
        return std::unexpected(failure(fmt::format("нечётное число hex-символов в «{}»", text::excerpt(value))));
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(clean.size() / 2);
    for (std::size_t i = 0; i < clean.size(); i += 2) {
        // A pair is read as a number of its own: "+7" is the digit 7.
        std::optional<std::uint8_t> hi = clean[i] == '+' ? std::optional<std::uint8_t>(0) : hex_digit(clean[i]);
        std::optional<std::uint8_t> lo = hex_digit(clean[i + 1]);
        if (!hi || !lo) {
            return std::unexpected(failure(fmt::format("некорректный hex в «{}»", text::excerpt(value)))
                                       .caused_by(Error("invalid digit found in string")));
        }
        // The high digit is scaled by 16: the pair "87" gives 8*16+7 = 135.
        bytes.push_back(static_cast<std::uint8_t>(*hi * 16 + *lo));
    }
    return bytes;
}

// ---------------------------------------------------------------------------
// Option handlers

using Apply = Result<void> (*)(CliOptions&, std::string_view value);

// Every command-producing handler ends here, so each accepted setting option adds exactly one
// entry to settings. resolve_settings pairs entries with named_settings by that count.
Result<void> append(CliOptions& options, Command command) {
    options.settings.push_back(std::move(command));
    return {};
}

// One template serves every on/off setting; C is built from the parsed bool, so "off" gives
// C{false}.
template <class C>
Result<void> switch_setting(CliOptions& options, std::string_view value) {
    auto on = parse_switch(value);
    if (!on) return std::unexpected(on.error());
    return append(options, C{*on});
}

// The MAC is stored as typed and is not checked here.
Result<void> set_mac(CliOptions& o, std::string_view v) {
    o.mac = std::string(v);
    return {};
}

Result<void> set_channel(CliOptions& o, std::string_view v) {
    auto channel = parse_integer<std::uint8_t>(v, "некорректный канал «{}»");
    if (!channel) return std::unexpected(channel.error());
    o.channel = *channel;
    return {};
}

// A later --model overrides an earlier one: "auto" clears the model and sets model_auto, and a
// named model sets the model and clears model_auto.
Result<void> set_model(CliOptions& o, std::string_view v) {
    if (text::iequals_ascii(v, "auto")) {
        o.model.reset();
        o.model_auto = true;
        return {};
    }
    auto model = protocol::parse_model(v);
    if (!model) {
        return std::unexpected(failure(fmt::format("неизвестная модель «{}»; список моделей: --list-models", text::excerpt(v))));
    }
    o.model = *model;
    o.model_auto = false;
    return {};
}

Result<void> set_preset(CliOptions& o, std::string_view v) {
    auto id = parse_integer<std::uint16_t>(v, "некорректный пресет «{}»");
    if (!id) return std::unexpected(id.error());
    return append(o, cmd::SetPreset{*id});
}

Result<void> set_speaker_preset(CliOptions& o, std::string_view v) {
    auto index = parse_integer<std::uint8_t>(v, "некорректный пресет «{}»");
    if (!index) return std::unexpected(index.error());
    // The value is parsed as a uint8_t first, so "300" fails as an integer error; "4" passes that
    // step and fails here.
    if (*index > 3) return std::unexpected(failure("пресет колонки должен быть от 0 до 3"));
    return append(o, cmd::SetSpeakerPreset{*index});
}

Result<void> set_speaker_eq(CliOptions& o, std::string_view v) {
    auto pieces = parse_db_list(v);
    if (!pieces) return std::unexpected(pieces.error());
    cmd::SetSpeakerCustomEq command{};
    // The number of values must match the length of the command's band array exactly; a shorter or
    // longer list fails before any band is converted.
    if (pieces->size() != command.bands.size()) {
        return std::unexpected(failure(fmt::format(
            "--speaker-eq требует {} значений в дБ через запятую (низ, середина, верх), например: --speaker-eq 6,0,-3",
            command.bands.size())));
    }
    for (std::size_t i = 0; i < command.bands.size(); ++i) {
        // Bands are stored in tenths within -60..60: "6,0,-3" becomes 60, 0, -30.
        auto tenths = to_tenths((*pieces)[i].value, -60, 60);
        if (!tenths) {
            return std::unexpected(
                failure(fmt::format("полоса «{}» вне диапазона -6.0..+6.0 дБ", text::excerpt((*pieces)[i].text))));
        }
        command.bands[i] = *tenths;
    }
    return append(o, command);
}

Result<void> set_eq(CliOptions& o, std::string_view v) {
    // Limits in tenths of a decibel; the error message shows them divided by ten as -12.0..13.4. A
    // value of 13.45 rounds to 135 and is rejected.
    constexpr int kLowest = -120;
    constexpr int kHighest = 134;
    auto pieces = parse_db_list(v);
    if (!pieces) return std::unexpected(pieces.error());
    cmd::SetCustomEq command{};
    if (pieces->size() != command.bands.size()) {
        return std::unexpected(failure(fmt::format(
            "--eq требует {} значений в дБ через запятую, например: --eq 3,2,1,0,-1,-2,-3,-4", command.bands.size())));
    }
    for (std::size_t i = 0; i < command.bands.size(); ++i) {
        auto tenths = to_tenths((*pieces)[i].value, kLowest, kHighest);
        if (!tenths) {
            return std::unexpected(failure(fmt::format("полоса «{}» вне диапазона {:.1f}..{:.1f} дБ", text::excerpt((*pieces)[i].text),
                                                       kLowest / 10.0, kHighest / 10.0)));
        }
        command.bands[i] = *tenths;
    }
    return append(o, command);
}

Result<void> set_anc(CliOptions& o, std::string_view v) {
    // Matching ignores ASCII letter case. "next" queues a step to the next mode instead of
    // choosing one.
    const std::string word = text::to_lower_ascii(v);
    if (word == "nc" || word == "noise" || word == "noise-canceling" || word == "noise_canceling") {
        return append(o, cmd::SetAmbient{Ambient::NoiseCanceling});
    }
    if (word == "transparent" || word == "transparency") return append(o, cmd::SetAmbient{Ambient::Transparency});
    if (word == "off" || word == "normal") return append(o, cmd::SetAmbient{Ambient::Normal});
    if (word == "next") return append(o, cmd::NextAmbient{});
    return std::unexpected(failure(fmt::format("неизвестный режим шумоподавления «{}»", text::excerpt(word))));
}

Result<void> set_anc_mode(CliOptions& o, std::string_view v) {
    const std::string word = text::to_lower_ascii(v);
    if (word == "manual") return append(o, cmd::SetAncMode{AncMode::Manual});
    if (word == "adaptive") return append(o, cmd::SetAncMode{AncMode::Adaptive});
    if (word == "scene" || word == "multiscene" || word == "multi-scene") {
        return append(o, cmd::SetAncMode{AncMode::MultiScene});
    }
    return std::unexpected(failure(fmt::format("неизвестный режим ANC «{}»", text::excerpt(word))));
}

// A noise-cancelling strength 1..5.
Result<std::uint8_t> parse_strength(std::string_view v, std::string_view range_message) {
    auto level = parse_integer<std::uint8_t>(v, "некорректный уровень «{}»");
    if (!level) return std::unexpected(level.error());
    // The range check runs only after the integer parse succeeds, so "0" and "6" get the caller's
    // range message, while "x" gets the integer message.
    if (*level == 0 || *level > 5) return std::unexpected(failure(std::string(range_message)));
    return *level;
}

Result<void> set_manual(CliOptions& o, std::string_view v) {
    auto level = parse_strength(v, "ручная сила шумоподавления должна быть от 1 до 5");
    if (!level) return std::unexpected(level.error());
    return append(o, cmd::SetManualAnc{*level});
}

Result<void> set_adaptive(CliOptions& o, std::string_view v) {
    auto level = parse_strength(v, "адаптивная сила шумоподавления должна быть от 1 до 5");
    if (!level) return std::unexpected(level.error());
    return append(o, cmd::SetAdaptiveAnc{*level});
}

Result<void> set_sensitivity(CliOptions& o, std::string_view v) {
    // "off" is sent as 255; the state printout shows 255 as "не задана".
    if (text::iequals_ascii(v, "off")) return append(o, cmd::SetSensitivity{255});
    auto value = parse_integer<std::uint8_t>(v, "некорректная чувствительность «{}»");
    if (!value) return std::unexpected(value.error());
    // Accepted values run from 0 to 10 inclusive.
    if (*value > 10) return std::unexpected(failure("чувствительность должна быть от 0 до 10 или off"));
    return append(o, cmd::SetSensitivity{*value});
}

Result<void> set_multi_scene(CliOptions& o, std::string_view v) {
    const std::string word = text::to_lower_ascii(v);
    if (word == "transport") return append(o, cmd::SetMultiScene{Scene::Transport});
    if (word == "street" || word == "outdoor") return append(o, cmd::SetMultiScene{Scene::Outdoor});
    if (word == "indoor") return append(o, cmd::SetMultiScene{Scene::Indoor});
    if (word == "custom") return append(o, cmd::SetMultiScene{Scene::Custom});
    return std::unexpected(failure(fmt::format("неизвестная сцена «{}»", text::excerpt(word))));
}

Result<void> set_auto_power_off(CliOptions& o, std::string_view v) {
    if (text::iequals_ascii(v, "off")) return append(o, cmd::SetAutoPowerOff{false, 0});
    // Trailing ASCII "m" characters are removed first, then Cyrillic "м" ones, so "30m" and "30м"
    // both read as 30.
    std::string_view number = v;
    while (number.ends_with('m')) number.remove_suffix(1);
    constexpr std::string_view kCyrillicM = "м";
    while (number.ends_with(kCyrillicM)) number.remove_suffix(kCyrillicM.size());
    auto parsed = parse_unsigned<std::uint8_t>(number);
    if (!parsed) {
        return std::unexpected(failure(fmt::format("некорректный интервал «{}»", text::excerpt(v)))
                                   .caused_by(Error(std::string(parsed.error()))));
    }
    // The command carries the position of the minute count in kAutoOffMinutes, not the minutes
    // themselves; a count missing from the table is rejected.
    for (std::size_t i = 0; i < protocol::kAutoOffMinutes.size(); ++i) {
        if (protocol::kAutoOffMinutes[i] == *parsed) {
            return append(o, cmd::SetAutoPowerOff{true, static_cast<std::uint8_t>(i)});
        }
    }
    return std::unexpected(failure("поддерживаются 10, 20, 30 и 60 минут"));
}

Result<void> set_raw(CliOptions& o, std::string_view v) {
    const std::size_t colon = v.find(':');
    const std::string_view command_part = v.substr(0, colon);
    // Without a colon the body is empty, and parse_hex returns zero bytes for it. "0187:01" gives
    // the command bytes 0x01 0x87 and a one-byte body.
    const std::string_view body_part = colon == std::string_view::npos ? std::string_view() : v.substr(colon + 1);
    auto command = parse_hex(command_part);
    if (!command) return std::unexpected(command.error());
    if (command->size() != 2) {
        return std::unexpected(failure("команда должна состоять из двух байт, например 0187 или 0187:01"));
    }
    auto body = parse_hex(body_part);
    if (!body) return std::unexpected(body.error());
    // The body length is capped at protocol::kMaxBodyLength; the message reports both the limit
    // and the length given.
    if (body->size() > protocol::kMaxBodyLength) {
        return std::unexpected(failure(fmt::format("тело команды не помещается в один пакет: не больше {} байт, задано {}",
                                                   protocol::kMaxBodyLength, body->size())));
    }
    return append(o, cmd::Raw{{(*command)[0], (*command)[1]}, std::move(*body)});
}

// ---------------------------------------------------------------------------
// The handlers of the option table's options

template <bool CliOptions::*Flag>
Result<void> set_flag(CliOptions& o, std::string_view) {
    // Presence alone sets the flag; the handler gets an empty value because these options take
    // none.
    o.*Flag = true;
    return {};
}

Result<void> reset_buttons(CliOptions& o, std::string_view) { return append(o, cmd::ResetButtons{}); }

// A name as the curves file takes it; the curve itself is looked up later.
Result<std::string> curve_option(std::string_view v) {
    // Only the name is checked and normalised here. The curve itself is looked up by
    // resolve_settings or parse_named_settings, against the curves passed to them.
    auto name = config::curve_name(v);
    if (!name) return std::unexpected(name.error());
    return name;
}

// Nothing is stored and no command is appended. parse_options records the name in named_settings,
// and resolve_settings turns it into the curve's command there.
Result<void> set_curve(CliOptions&, std::string_view v) {
    auto name = curve_option(v);
    if (!name) return std::unexpected(name.error());
    return {};
}

Result<void> set_save_curve(CliOptions& o, std::string_view v) {
    auto name = curve_option(v);
    if (!name) return std::unexpected(name.error());
    // Only one name is kept; a later --save-curve replaces an earlier one.
    o.save_curve = std::move(*name);
    return {};
}

Result<void> set_delete_curve(CliOptions& o, std::string_view v) {
    auto name = curve_option(v);
    if (!name) return std::unexpected(name.error());
    // Names accumulate in the order given, duplicates included.
    o.delete_curves.push_back(std::move(*name));
    return {};
}

// Maps each option id to its handler function. The switch names the enum's ids, and
// std::unreachable marks any other value as impossible.
Apply handler(OptionId id) {
    switch (id) {
        case OptionId::Cli: return set_flag<&CliOptions::cli>;
        case OptionId::Help: return set_flag<&CliOptions::help>;
        case OptionId::Version: return set_flag<&CliOptions::version>;
        case OptionId::Verbose: return set_flag<&CliOptions::verbose>;
        case OptionId::Watch: return set_flag<&CliOptions::watch>;
        case OptionId::Dump: return set_flag<&CliOptions::dump>;
        case OptionId::ListModels: return set_flag<&CliOptions::list_models>;
        case OptionId::Hidden: return set_flag<&CliOptions::hidden>;
        case OptionId::Json: return set_flag<&CliOptions::json>;
        case OptionId::Waybar: return set_flag<&CliOptions::waybar>;
        case OptionId::Mac: return set_mac;
        case OptionId::Channel: return set_channel;
        case OptionId::Model: return set_model;
        case OptionId::Preset: return set_preset;
        case OptionId::SpeakerPreset: return set_speaker_preset;
        case OptionId::SpeakerEq: return set_speaker_eq;
        case OptionId::Eq: return set_eq;
        case OptionId::Gaming: return switch_setting<cmd::SetGaming>;
        case OptionId::TouchTone: return switch_setting<cmd::SetTouchTone>;
        case OptionId::Anc: return set_anc;
        case OptionId::AncMode: return set_anc_mode;
        case OptionId::Manual: return set_manual;
        case OptionId::Adaptive: return set_adaptive;
        case OptionId::Sensitivity: return set_sensitivity;
        case OptionId::Wind: return switch_setting<cmd::SetWindSuppression>;
        case OptionId::MultiScene: return set_multi_scene;
        case OptionId::Surround: return switch_setting<cmd::SetSurround>;
        case OptionId::AutoPowerOff: return set_auto_power_off;
        case OptionId::LowBattery: return switch_setting<cmd::SetLowBatteryPrompt>;
        case OptionId::Dual: return switch_setting<cmd::SetDualConnections>;
        case OptionId::ResetButtons: return reset_buttons;
        case OptionId::Curve: return set_curve;
        case OptionId::SaveCurve: return set_save_curve;
        case OptionId::DeleteCurve: return set_delete_curve;
        case OptionId::ListCurves: return set_flag<&CliOptions::list_curves>;
        case OptionId::Raw: return set_raw;
    }
    std::unreachable();
}

// A linear search in table order, so the first entry whose long or short name matches wins.
// Options without a short name are skipped for that test, so an empty argument cannot match
// through one.
const OptionSpec* find_option(std::string_view arg) {
    for (const auto& option : kOptionTable) {
        if (arg == option.name || (!option.short_name.empty() && arg == option.short_name)) return &option;
    }
    return nullptr;
}

}  // namespace

std::vector<std::string_view> setting_names() {
    std::vector<std::string_view> names;
    for (const auto& option : kOptionTable) {
        // substr(2) drops the leading "--" of the long name, the form in which named settings are
        // given.
        if (option.setting) names.push_back(option.name.substr(2));
    }
    return names;
}

Result<std::vector<Command>> parse_named_settings(const std::map<std::string, std::string>& named,
                                                  std::span<const config::SavedCurve> curves) {
    // Every name is checked before any value is parsed, so an unknown name fails the whole call
    // even when the other names are valid.
    for (const auto& [name, value] : named) {
        const OptionSpec* option = find_option(fmt::format("--{}", name));
        if (option == nullptr || !option->setting) {
            return std::unexpected(failure(fmt::format("неизвестная настройка «{}»", text::excerpt(name))));
        }
    }
    CliOptions options;
    // The table is walked instead of the map, so commands come out in table order, not in the
    // map's alphabetical order.
    for (const auto& option : kOptionTable) {
        if (!option.setting) continue;
        const auto it = named.find(std::string(option.name.substr(2)));
        if (it == named.end()) continue;
        // An option that takes nothing must arrive with an empty value. For such options the
        // handler is then called with an empty view.
        if (option.takes == Takes::Nothing && !it->second.empty()) {
            return std::unexpected(
                failure(fmt::format("настройка «{}» не принимает значения, получено «{}»", text::excerpt(it->first),
                                    text::excerpt(it->second))));
        }
        const std::string_view value = option.takes == Takes::Value ? std::string_view(it->second) : std::string_view();
        // Curve commands are built right away from the curves passed in, instead of going through
        // set_curve, which only checks the name.
        if (option.id == OptionId::Curve) {
            auto curve = config::find_curve(curves, value);
            if (!curve) return std::unexpected(curve.error());
            options.settings.push_back(config::curve_command(*curve));
            continue;
        }
        if (auto applied = handler(option.id)(options, value); !applied) return std::unexpected(applied.error());
    }
    return std::move(options.settings);
}

// Walks named_settings in the order given. Each "curve" entry is looked up among curves, and every
// other entry takes the next command from settings in turn. The two lists stay paired because
// every other setting appended exactly one command.
Result<std::vector<Command>> resolve_settings(const CliOptions& options, std::span<const config::SavedCurve> curves) {
    constexpr std::string_view kCurve = "curve";
    std::vector<Command> out;
    std::size_t next = 0;  // the next of options.settings
    for (const auto& [name, value] : options.named_settings) {
        if (name == kCurve) {
            auto curve = config::find_curve(curves, value);
            // The lookup error keeps its message but is re-marked as a usage error.
            if (!curve) return std::unexpected(Error(curve.error().message(), ErrorKind::Usage));
            out.push_back(config::curve_command(*curve));
        } else if (next < options.settings.size()) {
            out.push_back(options.settings[next++]);
        }
    }
    return out;
}

// True only when curves are listed or deleted and nothing asks for device work: no settings, no
// --save-curve, --watch, --dump, --json or --waybar.
bool curves_only(const CliOptions& options) {
    return (options.list_curves || !options.delete_curves.empty()) && options.named_settings.empty() &&
           !options.save_curve && !options.watch && !options.dump && !options.json && !options.waybar;
}

Result<CliOptions> parse_options(std::span<const std::string> args) {
    CliOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const OptionSpec* option = find_option(arg);
        if (option == nullptr) {
            return std::unexpected(failure(fmt::format("неизвестный аргумент «{}» (см. --help)", text::excerpt(arg))));
        }
        std::string_view value;
        if (option->takes == Takes::Value) {
            // The next argument is always taken as the value, even one that looks like an option:
            // "--mac --help" sets the MAC to "--help".
            if (i + 1 >= args.size()) return std::unexpected(failure(fmt::format("для {} нужно значение", arg)));
            value = args[++i];
        }
        // The handler runs before the setting is recorded, so a rejected value never reaches
        // named_settings. The value view points into args, and named_settings stores it as its own
        // string.
        if (auto applied = handler(option->id)(options, value); !applied) return std::unexpected(applied.error());
        if (option->setting) options.named_settings.emplace_back(option->name.substr(2), value);
    }
    return options;
}

}  // namespace hushlink::cli
