// Settings commands → device frames.
//
// Rule order: control commands are never encoded and Raw always is; then
// the model's description decides whether the model takes the command at all
// (a read-only model takes none); a speaker encodes its presets and curve,
// earbuds the earbud table, where the commands that need the state are
// refused until it has come.

#include "protocol/settings.hpp"

#include <algorithm>
#include <bit>
#include <type_traits>

#include <fmt/format.h>

#include "protocol/capabilities.hpp"

namespace hushlink::protocol {

namespace {

using Frames = std::vector<OutFrame>;

// Puts a refusal on the error side of Encoded, so each rule can simply return its reason.
std::unexpected<Refusal> refused(Refusal why) { return std::unexpected(why); }

// Command identifiers are in wire order, as encode_frame writes them.
constexpr CommandId kEqualizer = {0x02, 0x83};
constexpr CommandId kGaming = {0x01, 0x87};
constexpr CommandId kTouchTone = {0x01, 0x83};
constexpr CommandId kButtonAssign = {0x04, 0x81};
constexpr CommandId kButtonEnable = {0x04, 0x83};
constexpr CommandId kButtonReset = {0x04, 0x82};
constexpr CommandId kNoiseControl = {0x06, 0x81};
constexpr CommandId kAmbientCycle = {0x06, 0x82};
constexpr CommandId kSurround = {0x02, 0x86};
constexpr CommandId kAutoPowerOff = {0x01, 0x86};
constexpr CommandId kLowBatteryPrompt = {0x10, 0x82};
constexpr CommandId kDualConnections = {0x0B, 0x84};
// This is the same identifier that speaker_eq_frames sends with body 0xFE as its second frame.
constexpr CommandId kSpeakerPreset = {0x02, 0x8B};

constexpr std::uint8_t kSpeakerPresetCount = 4;
// These assertions stop the build if the preset count, the name table or the band counts of the
// curves drift apart from the command arrays.
static_assert(kSpeakerPresetCount == kSpeakerPresetNames.size());
static_assert(kEarbudCurve.bands == std::tuple_size_v<decltype(cmd::SetCustomEq::bands)>);
static_assert(kSpeakerCurve.bands == std::tuple_size_v<decltype(cmd::SetSpeakerCustomEq::bands)>);

// Most settings are a single frame; this wraps one frame into the list that Encoded carries.
Frames one(CommandId command, Bytes body) { return Frames{OutFrame{command, std::move(body)}}; }
std::uint8_t flag(bool on) { return on ? 1 : 0; }

// Press kinds travel with their own codes, not the state's.
std::uint8_t press_code(Press press) {
    // Example: Single goes out as 2 and Long as 1, although their enum values are 0 and 3.
    switch (press) {
        case Press::Single: return 2;
        case Press::Double: return 0;
        case Press::Triple: return 5;
        case Press::Long: return 1;
    }
    // Reached only for a Press value with no enumerator.
    return 0;
}

// Every noise command rewrites the whole seven-byte noise block, so they share one encoder.
template <class C>
constexpr bool kIsNoiseCommand =
    std::is_same_v<C, cmd::SetAmbient> || std::is_same_v<C, cmd::SetAncMode> ||
    std::is_same_v<C, cmd::SetManualAnc> || std::is_same_v<C, cmd::SetAdaptiveAnc> ||
    std::is_same_v<C, cmd::SetWindSuppression> || std::is_same_v<C, cmd::SetSensitivity> ||
    std::is_same_v<C, cmd::SetMultiScene> || std::is_same_v<C, cmd::NextAmbient>;

template <class C>
constexpr bool kIsControlCommand = std::is_same_v<C, cmd::Connect> || std::is_same_v<C, cmd::Disconnect> ||
                                   std::is_same_v<C, cmd::Refresh> || std::is_same_v<C, cmd::Shutdown>;

// Speaker-only commands: an earbud model is refused them with SpeakerOnly.
template <class C>
constexpr bool kIsSpeakerCommand = std::is_same_v<C, cmd::SetSpeakerPreset> || std::is_same_v<C, cmd::SetSpeakerCustomEq>;

Frames raw_frames(const cmd::Raw& c) { return one(c.command, c.body); }

// Strengths go out as 1..5 whatever was asked for.
std::uint8_t clamp_strength(std::uint8_t v) { return v < 1 ? 1 : (v > 5 ? 5 : v); }

// The 7-byte noise-control body: ambient, strengths, ambient again, ANC mode,
// wind bits, sensitivity, scene.
Bytes noise_body(const NoiseState& n) {
    // Example: manual 3 and adaptive 5 pack into one byte as 0x35. Each strength keeps only its
    // low nibble, and wind and wind_detected become bits 0 and 1.
    return Bytes{
        static_cast<std::uint8_t>(n.ambient),
        static_cast<std::uint8_t>(((n.manual & 0x0F) << 4) | (n.adaptive & 0x0F)),
        static_cast<std::uint8_t>(n.ambient),
        static_cast<std::uint8_t>(n.anc_mode),
        static_cast<std::uint8_t>((n.wind ? 0x01 : 0) | (n.wind_detected ? 0x02 : 0)),
        n.sensitivity,
        static_cast<std::uint8_t>(n.scene),
    };
}

// The one field of the noise block a noise command changes.
template <class C>
void change_noise(NoiseState& n, const C& c, std::optional<std::uint8_t> cycle) {
    // Only the field named by the command changes; NextAmbient derives the new mode from the
    // block's current ambient and the cycle bits.
    if constexpr (std::is_same_v<C, cmd::SetAmbient>) n.ambient = c.mode;
    else if constexpr (std::is_same_v<C, cmd::NextAmbient>) n.ambient = next_ambient(n.ambient, cycle);
    else if constexpr (std::is_same_v<C, cmd::SetAncMode>) n.anc_mode = c.mode;
    else if constexpr (std::is_same_v<C, cmd::SetManualAnc>) n.manual = clamp_strength(c.level);
    else if constexpr (std::is_same_v<C, cmd::SetAdaptiveAnc>) n.adaptive = clamp_strength(c.level);
    else if constexpr (std::is_same_v<C, cmd::SetWindSuppression>) n.wind = c.on;
    else if constexpr (std::is_same_v<C, cmd::SetSensitivity>) n.sensitivity = c.value;
    else if constexpr (std::is_same_v<C, cmd::SetMultiScene>) n.scene = c.scene;
}

template <class C>
Encoded noise_frames(const C& c, const DeviceState& state) {
    // Without a reported noise block the other six fields are unknown, so the command is refused.
    if (!state.noise) return refused(Refusal::NoNoiseBlock);
    // The reported block is copied and one field is changed, so the device gets back every other
    // field as it reported it.
    NoiseState n = *state.noise;
    change_noise(n, c, state.ambient_cycle);
    return one(kNoiseControl, noise_body(n));
}

// A manual curve as the device keeps it: eight bands, then 0, 0.
std::array<std::int16_t, 10> custom_curve(const cmd::SetCustomEq& c) {
    // Zero-initialized, so the two values after the eight bands are 0.
    std::array<std::int16_t, 10> values{};
    std::ranges::copy(c.bands, values.begin());
    return values;
}

Encoded button_frames(const cmd::SetButton& c, const DeviceState& state, ButtonWire wire) {
    // The slot is matched on both side and press; a gesture the state did not report is refused.
    auto slot = std::ranges::find_if(state.buttons, [&](const ButtonSlot& s) {
        return s.side == c.side && s.press == c.press;
    });
    if (slot == state.buttons.end()) return refused(Refusal::NoButtonSlot);

    // Rewrite the nibble in force and keep the other one as the device reported it.
    const std::uint8_t assignment =
        state.tws_both ? static_cast<std::uint8_t>((c.action & 0x0F) | (slot->high << 4))
                       : static_cast<std::uint8_t>((slot->low & 0x0F) | (c.action << 4));
    // Side goes out as its enum value, unlike press, which is mapped through press_code.
    const std::uint8_t side = static_cast<std::uint8_t>(c.side);
    const std::uint8_t press = press_code(c.press);

    switch (wire) {
        case ButtonWire::EnableFrame: {
            Frames frames;
            // With the enable frame, the assignment is sent only when enabling; disabling sends
            // just the enable frame with 0.
            if (c.enabled) frames.push_back({kButtonAssign, {side, press, assignment}});
            frames.push_back({kButtonEnable, {side, press, flag(c.enabled)}});
            return frames;
        }
        case ButtonWire::Assignment:
        case ButtonWire::None: break;
    }
    // Assignment and None use one frame, where 0xFF in the assignment slot turns the gesture off.
    return one(kButtonAssign, {side, press, c.enabled ? assignment : std::uint8_t{0xFF}});
}

// Whether the model's description has what the command changes.
struct Takes {
    // Held by reference: a Takes must not outlive the Capabilities it was built from.
    const Capabilities& caps;

