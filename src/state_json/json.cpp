/*
 * Converts a device state to JSON and back, and builds the Waybar module's output. state_to_json
 * writes the fields the model's capabilities say it carries, plus each optional field the state
 * holds; state_from_json reads the same keys back into a fresh DeviceState and stops at the first
 * bad value. Every read check (range, type, known name) throws, and state_from_json turns that
 * into an Error. The Named tables map each enumeration to its JSON strings both ways. json_line
 * prints one compact line, escaping the control characters the library's dump leaves raw.
 */
#include "state_json/json.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <string_view>

#include "common/text.hpp"
#include "protocol/battery.hpp"
#include "protocol/capabilities.hpp"
#include "protocol/catalogue.hpp"

namespace hushlink::state_json {

namespace {

using json = Json;
using protocol::DeviceState;
using protocol::Model;

// The fixed fields below are written where the model's layout carries them
// (its capabilities); the optional ones exactly when the packet said them.
using protocol::Capabilities;

// Decides the shape of several fields: the single battery's key and label, firmware as one string,
// and which preset names apply.
bool speaker(Model model) { return protocol::capabilities(model).speaker; }

// ---------------------------------------------------------------------------
// Names of the enumerations in JSON

template <class E>
struct Named {
    // Each table pairs an enumerator with the word it is written as. No word repeats within a
    // table, so name_of and value_of invert each other.
    E value;
    std::string_view name;
};

constexpr std::array kSides = {Named<Side>{Side::Left, "left"}, Named<Side>{Side::Right, "right"}};
constexpr std::array kPresses = {Named<Press>{Press::Single, "single"}, Named<Press>{Press::Double, "double"},
                                 Named<Press>{Press::Triple, "triple"}, Named<Press>{Press::Long, "long"}};
constexpr std::array kAmbients = {Named<Ambient>{Ambient::NoiseCanceling, "noise_canceling"},
                                  Named<Ambient>{Ambient::Transparency, "transparency"},
                                  Named<Ambient>{Ambient::Normal, "normal"}};
constexpr std::array kAncModes = {Named<AncMode>{AncMode::Manual, "manual"},
                                  Named<AncMode>{AncMode::Adaptive, "adaptive"},
                                  Named<AncMode>{AncMode::MultiScene, "multi_scene"}};
constexpr std::array kScenes = {Named<Scene>{Scene::Transport, "transport"}, Named<Scene>{Scene::Outdoor, "outdoor"},
                                Named<Scene>{Scene::Indoor, "indoor"}, Named<Scene>{Scene::Custom, "custom"}};
// The JSON words differ from the enumerator names here: Partial is written "read_only", Catalog
// "unknown".
constexpr std::array kSupports = {
    Named<protocol::Support>{protocol::Support::Full, "full"},
    Named<protocol::Support>{protocol::Support::Experimental, "experimental"},
    Named<protocol::Support>{protocol::Support::Partial, "read_only"},
    Named<protocol::Support>{protocol::Support::Catalog, "unknown"}};
// The bits of the ambient cycle, in bit order.
constexpr std::array<std::string_view, 3> kCycleMembers = {"noise_canceling", "transparency", "normal"};

// Linear search over the small table. A value the table lacks comes out as an empty string rather
// than an error.
template <class E, std::size_t N>
std::string name_of(const std::array<Named<E>, N>& table, E value) {
    for (const auto& entry : table) {
        if (entry.value == value) return std::string(entry.name);
    }
    return {};
}

// Throws (caught by state_from_json) on a name the table lacks.
template <class E, std::size_t N>
E value_of(const std::array<Named<E>, N>& table, const json& name) {
    // A non-string value makes get throw a library type_error, which state_from_json catches like
    // the invalid_argument below.
    const auto text = name.get<std::string>();
    for (const auto& entry : table) {
        if (entry.name == text) return entry.value;
    }
    throw std::invalid_argument(fmt::format("unknown value \"{}\"", text));
}

// A value of type T: an integer within T's range (a bool for bool, any JSON
// value for the others). nlohmann's own get<T>() would wrap -5 into 251 and
// cast a huge floating-point number into an integer, which is undefined.
template <class T>
T checked(const json& value) {
    // Integer-valued JSON is stored as unsigned when non-negative, so two range checks are needed.
    // For a uint8_t field: 300 is unsigned and over 255, so it throws; -5 is signed and fails
    // in_range, so it throws; 3.5 is not an integer, so it throws.
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        if (!value.is_number_integer()) throw std::out_of_range(fmt::format("{} is not an integer", value.dump()));
        const bool fits = value.is_number_unsigned()
                              ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())
                              : std::in_range<T>(value.get<std::int64_t>());
        if (!fits) throw std::out_of_range(fmt::format("{} is outside the range of its field", value.dump()));
        // The check above proved the value fits T, so this cast keeps it unchanged.
        return value.is_number_unsigned() ? static_cast<T>(value.get<std::uint64_t>())
                                          : static_cast<T>(value.get<std::int64_t>());
    } else {
        // A bool field given a number or string makes get throw a type_error, which the caller
        // turns into an Error.
        return value.get<T>();
    }
}

