/*
 * Turns the messages passed between the window and resident sides into JSON text and back with
 * nlohmann::json. Structs become objects keyed by field name, empty messages become {}, optionals
 * are null or their value, variants are {"t": index, "v": value}, steady-clock points are
 * nanosecond counts, and a Model carries its catalogue entry by id. Encoding replaces invalid
 * UTF-8 instead of throwing; decoding catches every exception from parsing or conversion and
 * returns it as an Error.
 */
#include "window_channel/codec.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>

using nlohmann::json;

// --- the standard types the messages use, beside nlohmann's own ---

namespace nlohmann {

// An empty optional is written as null and any null reads back as empty; a present value uses T's
// own conversion.
template <class T>
struct adl_serializer<std::optional<T>> {
    static void to_json(json& j, const std::optional<T>& value) {
        if (value) {
            j = *value;
        } else {
            j = nullptr;
        }
    }
    static void from_json(const json& j, std::optional<T>& value) {
        if (j.is_null()) {
            value.reset();
        } else {
            value = j.get<T>();
        }
    }
};

// A variant as its alternative's index and value.
template <class... Ts>
struct adl_serializer<std::variant<Ts...>> {
    // The index is positional: the third alternative holding an empty message becomes
    // {"t":2,"v":{}}, so reordering the alternatives changes which type an index decodes to.
    static void to_json(json& j, const std::variant<Ts...>& value) {
        j = json::object();
        j["t"] = value.index();
        std::visit([&j](const auto& alternative) { j["v"] = alternative; }, value);
    }
    static void from_json(const json& j, std::variant<Ts...>& value) {
        // A missing "t" or "v" throws from at() and an index past the last alternative throws
        // below; decode_any catches both.
        const auto index = j.at("t").get<std::size_t>();
        if (index >= sizeof...(Ts)) throw std::out_of_range("no such message");
        value = make(j.at("v"), index, std::index_sequence_for<Ts...>{});
    }

private:
    template <std::size_t... I>
    static std::variant<Ts...> make(const json& v, std::size_t index, std::index_sequence<I...>) {
        // Default-constructed first, so the first alternative must be default-constructible; the
        // fold over || stops at the one matching index and emplaces only that alternative.
        std::variant<Ts...> out;
        // Exactly one alternative's index matches.
        (void)((index == I ? (out.template emplace<I>(v.get<std::variant_alternative_t<I, std::variant<Ts...>>>()),
                              true)
                           : false) ||
               ...);
        return out;
    }
};

// A point of the steady clock, which both processes share on one machine.
template <>
struct adl_serializer<std::chrono::steady_clock::time_point> {
    static void to_json(json& j, const std::chrono::steady_clock::time_point& at) {
        // Counts nanoseconds from the clock's epoch; from_json rebuilds the point from that count.
        j = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    }
    static void from_json(const json& j, std::chrono::steady_clock::time_point& at) {
        at = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(j.get<std::int64_t>()));
    }
};

}  // namespace nlohmann

// An empty message or command: its name is all there is.
#define HUSHLINK_NO_FIELDS(Type)                      \
    inline void to_json(json& j, const Type&) { j = json::object(); } \
    inline void from_json(const json&, Type&) {}

// --- the project's types, each with its fields in declaration order ---

namespace hushlink::protocol {

void to_json(json& j, const Model& model) {
    // A Model without an entry is written with an empty id.
    j = json{{"kind", model.kind}, {"id", model.entry != nullptr ? std::string(model.entry->id) : std::string()}};
}
void from_json(const json& j, Model& model) {
    // entry is cleared first, so every kind other than Generic and Catalog comes back without one.
    model.kind = j.at("kind").get<Model::Kind>();
    model.entry = nullptr;
    // The id key must be present for every kind, even those that ignore it.
    const auto id = j.at("id").get<std::string>();
    if (model.kind != Model::Kind::Generic && model.kind != Model::Kind::Catalog) return;
    const ModelInfo* entry = find_by_id(id);
    // An id not in the catalogue rejects the whole message instead of leaving entry null.
    if (entry == nullptr) throw std::out_of_range("no such model");
    model.entry = entry;
}

// Each macro writes the listed members under their own names and, when reading, requires every one
// of those keys: a missing key throws and the message is rejected.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ButtonSlot, side, press, action, low, high)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(NoiseState, wind, wind_detected, ambient, anc_mode, scene, manual, adaptive,
                                   sensitivity)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(AutoPowerOff, enabled, index)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(DeviceState, model, serial, firmware1, firmware2, battery1, battery2, charging1,
                                   charging2, tws_both, host_left, eq_preset, eq_bands, buttons, noise, ambient_cycle,
                                   auto_power_off, gaming, touch_tone, surround, low_battery_prompt, dual_connections,
                                   volume, raw)

}  // namespace hushlink::protocol

