/*
 * Renders any Command as one line of debug text by visiting it with DebugText. A command without
 * fields prints as its bare name. One with a single value prints as Name(value), and one with
 * several as Name { field: value, ... }. Optional fields print as Some(...) or None, and the MAC
 * address prints in quotes. The value_text overloads, list_text and model_text turn each field
 * into text before unnamed() or named() assemble it.
 */
#include "protocol/command.hpp"

#include <fmt/format.h>

#include <span>
#include <string_view>
#include <type_traits>

namespace hushlink {

namespace {

// Values as the debug text writes them.
std::string value_text(bool v) { return v ? "true" : "false"; }
// The overload is chosen by field type. The enum overloads go through variant_name(), so they
// print the variant's name, not its number.
std::string value_text(std::uint8_t v) { return fmt::format("{}", v); }
std::string value_text(std::uint16_t v) { return fmt::format("{}", v); }
std::string value_text(Side v) { return std::string(variant_name(v)); }
std::string value_text(Press v) { return std::string(variant_name(v)); }
std::string value_text(Ambient v) { return std::string(variant_name(v)); }
std::string value_text(AncMode v) { return std::string(variant_name(v)); }
std::string value_text(Scene v) { return std::string(variant_name(v)); }

// The element type is named at each call, because a span's element type is not deduced from an
// argument that only converts to it.
template <class T>
std::string list_text(std::span<const T> values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        // Widen so that bytes print as numbers.
        out += fmt::format("{}", static_cast<long>(values[i]));
    }
    out += "]";
    return out;
}

// Generic and Catalog show their row id, for example "Catalog(A3166)", with "?" when the pointer
// is null. The other kinds print fixed names.
std::string model_text(const protocol::Model& model) {
    using K = protocol::Model::Kind;
    switch (model.kind) {
        case K::P20i: return "P20i";
        case K::P30i: return "P30i";
        case K::A20i: return "A20i";
        case K::P2Mini: return "P2Mini";
        case K::Generic: return fmt::format("Generic({})", model.entry ? model.entry->id : "?");
        case K::Catalog: return fmt::format("Catalog({})", model.entry ? model.entry->id : "?");
    }
    return "?";
}

// "Name(value)"
std::string unnamed(std::string_view name, const std::string& value) {
    return fmt::format("{}({})", name, value);
}

// "Name { a: 1, b: 2 }"
std::string named(std::string_view name,
                  std::initializer_list<std::pair<std::string_view, std::string>> fields) {
    // "{{" is fmt's escape for a literal opening brace.
    std::string out = fmt::format("{} {{ ", name);
    bool first = true;
    for (const auto& [field, value] : fields) {
        if (!first) out += ", ";
        first = false;
        out += fmt::format("{}: {}", field, value);
    }
    out += " }";
    return out;
}

// std::visit needs an overload here that can be called for every alternative of Command, so each
// new command type needs its line.
struct DebugText {
    std::string operator()(const cmd::Connect& c) const {
        // Absent optionals print as None. A present model prints through model_text, for example
        // "Some(P30i)".
        std::string model = c.model ? fmt::format("Some({})", model_text(*c.model)) : "None";
        std::string channel = c.channel ? fmt::format("Some({})", *c.channel) : "None";
        return named("Connect", {{"mac", fmt::format("\"{}\"", c.mac)}, {"model", model}, {"channel", channel}});
    }
    std::string operator()(const cmd::Disconnect&) const { return "Disconnect"; }
    std::string operator()(const cmd::Refresh&) const { return "Refresh"; }
    std::string operator()(const cmd::Shutdown&) const { return "Shutdown"; }
    std::string operator()(const cmd::SetPreset& c) const { return unnamed("SetPreset", value_text(c.id)); }
    std::string operator()(const cmd::SetSpeakerPreset& c) const {
        return unnamed("SetSpeakerPreset", value_text(c.index));
    }
    std::string operator()(const cmd::SetSpeakerCustomEq& c) const {
        return unnamed("SetSpeakerCustomEq", list_text<std::int16_t>(c.bands));
    }
    std::string operator()(const cmd::SetCustomEq& c) const {
        return unnamed("SetCustomEq", list_text<std::int16_t>(c.bands));
    }
    std::string operator()(const cmd::SetGaming& c) const { return unnamed("SetGaming", value_text(c.on)); }
    std::string operator()(const cmd::SetTouchTone& c) const { return unnamed("SetTouchTone", value_text(c.on)); }
    std::string operator()(const cmd::SetButton& c) const {
        return named("SetButton", {{"side", value_text(c.side)},
                                   {"press", value_text(c.press)},
                                   {"action", value_text(c.action)},
                                   {"enabled", value_text(c.enabled)}});
    }
    std::string operator()(const cmd::ResetButtons&) const { return "ResetButtons"; }
    std::string operator()(const cmd::SetAmbient& c) const { return unnamed("SetAmbient", value_text(c.mode)); }
    std::string operator()(const cmd::SetAncMode& c) const { return unnamed("SetAncMode", value_text(c.mode)); }
    std::string operator()(const cmd::SetManualAnc& c) const { return unnamed("SetManualAnc", value_text(c.level)); }
    std::string operator()(const cmd::SetAdaptiveAnc& c) const {
        return unnamed("SetAdaptiveAnc", value_text(c.level));
    }
    std::string operator()(const cmd::SetWindSuppression& c) const {
        return unnamed("SetWindSuppression", value_text(c.on));
    }
    std::string operator()(const cmd::SetSensitivity& c) const {
        return unnamed("SetSensitivity", value_text(c.value));
    }
    std::string operator()(const cmd::SetMultiScene& c) const {
        return unnamed("SetMultiScene", value_text(c.scene));
    }
    std::string operator()(const cmd::SetAmbientCycle& c) const {
        return unnamed("SetAmbientCycle", value_text(c.bits));
    }
    std::string operator()(const cmd::SetSurround& c) const { return unnamed("SetSurround", value_text(c.on)); }
    std::string operator()(const cmd::SetAutoPowerOff& c) const {
        return named("SetAutoPowerOff", {{"enabled", value_text(c.enabled)}, {"index", value_text(c.index)}});
    }
    std::string operator()(const cmd::SetLowBatteryPrompt& c) const {
        return unnamed("SetLowBatteryPrompt", value_text(c.on));
    }
    std::string operator()(const cmd::SetDualConnections& c) const {
        return unnamed("SetDualConnections", value_text(c.on));
    }
    // Both byte sequences print as decimal lists, such as "[1, 2]", because list_text widens each
    // byte before formatting.
    std::string operator()(const cmd::Raw& c) const {
        return named("Raw", {{"command", list_text<std::uint8_t>(c.command)},
                             {"body", list_text<std::uint8_t>(c.body)}});
    }
    std::string operator()(const cmd::NextAmbient&) const { return "NextAmbient"; }
};

}  // namespace

// Stateless: a fresh DebugText is built for each call.
std::string debug_text(const Command& command) { return std::visit(DebugText{}, command); }

}  // namespace hushlink