// Tenths of a decibel as a number of decibels with one decimal.
double decibels(std::int16_t tenths) { return tenths / 10.0; }
// Decibels are rounded to the nearest tenth: 1.25 becomes 12.5, which rounds to 13; -3 becomes
// -30. The negated range test also rejects NaN, since every comparison with it is false.
std::int16_t tenths(const json& decibels) {
    if (!decibels.is_number()) throw std::out_of_range(fmt::format("{} is not a number", decibels.dump()));
    const double value = std::round(decibels.get<double>() * 10.0);
    if (!(value >= std::numeric_limits<std::int16_t>::min() && value <= std::numeric_limits<std::int16_t>::max())) {
        throw std::out_of_range(fmt::format("{} is outside the range of its field", decibels.dump()));
    }
    return static_cast<std::int16_t>(value);
}

// The equalizer preset's name as the state printout gives it.
std::string preset_name(const DeviceState& s) {
    // Speakers index a fixed name table, with one custom id beyond it. Headphones use the preset
    // catalogue, with a separate custom id. An id matching neither still gets a name, so "name" is
    // never missing.
    if (speaker(s.model)) {
        if (s.eq_preset < protocol::kSpeakerPresetNames.size()) {
            return std::string(protocol::kSpeakerPresetNames[s.eq_preset]);
        }
        return s.eq_preset == protocol::kSpeakerCustomPreset ? "Свой" : "неизвестный пресет";
    }
    if (s.eq_preset == protocol::kCustomPresetId) return "Ручной";
    if (const auto* preset = protocol::find_preset(s.eq_preset)) return std::string(preset->english);
    return "Custom";
}

// "left", "right", or for the one battery "speaker" or "headphones".
std::string_view battery_key(const DeviceState& s, protocol::BatteryPart part) {
    // The trailing return covers a value outside the three enumerators.
    switch (part) {
        case protocol::BatteryPart::Left: return "left";
        case protocol::BatteryPart::Right: return "right";
        case protocol::BatteryPart::Main: return speaker(s.model) ? "speaker" : "headphones";
    }
    return "headphones";
}

// A battery gets "level" only when reported, and "charging" only when the model can report
// charging. A battery with neither is left out entirely. Example: left at 80 on a model without
// charging gives {"left":{"level":80}}.
json battery_json(const DeviceState& s, const Capabilities& c) {
    json out = json::object();
    for (const protocol::Battery& b : protocol::batteries(s)) {
        json one = json::object();
        if (b.level) one["level"] = *b.level;
        if (c.charging) one["charging"] = b.charging;
        if (!one.empty()) out[std::string(battery_key(s, b.part))] = std::move(one);
    }
    return out;
}

json equalizer_json(const DeviceState& s, const Capabilities& c) {
    json eq = json::object();
    eq["preset"] = {{"id", s.eq_preset}, {"name", preset_name(s)}};
    // Bands appear only when the state holds them and the model has bands. Only the model's first
    // c.eq_bands values are written, e.g. -35 tenths becomes -3.5.
    if (s.eq_bands && c.eq_bands > 0) {
        json bands = json::array();
        for (std::size_t i = 0; i < c.eq_bands; ++i) bands.push_back(decibels((*s.eq_bands)[i]));
        eq["bands_db"] = std::move(bands);
    }
    return eq;
}

json noise_json(const protocol::NoiseState& n) {
    json out = {{"mode", name_of(kAmbients, n.ambient)},
                {"anc_mode", name_of(kAncModes, n.anc_mode)},
                {"manual", n.manual},
                {"adaptive", n.adaptive},
                {"scene", name_of(kScenes, n.scene)},
                {"wind", n.wind},
                {"wind_detected", n.wind_detected}};
    // Sensitivity is omitted at 255, so reading it back leaves NoiseState's default.
    if (n.sensitivity != 255) out["sensitivity"] = n.sensitivity;  // 255: not set
    return out;
}