namespace hushlink::cmd {

// The empty commands such as Disconnect are written as {} and decode from any JSON value, since
// their from_json reads nothing.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Connect, mac, model, channel)
HUSHLINK_NO_FIELDS(Disconnect)
HUSHLINK_NO_FIELDS(Refresh)
HUSHLINK_NO_FIELDS(Shutdown)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SetPreset, id)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SetSpeakerPreset, index)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SetSpeakerCustomEq, bands)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SetCustomEq, bands)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SetGaming, on)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SetTouchTone, on)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SetButton, side, press, action, enabled)
HUSHLINK_NO_FIELDS(ResetButtons)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SetAmbient, mode)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SetAncMode, mode)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SetManualAnc, level)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SetAdaptiveAnc, level)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SetWindSuppression, on)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SetSensitivity, value)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SetMultiScene, scene)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SetAmbientCycle, bits)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SetSurround, on)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SetAutoPowerOff, enabled, index)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SetLowBatteryPrompt, on)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SetDualConnections, on)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Raw, command, body)
HUSHLINK_NO_FIELDS(NextAmbient)

}  // namespace hushlink::cmd

namespace hushlink::scan {
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(FoundDevice, model, mac, name, paired, connected)
}  // namespace hushlink::scan

namespace hushlink::session {
namespace status {
HUSHLINK_NO_FIELDS(Idle)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Connecting, mac)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Connected, model, channel)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Failed, error, channel_busy, lost)
}  // namespace status
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(BatteryPoint, at, levels)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(LogLine, text, kind)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(LogOp, kind, text)
void to_json(json& j, const PacketLog::Saved& saved) { j = json{{"lines", saved.lines}, {"answers", saved.answers}}; }
// Both keys must be present; get_to fills the existing members in place.
void from_json(const json& j, PacketLog::Saved& saved) {
    j.at("lines").get_to(saved.lines);
    j.at("answers").get_to(saved.answers);
}
}  // namespace hushlink::session

namespace hushlink::config {
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SavedCurve, name, kind, values)
}  // namespace hushlink::config

namespace hushlink::ui {
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Point, x, y)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Size, width, height)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(WindowPrefs, position, size, exchange_panel, exchange_panel_width)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ProgramSwitch, id, label, on, unavailable)
}  // namespace hushlink::ui

namespace hushlink::window_channel {

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ViewState, sections, central_scroll, autoscroll, hide_quiet_polls, log_filter,
                                   imgui_settings)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ProgramState, can_hide, emulated, switches)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SessionCopy, status, address, state, devices, scanning, scan_error, target_address, log,
                                   battery_history)

namespace to_window {
// Snapshot nests the larger structs above in one message; the smaller to_window messages each
// carry a few of the same fields, such as status and address.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Snapshot, session, program, prefs, view, curves, font_told)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Status, status, address)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(State, state)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Devices, devices, scanning, scan_error)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Target, address)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Log, op)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Batteries, points, whole)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Program, program)
HUSHLINK_NO_FIELDS(Show)
HUSHLINK_NO_FIELDS(Focus)
HUSHLINK_NO_FIELDS(Repaint)
HUSHLINK_NO_FIELDS(Hide)
HUSHLINK_NO_FIELDS(Close)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Curves, curves)
}  // namespace to_window

namespace to_resident {
// Field-bearing messages to the resident side are keyed objects like the rest; the requests with
// no fields, such as CloseRequested, are {}.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Opened, position, size, builtin_font)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(OpenFailed, error)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Moved, position, size)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Presence, minimized, focused)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ExchangePanel, shown, width)
HUSHLINK_NO_FIELDS(CloseRequested)
HUSHLINK_NO_FIELDS(HideRequested)
HUSHLINK_NO_FIELDS(QuitRequested)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Send, command)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Log, line)
HUSHLINK_NO_FIELDS(ClearLog)
HUSHLINK_NO_FIELDS(StartScan)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SelectDevice, device)
HUSHLINK_NO_FIELDS(Connect)
HUSHLINK_NO_FIELDS(Disconnect)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ViewSaved, view)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(EditCurve, kind, curve, new_name)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SetSwitch, id, on)
}  // namespace to_resident

namespace {

template <class Message>
std::string encode_any(const Message& message) {
    // Invalid UTF-8 (a device name, a log line) is replaced, never thrown on.
    return json(message).dump(-1, ' ', false, json::error_handler_t::replace);
}

template <class Message>
Result<Message> decode_any(std::string_view bytes) {
    try {
        // Parse errors, missing keys, wrong types, an unknown variant index and an unknown model
        // id all end in the catch below.
        return json::parse(bytes).get<Message>();
    } catch (const std::exception& e) {
        // The library's own text becomes the cause under one fixed message, so callers see a
        // single error kind for every decoding failure.
        return std::unexpected(Error("сообщение окна не прочитано").caused_by(Error(e.what())));
    }
}

}  // namespace

// Each direction has its own pair of entry points; all four go through encode_any and decode_any
// with the conversions above.
std::string encode(const ToWindow& message) { return encode_any(message); }
std::string encode(const ToResident& message) { return encode_any(message); }
Result<ToWindow> decode_to_window(std::string_view bytes) { return decode_any<ToWindow>(bytes); }
Result<ToResident> decode_to_resident(std::string_view bytes) { return decode_any<ToResident>(bytes); }

}  // namespace hushlink::window_channel