    bool operator()(const cmd::SetPreset&) const { return caps.presets != PresetTable::None; }
    bool operator()(const cmd::SetSpeakerPreset&) const { return caps.presets == PresetTable::Speaker; }
    bool operator()(const cmd::SetSpeakerCustomEq&) const { return caps.curve.kind == CurveKind::Speaker; }
    bool operator()(const cmd::SetCustomEq&) const { return caps.curve.kind == CurveKind::Earbud; }
    bool operator()(const cmd::SetGaming&) const { return caps.gaming; }
    bool operator()(const cmd::SetTouchTone&) const { return caps.touch_tone; }
    bool operator()(const cmd::SetButton&) const { return caps.has_buttons(); }
    bool operator()(const cmd::ResetButtons&) const { return caps.has_buttons(); }
    // Ambient is checked per mode, so a model may take Normal but refuse Transparency.
    bool operator()(const cmd::SetAmbient& c) const { return caps.has_mode(c.mode); }
    bool operator()(const cmd::NextAmbient&) const { return caps.has_noise(); }
    bool operator()(const cmd::SetAncMode&) const { return caps.has_noise(); }
    bool operator()(const cmd::SetManualAnc&) const { return caps.has_noise(); }
    bool operator()(const cmd::SetAdaptiveAnc&) const { return caps.has_noise(); }
    bool operator()(const cmd::SetWindSuppression&) const { return caps.has_noise(); }
    bool operator()(const cmd::SetSensitivity&) const { return caps.has_noise(); }
    bool operator()(const cmd::SetMultiScene&) const { return caps.has_noise(); }
    bool operator()(const cmd::SetAmbientCycle&) const { return caps.ambient_cycle; }
    bool operator()(const cmd::SetSurround&) const { return caps.surround; }
    bool operator()(const cmd::SetAutoPowerOff&) const { return caps.auto_power_off; }
    bool operator()(const cmd::SetLowBatteryPrompt&) const { return caps.low_battery_prompt; }
    bool operator()(const cmd::SetDualConnections&) const { return caps.dual_connections; }
    bool operator()(const cmd::Raw&) const { return true; }
    // Control commands are never settings, so no model takes them.
    template <class C>
        requires kIsControlCommand<C>
    bool operator()(const C&) const { return false; }
};

// Why the model refuses a command its description lacks; none when it takes it.
std::optional<Refusal> lacking(const Command& command, const Capabilities& caps) {
    // A model that takes no settings refuses everything; a speaker gets the speaker wording.
    if (!caps.writable) return caps.speaker ? Refusal::NotForThisSpeaker : Refusal::ReadOnlyModel;
    if (std::visit(Takes{caps}, command)) return std::nullopt;
    // A writable speaker refuses what it does not take with one reason, whatever the command.
    if (caps.speaker) return Refusal::NotForThisSpeaker;
    // For earbuds the reason follows the command's type, so a speaker command reads as
    // speaker-only and a noise command as a missing noise block.
    return std::visit(
        []<class C>(const C&) {
            if constexpr (kIsSpeakerCommand<C>) return Refusal::SpeakerOnly;
            else if constexpr (kIsNoiseCommand<C>) return Refusal::NoNoiseBlock;
            else return Refusal::NotOnModel;
        },
        command);
}

// Earbud frames, for a command the model takes. `state` is null before the
// first state report; the commands that need it are refused then.
Encoded earbud_frames(const Command& command, const DeviceState* state, const Capabilities& caps) {
    return std::visit(
        [&]<class C>(const C& c) -> Encoded {
            if constexpr (kIsControlCommand<C>) {
                return refused(Refusal::NotASetting);
            } else if constexpr (kIsSpeakerCommand<C>) {
                // Without state the refusal is NoState; once state has come, it is SpeakerOnly.
                return refused(state ? Refusal::SpeakerOnly : Refusal::NoState);
            } else if constexpr (std::is_same_v<C, cmd::SetPreset>) {
                // An id not in the preset table is refused before anything is encoded.
                const EqPreset* preset = find_preset(c.id);
                if (!preset) return refused(Refusal::UnknownPreset);
                const auto body = earbud_eq_body(preset->id, preset->values);
                return one(kEqualizer, Bytes(body.begin(), body.end()));
            } else if constexpr (std::is_same_v<C, cmd::SetCustomEq>) {
                // A manual curve is sent under kCustomPresetId with its two padding zeros.
                const auto body = earbud_eq_body(kCustomPresetId, custom_curve(c));
                return one(kEqualizer, Bytes(body.begin(), body.end()));
            } else if constexpr (std::is_same_v<C, cmd::SetGaming>) {
                return one(kGaming, {flag(c.on)});
            } else if constexpr (std::is_same_v<C, cmd::SetTouchTone>) {
                return one(kTouchTone, {flag(c.on)});
            } else if constexpr (std::is_same_v<C, cmd::SetButton>) {
                // Button frames need the reported slots to keep the nibble that is not rewritten.
                if (!state) return refused(Refusal::NoState);
                return button_frames(c, *state, caps.button_wire);
            } else if constexpr (std::is_same_v<C, cmd::ResetButtons>) {
                // Reset carries an empty body, so its frame is the 10-byte minimum.
                return one(kButtonReset, {});
            } else if constexpr (kIsNoiseCommand<C>) {
                if (!state) return refused(Refusal::NoState);
                return noise_frames(c, *state);
            } else if constexpr (std::is_same_v<C, cmd::SetAmbientCycle>) {
                return one(kAmbientCycle, {c.bits});
            } else if constexpr (std::is_same_v<C, cmd::SetSurround>) {
                return one(kSurround, {flag(c.on)});
            } else if constexpr (std::is_same_v<C, cmd::SetAutoPowerOff>) {
                return one(kAutoPowerOff, {flag(c.enabled), c.index});
            } else if constexpr (std::is_same_v<C, cmd::SetLowBatteryPrompt>) {
                return one(kLowBatteryPrompt, {flag(c.on)});
            } else if constexpr (std::is_same_v<C, cmd::SetDualConnections>) {
                return one(kDualConnections, {flag(c.on)});
            } else if constexpr (std::is_same_v<C, cmd::Raw>) {
                return raw_frames(c);
            } else {
                // A settings alternative with no branch here fails to compile instead of encoding
                // nothing.
                static_assert(sizeof(C) == 0, "settings command without a rule");
            }
        },
        command);
}

// Speaker frames, for a command the speaker takes: its presets and its curve.
Encoded speaker_frames(const Command& command, const DeviceState* state) {
    return std::visit(
        [&]<class C>(const C& c) -> Encoded {
            if constexpr (std::is_same_v<C, cmd::SetPreset>) {
                // Ids 0..3 are sent as one byte; id 4 is refused.
                if (c.id >= kSpeakerPresetCount) return refused(Refusal::UnknownPreset);
                return one(kSpeakerPreset, {static_cast<std::uint8_t>(c.id)});
            } else if constexpr (std::is_same_v<C, cmd::SetSpeakerPreset>) {
                // Unlike SetPreset, the speaker's own preset and curve commands wait for the first
                // state report.
                if (!state) return refused(Refusal::NoState);
                if (c.index >= kSpeakerPresetCount) return refused(Refusal::UnknownPreset);
                return one(kSpeakerPreset, {c.index});
            } else if constexpr (std::is_same_v<C, cmd::SetSpeakerCustomEq>) {
                if (!state) return refused(Refusal::NoState);
                const auto frames = speaker_eq_frames(c.bands[0], c.bands[1], c.bands[2]);
                return Frames(frames.begin(), frames.end());
            } else {
                // Anything else the speaker's description allowed still has no speaker encoding,
                // so it is refused.
                return refused(Refusal::NotForThisSpeaker);
            }
        },
        command);
}

// The setting's name after "у {model} нет ".
std::string_view lacking_setting(const Command& command) {
    // Every noise command shares one phrase, and anything unnamed falls back to a generic one.
    return std::visit(
        []<class C>(const C&) -> std::string_view {
            if constexpr (std::is_same_v<C, cmd::SetPreset>) return "пресетов эквалайзера";
            else if constexpr (std::is_same_v<C, cmd::SetSpeakerPreset>) return "пресетов колонки";
            else if constexpr (std::is_same_v<C, cmd::SetSpeakerCustomEq>) return "своего эквалайзера колонки";
            else if constexpr (std::is_same_v<C, cmd::SetCustomEq>) return "ручного эквалайзера";
            else if constexpr (std::is_same_v<C, cmd::SetGaming>) return "игрового режима";
            else if constexpr (std::is_same_v<C, cmd::SetTouchTone>) return "звукового отклика";
            else if constexpr (std::is_same_v<C, cmd::SetButton> || std::is_same_v<C, cmd::ResetButtons>)
                return "назначаемых кнопок";
            else if constexpr (kIsNoiseCommand<C>) return "шумоподавления";
            else if constexpr (std::is_same_v<C, cmd::SetAmbientCycle>) return "цикла кнопки шумоподавления";
            else if constexpr (std::is_same_v<C, cmd::SetSurround>) return "объёмного звука";
            else if constexpr (std::is_same_v<C, cmd::SetAutoPowerOff>) return "автоотключения";
            else if constexpr (std::is_same_v<C, cmd::SetLowBatteryPrompt>) return "напоминания о низком заряде";
            else if constexpr (std::is_same_v<C, cmd::SetDualConnections>)
                return "одновременного подключения двух устройств";
            else return "такой настройки";
        },
        command);
}

}  // namespace

// Example: cycle 0b101 and current Transparency (bit 1) step to bit 2, Normal; from Normal the
// step wraps to bit 0, NoiseCanceling.
Ambient next_ambient(Ambient current, std::optional<std::uint8_t> cycle) {
    constexpr std::uint8_t kAll = 0b111;
    // Bits above the three modes are dropped; a missing cycle means all three modes.
    std::uint8_t members = cycle.value_or(kAll) & kAll;
    // With fewer than two members there is nothing to cycle between, so all three are used.
    if (std::popcount(members) < 2) members = kAll;
    auto bit = static_cast<unsigned>(current);
    // With at least two members, another member is always found within two steps.
    for (int step = 0; step < 3; ++step) {
        bit = (bit + 1) % 3;
        if (members & (1u << bit)) break;
    }
    return static_cast<Ambient>(bit);
}

std::string_view refusal_text(Refusal refusal) {
    switch (refusal) {
        case Refusal::NotASetting: return "это не настройка";
        case Refusal::NoState: return "состояние наушников ещё не получено";
        case Refusal::ReadOnlyModel: return "модель без поддержки настроек";
        case Refusal::SpeakerOnly: return "настройка только для колонки";
        case Refusal::NotForThisSpeaker: return "колонка не принимает эту настройку";
        case Refusal::UnknownPreset: return "неизвестный пресет";
        case Refusal::NoNoiseBlock: return "у модели нет шумоподавления";
        case Refusal::NoButtonSlot: return "у модели нет такой кнопки";
        case Refusal::NotOnModel: return "у модели нет такой настройки";
    }
    return {};
}

// Builds the full refusal text, naming the model when it lacks the setting outright.
std::string refusal_text(Refusal refusal, const Command& command, Model model) {
    const Capabilities caps = capabilities(model);
    bool lacks = false;
    switch (refusal) {
        // NotOnModel always names the model and the setting.
        case Refusal::NotOnModel: lacks = true; break;
        // A speaker that takes settings, but not this one, lacks it as earbuds would.
        case Refusal::NotForThisSpeaker: lacks = caps.writable; break;
        // The model has no noise control at all (not just a block that did not come).
        case Refusal::NoNoiseBlock: lacks = !caps.has_noise(); break;
        case Refusal::NoButtonSlot:
            // Only a SetButton can name its gesture; any other command falls back to the plain
            // text.
            if (const auto* button = std::get_if<cmd::SetButton>(&command)) {
                return fmt::format("у {} нет жеста «{} · {}»", short_name(model), display_text(button->side),
                                   display_text(button->press));
            }
            break;
        case Refusal::NotASetting:
        case Refusal::NoState:
        case Refusal::ReadOnlyModel:
        case Refusal::SpeakerOnly:
        case Refusal::UnknownPreset: break;
    }
    // Refusals that are not about a missing setting keep their fixed wording.
    if (!lacks) return std::string(refusal_text(refusal));
    return fmt::format("у {} нет {}", short_name(model), lacking_setting(command));
}

Encoded encode_settings(const Command& command, const DeviceState* state, const ModelInfo& entry) {
    // Control commands are rejected before any model lookup.
    const bool control = std::visit([]<class C>(const C&) { return kIsControlCommand<C>; }, command);
    if (control) return refused(Refusal::NotASetting);
    // Raw is taken before describe(entry), so even a model that is not writable sends it.
    if (const auto* raw = std::get_if<cmd::Raw>(&command)) return raw_frames(*raw);
    const Capabilities caps = describe(entry);
    if (const auto why = lacking(command, caps)) return refused(*why);
    // The speaker and earbud encoders are chosen only after lacking has passed the command.
    if (caps.speaker) return speaker_frames(command, state);
    return earbud_frames(command, state, caps);
}

Command resolved_setting(const Command& command, const DeviceState& state) {
    // Without a noise block the command is returned unchanged and stays NextAmbient.
    if (std::holds_alternative<cmd::NextAmbient>(command) && state.noise) {
        // The resolved SetAmbient names a concrete mode, so later steps no longer depend on the
        // state at that time.
        return cmd::SetAmbient{next_ambient(state.noise->ambient, state.ambient_cycle)};
    }
    return command;
}

// Updates the local state as if the device had applied the setting, using the same nibble and
// field rules as the encoders.
void carry_setting(DeviceState& state, const Command& command) {
    // The model's capabilities decide whether SetPreset leaves band values known.
    const bool speaker = capabilities(state.model).speaker;
    std::visit(
        [&]<class C>(const C& c) {
            if constexpr (std::is_same_v<C, cmd::SetPreset>) {
                state.eq_preset = c.id;
                if (speaker) {
                    // A speaker preset has no known band values, so any old bands are cleared.
                    state.eq_bands.reset();
                } else if (const EqPreset* preset = find_preset(c.id)) {
                    // An unknown id still records eq_preset but leaves the bands as they were.
                    state.eq_bands = preset->values;
                }
            } else if constexpr (std::is_same_v<C, cmd::SetSpeakerPreset>) {
                state.eq_preset = c.index;
                state.eq_bands.reset();
            } else if constexpr (std::is_same_v<C, cmd::SetSpeakerCustomEq>) {
                state.eq_preset = kSpeakerCustomPreset;
                // The three speaker bands fill the first slots and the other seven are zero.
                state.eq_bands = std::array<std::int16_t, 10>{c.bands[0], c.bands[1], c.bands[2]};
            } else if constexpr (std::is_same_v<C, cmd::SetCustomEq>) {
                state.eq_preset = kCustomPresetId;
                state.eq_bands = custom_curve(c);
            } else if constexpr (std::is_same_v<C, cmd::SetGaming>) {
                state.gaming = c.on;
            } else if constexpr (std::is_same_v<C, cmd::SetTouchTone>) {
                state.touch_tone = c.on;
            } else if constexpr (std::is_same_v<C, cmd::SetButton>) {
                for (ButtonSlot& slot : state.buttons) {
                    if (slot.side != c.side || slot.press != c.press) continue;
                    if (c.enabled) {
                        // The nibble in force takes the action, as the frame wrote it.
                        (state.tws_both ? slot.low : slot.high) = static_cast<std::uint8_t>(c.action & 0x0F);
                    }
                    // A disabled gesture records kActionOff and leaves both nibbles as they were.
                    slot.action = c.enabled ? c.action : kActionOff;
                }
            } else if constexpr (kIsNoiseCommand<C>) {
                // Without a noise block there is no field to change, so the command is dropped.
                if (state.noise) change_noise(*state.noise, c, state.ambient_cycle);
            } else if constexpr (std::is_same_v<C, cmd::SetAmbientCycle>) {
                state.ambient_cycle = c.bits;
            } else if constexpr (std::is_same_v<C, cmd::SetSurround>) {
                state.surround = c.on;
            } else if constexpr (std::is_same_v<C, cmd::SetAutoPowerOff>) {
                state.auto_power_off = AutoPowerOff{c.enabled, c.index};
            } else if constexpr (std::is_same_v<C, cmd::SetLowBatteryPrompt>) {
                state.low_battery_prompt = c.on;
            } else if constexpr (std::is_same_v<C, cmd::SetDualConnections>) {
                state.dual_connections = c.on;
            }
            // ResetButtons, Raw and the control commands: nothing known to carry.
        },
        command);
}

}  // namespace hushlink::protocol