json buttons_json(const DeviceState& s) {
    json out = json::array();
    // One entry per slot, in the state's order. action_name is for readers only; read_buttons
    // ignores it.
    for (const protocol::ButtonSlot& slot : s.buttons) {
        out.push_back({{"side", name_of(kSides, slot.side)},
                       {"press", name_of(kPresses, slot.press)},
                       {"action", slot.action},
                       {"action_name", protocol::action_text(slot.action)}});
    }
    return out;
}

// gaming and touch_tone are written only where the model has them. The other settings are written
// whenever the state holds them, and the whole "modes" object is dropped when empty.
json modes_json(const DeviceState& s, const Capabilities& c) {
    json out = json::object();
    if (c.gaming) out["gaming"] = s.gaming;
    if (c.touch_tone) out["touch_tone"] = s.touch_tone;
    if (s.surround) out["surround"] = *s.surround;
    if (s.low_battery_prompt) out["low_battery_prompt"] = *s.low_battery_prompt;
    if (s.dual_connections) out["dual_connections"] = *s.dual_connections;
    if (s.auto_power_off) {
        json off = {{"enabled", s.auto_power_off->enabled}, {"index", s.auto_power_off->index}};
        // "minutes" is written only for an index inside kAutoOffMinutes. Reading ignores it, since
        // it follows from the index.
        if (s.auto_power_off->index < protocol::kAutoOffMinutes.size()) {
            off["minutes"] = protocol::kAutoOffMinutes[s.auto_power_off->index];
        }
        out["auto_power_off"] = std::move(off);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Back from JSON

template <class T>
void read_optional(const json& object, std::string_view key, std::optional<T>& field) {
    // A missing key leaves the field as it was. A present one must pass checked or the parse
    // fails.
    if (auto it = object.find(key); it != object.end()) field = checked<T>(*it);
}

template <class T>
void read_value(const json& object, std::string_view key, T& field) {
    if (auto it = object.find(key); it != object.end()) field = checked<T>(*it);
}

// Runs after s.model is set, so the keys looked for are the ones protocol::batteries yields for
// this state. Right goes to the second slots; Left and the single battery go to the first. Keys
// that match no part are ignored.
void read_batteries(const json& object, DeviceState& s) {
    const auto it = object.find("battery");
    if (it == object.end()) return;
    for (const protocol::Battery& b : protocol::batteries(s)) {
        const auto one = it->find(battery_key(s, b.part));
        if (one == it->end()) continue;
        const bool second = b.part == protocol::BatteryPart::Right;
        read_optional(*one, "level", second ? s.battery2 : s.battery1);
        read_value(*one, "charging", second ? s.charging2 : s.charging1);
    }
}

void read_firmware(const json& object, DeviceState& s) {
    const auto it = object.find("firmware");
    if (it == object.end()) return;
    // A plain string is the speaker form and fills the first firmware slot only.
    if (it->is_string()) {
        s.firmware1 = it->get<std::string>();
        return;
    }
    read_optional(*it, "left", s.firmware1);
    read_optional(*it, "right", s.firmware2);
}

void read_equalizer(const json& object, DeviceState& s) {
    const auto it = object.find("equalizer");
    if (it == object.end()) return;
    // Once "equalizer" is present, preset.id is required; at() throws on either missing key.
    s.eq_preset = checked<std::uint16_t>(it->at("preset").at("id"));
    if (auto bands = it->find("bands_db"); bands != it->end()) {
        std::array<std::int16_t, 10> values{};
        if (bands->size() > values.size()) throw std::invalid_argument("more than 10 equalizer bands");
        // Fewer than ten bands leave the rest zero: [1.5, -2] gives {15, -20, 0, …}.
        for (std::size_t i = 0; i < bands->size(); ++i) values[i] = tenths((*bands)[i]);
        s.eq_bands = values;
    }
}

void read_noise(const json& object, DeviceState& s) {
    const auto it = object.find("noise");
    if (it == object.end()) return;
    protocol::NoiseState n;
    // Every noise field except sensitivity is required. The struct is built locally and assigned
    // only when all of them have been read.
    n.ambient = value_of(kAmbients, it->at("mode"));
    n.anc_mode = value_of(kAncModes, it->at("anc_mode"));
    n.scene = value_of(kScenes, it->at("scene"));
    n.manual = checked<std::uint8_t>(it->at("manual"));
    n.adaptive = checked<std::uint8_t>(it->at("adaptive"));
    n.wind = it->at("wind").get<bool>();
    n.wind_detected = it->at("wind_detected").get<bool>();
    read_value(*it, "sensitivity", n.sensitivity);
    s.noise = n;
}

void read_cycle(const json& object, DeviceState& s) {
    const auto it = object.find("ambient_cycle");
    if (it == object.end()) return;
    std::uint8_t bits = 0;
    // Each name sets its bit from kCycleMembers, so order and repeats do not matter:
    // ["normal","transparency"] gives bits 1 and 2, value 6. An empty array still sets
    // ambient_cycle, to 0.
    for (const json& member : *it) {
        const auto name = member.get<std::string>();
        bool known = false;
        for (std::size_t bit = 0; bit < kCycleMembers.size(); ++bit) {
            if (kCycleMembers[bit] == name) {
                bits = static_cast<std::uint8_t>(bits | (1u << bit));
                known = true;
            }
        }
        if (!known) throw std::invalid_argument(fmt::format("unknown value \"{}\"", name));
    }
    s.ambient_cycle = bits;
}

void read_buttons(const json& object, DeviceState& s) {
    const auto it = object.find("buttons");
    if (it == object.end()) return;
    // Slots are appended to whatever s.buttons already holds, in the order listed.
    for (const json& slot : *it) {
        protocol::ButtonSlot b;
        b.side = value_of(kSides, slot.at("side"));
        b.press = value_of(kPresses, slot.at("press"));
        b.action = checked<std::uint8_t>(slot.at("action"));
        s.buttons.push_back(b);
    }
}

void read_modes(const json& object, DeviceState& s) {
    const auto it = object.find("modes");
    if (it == object.end()) return;
    read_value(*it, "gaming", s.gaming);
    read_value(*it, "touch_tone", s.touch_tone);
    read_optional(*it, "surround", s.surround);
    read_optional(*it, "low_battery_prompt", s.low_battery_prompt);
    read_optional(*it, "dual_connections", s.dual_connections);
    if (auto off = it->find("auto_power_off"); off != it->end()) {
        // Both "enabled" and "index" are required once "auto_power_off" is present.
        s.auto_power_off = protocol::AutoPowerOff{off->at("enabled").get<bool>(), checked<std::uint8_t>(off->at("index"))};
    }
}

// "Левый", "Правый", or for the one battery "Колонка" or "Наушники".
std::string_view battery_label(const DeviceState& s, protocol::BatteryPart part) {
    // Same choice as battery_key, with the Russian names the tooltip shows.
    switch (part) {
        case protocol::BatteryPart::Left: return "Левый";
        case protocol::BatteryPart::Right: return "Правый";
        case protocol::BatteryPart::Main: return speaker(s.model) ? "Колонка" : "Наушники";
    }
    return "Наушники";
}

}  // namespace

// Fields are added in a fixed order. Capabilities and catalogue info come from the model alone, so
// two states of one model share the same fixed fields.
json state_to_json(const DeviceState& s, const LinkInfo& link) {
    const Capabilities c = protocol::capabilities(s.model);
    const protocol::ModelInfo& entry = protocol::info(s.model);
    json out = json::object();
    out["model"] = {{"id", entry.id},
                    {"name", fmt::format("soundcore {}", protocol::short_name(s.model))},
                    {"support", name_of(kSupports, entry.support)}};
    // The address and channel come from the link, not the state, and are written only when known.
    if (link.address) out["address"] = *link.address;
    if (link.channel) out["channel"] = *link.channel;
    if (json battery = battery_json(s, c); !battery.empty()) out["battery"] = std::move(battery);
    if (speaker(s.model)) {
        if (s.firmware1) out["firmware"] = *s.firmware1;
    } else {
        json firmware = json::object();
        if (s.firmware1) firmware["left"] = *s.firmware1;
        if (s.firmware2) firmware["right"] = *s.firmware2;
        if (!firmware.empty()) out["firmware"] = std::move(firmware);
    }
    if (!s.serial.empty()) out["serial"] = s.serial;
    // host_left is a bool, so "host" is always "left" or "right".
    if (c.tws) out["tws"] = {{"both", s.tws_both}, {"host", s.host_left ? "left" : "right"}};
    if (s.volume) out["volume"] = *s.volume;
    // The equalizer is written for any model with a preset table, with or without bands.
    if (c.presets != protocol::PresetTable::None) out["equalizer"] = equalizer_json(s, c);
    if (s.noise) out["noise"] = noise_json(*s.noise);
    if (s.ambient_cycle) {
        json cycle = json::array();
        // Bits are written as names in bit order: value 5 gives ["noise_canceling","normal"].
        for (std::size_t bit = 0; bit < kCycleMembers.size(); ++bit) {
            if ((*s.ambient_cycle & (1u << bit)) != 0) cycle.push_back(kCycleMembers[bit]);
        }
        out["ambient_cycle"] = std::move(cycle);
    }
    if (c.has_buttons()) out["buttons"] = buttons_json(s);
    if (json modes = modes_json(s, c); !modes.empty()) out["modes"] = std::move(modes);
    return out;
}

// The model id is read first because protocol::identity sets s.model, and the readers after it
// depend on it. Any exception from at() on a missing key, a wrong type, checked, tenths or
// value_of ends the parse. Its message becomes the cause of one generic Error.
Result<DeviceState> state_from_json(const json& object) {
    try {
        DeviceState s;
        const std::string id = object.at("model").at("id").get<std::string>();
        const protocol::ModelInfo* entry = protocol::find_by_id(id);
        // An unknown id gets its own message, naming an excerpt of the id rather than the whole
        // string.
        if (entry == nullptr) return std::unexpected(Error(fmt::format("неизвестная модель «{}»", text::excerpt(id))));
        s.model = protocol::identity(*entry);
        read_batteries(object, s);
        read_firmware(object, s);
        read_value(object, "serial", s.serial);
        if (auto tws = object.find("tws"); tws != object.end()) {
            s.tws_both = tws->at("both").get<bool>();
            // Any host string other than "left" means the right side is host.
            s.host_left = tws->at("host").get<std::string>() == "left";
        }
        read_optional(object, "volume", s.volume);
        read_equalizer(object, s);
        read_noise(object, s);
        read_cycle(object, s);
        read_buttons(object, s);
        read_modes(object, s);
        return s;
    } catch (const std::exception& e) {
        return std::unexpected(Error("некорректное состояние в JSON").caused_by(Error(e.what())));
    }
}

namespace {

// The dump escapes U+0000-001F only. DEL and the C1 controls (U+0080-009F,
// which a device's Latin-1 bytes 80-9F become) are control characters to a
// terminal too: they get the same \u escapes. Outside strings a dump holds
// ASCII punctuation alone, so the bytes are found only inside strings.
std::string escape_controls(const std::string& dumped) {
    // Works on the dumped UTF-8 bytes. Only the two-byte forms C2 80–C2 9F are C1 controls; U+00A0
    // and above start C2 A0 or higher, so they pass unchanged.
    std::string out;
    out.reserve(dumped.size());
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        const auto c = static_cast<unsigned char>(dumped[i]);
        // DEL is a single byte, 0x7F, in UTF-8.
        if (c == 0x7f) {
            out += "\\u007f";
        } else if (const unsigned next = i + 1 < dumped.size() ? static_cast<unsigned char>(dumped[i + 1]) : 0;
                   c == 0xc2 && next >= 0x80 && next <= 0x9f) {
            // C2 80-9F is U+0080-009F: the second byte is the code point.
            out += fmt::format("\\u{:04x}", next);
            // Skips the second byte, already written as part of the escape.
            ++i;
        } else {
            out += dumped[i];
        }
    }
    return out;
}

}  // namespace

