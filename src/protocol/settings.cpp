// Settings commands → device frames.
//
// Rule order: without a stored state only the commands that need nothing
// from it are encoded (earbud table); a speaker gets its own short list;
// any other model gets the earbud table when its support level is Full or
// Experimental, and only Raw otherwise.

#include "protocol/settings.hpp"

#include <algorithm>
#include <bit>
#include <type_traits>

namespace hushlink::protocol {

namespace {

using Frames = std::vector<OutFrame>;

std::unexpected<Refusal> refused(Refusal why) { return std::unexpected(why); }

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
constexpr CommandId kSpeakerPreset = {0x02, 0x8B};

constexpr std::uint8_t kSpeakerPresetCount = 4;

Frames one(CommandId command, Bytes body) { return Frames{OutFrame{command, std::move(body)}}; }
std::uint8_t flag(bool on) { return on ? 1 : 0; }

// Press kinds travel with their own codes, not the state's.
std::uint8_t press_code(Press press) {
    switch (press) {
        case Press::Single: return 2;
        case Press::Double: return 0;
        case Press::Triple: return 5;
        case Press::Long: return 1;
    }
    return 0;
}

template <class C>
constexpr bool kIsNoiseCommand =
    std::is_same_v<C, cmd::SetAmbient> || std::is_same_v<C, cmd::SetAncMode> ||
    std::is_same_v<C, cmd::SetManualAnc> || std::is_same_v<C, cmd::SetAdaptiveAnc> ||
    std::is_same_v<C, cmd::SetWindSuppression> || std::is_same_v<C, cmd::SetSensitivity> ||
    std::is_same_v<C, cmd::SetMultiScene> || std::is_same_v<C, cmd::NextAmbient>;

template <class C>
constexpr bool kIsControlCommand = std::is_same_v<C, cmd::Connect> || std::is_same_v<C, cmd::Disconnect> ||
                                   std::is_same_v<C, cmd::Refresh> || std::is_same_v<C, cmd::Shutdown>;

template <class C>
constexpr bool kIsSpeakerCommand = std::is_same_v<C, cmd::SetSpeakerPreset> || std::is_same_v<C, cmd::SetSpeakerCustomEq>;

Frames raw_frames(const cmd::Raw& c) { return one(c.command, c.body); }

// Strengths go out as 1..5 whatever was asked for.
std::uint8_t clamp_strength(std::uint8_t v) { return v < 1 ? 1 : (v > 5 ? 5 : v); }

// The 7-byte noise-control body: ambient, strengths, ambient again, ANC mode,
// wind bits, sensitivity, scene.
Bytes noise_body(const NoiseState& n) {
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

template <class C>
Encoded noise_frames(const C& c, const DeviceState& state) {
    if (!state.noise) return refused(Refusal::NoNoiseBlock);
    NoiseState n = *state.noise;
    if constexpr (std::is_same_v<C, cmd::SetAmbient>) n.ambient = c.mode;
    else if constexpr (std::is_same_v<C, cmd::NextAmbient>) n.ambient = next_ambient(n.ambient, state.ambient_cycle);
    else if constexpr (std::is_same_v<C, cmd::SetAncMode>) n.anc_mode = c.mode;
    else if constexpr (std::is_same_v<C, cmd::SetManualAnc>) n.manual = clamp_strength(c.level);
    else if constexpr (std::is_same_v<C, cmd::SetAdaptiveAnc>) n.adaptive = clamp_strength(c.level);
    else if constexpr (std::is_same_v<C, cmd::SetWindSuppression>) n.wind = c.on;
    else if constexpr (std::is_same_v<C, cmd::SetSensitivity>) n.sensitivity = c.value;
    else if constexpr (std::is_same_v<C, cmd::SetMultiScene>) n.scene = c.scene;
    return one(kNoiseControl, noise_body(n));
}

// Models speaking the P20i layout switch a gesture on and off with a separate
// enable frame; the others mark a switched-off gesture with 0xFF.
bool has_enable_frame(Model model) {
    switch (model.kind) {
        case Model::Kind::P20i:
        case Model::Kind::A20i:
        case Model::Kind::P2Mini: return true;
        case Model::Kind::P30i:
        case Model::Kind::Generic:
        case Model::Kind::Catalog: return false;
    }
    return false;
}

Encoded button_frames(const cmd::SetButton& c, const DeviceState& state) {
    auto slot = std::ranges::find_if(state.buttons, [&](const ButtonSlot& s) {
        return s.side == c.side && s.press == c.press;
    });
    if (slot == state.buttons.end()) return refused(Refusal::NoButtonSlot);

    // Rewrite the nibble in force and keep the other one as the device reported it.
    const std::uint8_t assignment =
        state.tws_both ? static_cast<std::uint8_t>((c.action & 0x0F) | (slot->high << 4))
                       : static_cast<std::uint8_t>((slot->low & 0x0F) | (c.action << 4));
    const std::uint8_t side = static_cast<std::uint8_t>(c.side);
    const std::uint8_t press = press_code(c.press);

    if (has_enable_frame(state.model)) {
        Frames frames;
        if (c.enabled) frames.push_back({kButtonAssign, {side, press, assignment}});
        frames.push_back({kButtonEnable, {side, press, flag(c.enabled)}});
        return frames;
    }
    return one(kButtonAssign, {side, press, c.enabled ? assignment : std::uint8_t{0xFF}});
}

// The earbud table. `state` is null before the first state report; the
// commands that need it are refused then.
Encoded earbud_frames(const Command& command, const DeviceState* state) {
    return std::visit(
        [&]<class C>(const C& c) -> Encoded {
            if constexpr (kIsControlCommand<C>) {
                return refused(Refusal::NotASetting);
            } else if constexpr (kIsSpeakerCommand<C>) {
                return refused(state ? Refusal::SpeakerOnly : Refusal::NoState);
            } else if constexpr (std::is_same_v<C, cmd::SetPreset>) {
                const EqPreset* preset = find_preset(c.id);
                if (!preset) return refused(Refusal::UnknownPreset);
                const auto body = earbud_eq_body(preset->id, preset->values);
                return one(kEqualizer, Bytes(body.begin(), body.end()));
            } else if constexpr (std::is_same_v<C, cmd::SetCustomEq>) {
                std::array<std::int16_t, 10> values{};  // eight bands, then 0, 0
                std::ranges::copy(c.bands, values.begin());
                const auto body = earbud_eq_body(kCustomPresetId, values);
                return one(kEqualizer, Bytes(body.begin(), body.end()));
            } else if constexpr (std::is_same_v<C, cmd::SetGaming>) {
                return one(kGaming, {flag(c.on)});
            } else if constexpr (std::is_same_v<C, cmd::SetTouchTone>) {
                return one(kTouchTone, {flag(c.on)});
            } else if constexpr (std::is_same_v<C, cmd::SetButton>) {
                if (!state) return refused(Refusal::NoState);
                return button_frames(c, *state);
            } else if constexpr (std::is_same_v<C, cmd::ResetButtons>) {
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
                static_assert(sizeof(C) == 0, "settings command without a rule");
            }
        },
        command);
}

// Speakers: Raw for every protocol; the A31X1 also takes its four presets and
// its three-band custom curve.
Encoded speaker_frames(const Command& command, const ModelInfo& entry) {
    const bool a31x1 = entry.protocol.kind == ProtocolKind::SpeakerA31X1;
    return std::visit(
        [&]<class C>(const C& c) -> Encoded {
            if constexpr (std::is_same_v<C, cmd::Raw>) {
                return raw_frames(c);
            } else if constexpr (kIsControlCommand<C>) {
                return refused(Refusal::NotASetting);
            } else if constexpr (std::is_same_v<C, cmd::SetPreset>) {
                if (!a31x1) return refused(Refusal::NotForThisSpeaker);
                if (c.id >= kSpeakerPresetCount) return refused(Refusal::UnknownPreset);
                return one(kSpeakerPreset, {static_cast<std::uint8_t>(c.id)});
            } else if constexpr (std::is_same_v<C, cmd::SetSpeakerPreset>) {
                if (!a31x1) return refused(Refusal::NotForThisSpeaker);
                if (c.index >= kSpeakerPresetCount) return refused(Refusal::UnknownPreset);
                return one(kSpeakerPreset, {c.index});
            } else if constexpr (std::is_same_v<C, cmd::SetSpeakerCustomEq>) {
                if (!a31x1) return refused(Refusal::NotForThisSpeaker);
                const auto frames = speaker_eq_frames(c.bands[0], c.bands[1], c.bands[2]);
                return Frames(frames.begin(), frames.end());
            } else {
                return refused(Refusal::NotForThisSpeaker);
            }
        },
        command);
}

bool may_change_settings(Support support) {
    switch (support) {
        case Support::Full:
        case Support::Experimental: return true;
        case Support::Partial:
        case Support::Catalog: return false;
    }
    return false;
}

}  // namespace

Ambient next_ambient(Ambient current, std::optional<std::uint8_t> cycle) {
    constexpr std::uint8_t kAll = 0b111;
    std::uint8_t members = cycle.value_or(kAll) & kAll;
    if (std::popcount(members) < 2) members = kAll;
    auto bit = static_cast<unsigned>(current);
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
    }
    return {};
}

Encoded encode_settings(const Command& command, const DeviceState* state, const ModelInfo& entry) {
    if (!state) return earbud_frames(command, nullptr);
    if (entry.family == Family::Speaker) return speaker_frames(command, entry);
    if (const auto* raw = std::get_if<cmd::Raw>(&command)) return raw_frames(*raw);
    if (!may_change_settings(entry.support)) {
        const bool control = std::visit([]<class C>(const C&) { return kIsControlCommand<C>; }, command);
        return refused(control ? Refusal::NotASetting : Refusal::ReadOnlyModel);
    }
    return earbud_frames(command, state);
}

}  // namespace hushlink::protocol