std::string json_line(const json& object) {
    // Texts from the device are Latin-1 turned into UTF-8, so nothing invalid
    // reaches the dump; replace rather than throw all the same.
    return escape_controls(object.dump(-1, ' ', false, json::error_handler_t::replace));
}

json waybar_json(const DeviceState& s) {
    // The text shows the lowest reported level, or a dash when none is known. The tooltip lists
    // every battery, with a dash for a missing level.
    const auto lowest = protocol::lowest_level(s);
    std::string tooltip = fmt::format("soundcore {}", protocol::short_name(s.model));
    for (const protocol::Battery& b : protocol::batteries(s)) {
        tooltip += fmt::format("\n{}: {}{}", battery_label(s, b.part), b.level ? fmt::format("{}%", *b.level) : "—",
                               b.charging ? " (заряжается)" : "");
    }
    json out = {{"text", lowest ? fmt::format("{}%", *lowest) : std::string("—")}, {"tooltip", tooltip}};
    // Charging takes precedence over low: levels 15 and 60 with one battery charging give
    // "charging" even when 15 is at or under kLowBattery. With neither, no class or alt is set.
    const char* look = protocol::any_charging(s)                ? "charging"
                       : lowest && *lowest <= kLowBattery ? "low"
                                                          : nullptr;
    if (look != nullptr) {
        out["class"] = look;
        out["alt"] = look;
    }
    // "percentage" is set only when some level is known.
    if (lowest) out["percentage"] = *lowest;
    return out;
}

// The empty text makes the module show no figure. "disconnected" fills both class and alt, as the
// charging and low looks do.
json waybar_disconnected() {
    return {{"text", ""}, {"tooltip", "не подключено"}, {"class", "disconnected"}, {"alt", "disconnected"}};
}

}  // namespace hushlink::state_json
