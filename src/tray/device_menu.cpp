/*
 * Builds the device's section of the tray menu as a plain value from the connection status, the
 * last device state, the saved device and the saved curves. device_menu picks the branch. When
 * connected it adds battery labels, then settings_entries, then Disconnect. settings_entries
 * checks the model's capabilities and adds noise-mode radios and one of two equalizer submenus.
 * When not connected it adds a Connect action for a saved address. Small helpers build each entry
 * and take its id from a header constant plus an index or value, so an entry keeps its id whatever
 * the state.
 */
#include "tray/device_menu.hpp"

#include <fmt/format.h>

#include <variant>

#include "protocol/capabilities.hpp"
#include "protocol/catalogue.hpp"

namespace hushlink::tray {

namespace {

// An enabled radio entry whose action applies `setting`; `checked` only marks it and does not
// change what activating it sends.
MenuItem radio(std::int32_t id, std::string label, bool checked, Command setting) {
    return MenuItem{id, MenuItem::Type::Radio, std::move(label), true, checked,
                    DeviceAction{DeviceAction::Kind::Apply, std::move(setting)}, {}};
}

// Shown checked, not offered: the device is in it, the menu cannot set it.
MenuItem in_force(std::int32_t id, std::string label) {
    return MenuItem{id, MenuItem::Type::Radio, std::move(label), false, true, std::nullopt, {}};
}

MenuItem separator(std::int32_t id) { return MenuItem{id, MenuItem::Type::Separator, {}, true, false, {}, {}}; }

// The id is kNoiseModeId plus the mode's enum value, so each mode keeps its own id; the entry is
// checked only when the reported noise state is in that mode.
MenuItem noise_mode(const protocol::NoiseState& noise, Ambient mode) {
    return radio(kNoiseModeId + static_cast<std::int32_t>(mode), std::string(display_text(mode)),
                 noise.ambient == mode, cmd::SetAmbient{mode});
}

// The saved curves the model takes, after the presets in the same group;
// whether one of them is in force.
bool curve_entries(const protocol::DeviceState& state, std::span<const config::SavedCurve> curves, MenuItem& submenu) {
    // A model whose curve kind is None lists no saved curves; otherwise only curves of the model's
    // own kind are listed.
    const protocol::CurveKind kind = protocol::capabilities(state.model).curve.kind;
    bool in_force = false;
    // Curves past config::kMaxCurves are ignored. The id uses the index among all curves, skipped
    // ones included, so filtering out curves of another kind does not move an entry's id.
    for (std::size_t i = 0; i < curves.size() && i < config::kMaxCurves; ++i) {
        const config::SavedCurve& curve = curves[i];
        if (kind == protocol::CurveKind::None || curve.kind != kind) continue;
        // At most one curve is checked. If two saved curves both match the device's state, the
        // first is checked and the second is shown unchecked.
        const bool current = !in_force && config::curve_in_force(curve, state);
        in_force = in_force || current;
        submenu.children.push_back(
            radio(kCurveId + static_cast<std::int32_t>(i), curve.name, current, config::curve_command(curve)));
    }
    return in_force;
}

MenuItem earbud_equalizer(const protocol::DeviceState& state, std::span<const config::SavedCurve> curves) {
    MenuItem submenu{kEqualizerId, MenuItem::Type::Submenu, "Эквалайзер", true, false, std::nullopt, {}};
    bool known = false;
    for (const protocol::EqPreset& preset : protocol::presets()) {
        const bool current = preset.id == state.eq_preset;
        known = known || current;
        submenu.children.push_back(
            radio(kPresetId + preset.id, protocol::preset_title(preset), current, cmd::SetPreset{preset.id}));
    }
    // curve_entries is called before `|| known`, so the curve entries are added even when a preset
    // already matched.
    known = curve_entries(state, curves, submenu) || known;
    // When nothing is checked, a disabled checked entry names what the device is in: the custom
    // title for the custom preset id, otherwise the raw id, e.g. "Другой (id 42)".
    if (!known) {
        submenu.children.push_back(in_force(kOtherPresetId, state.eq_preset == protocol::kCustomPresetId
                                                                 ? std::string(protocol::kCustomPresetTitle)
                                                                 : fmt::format("Другой (id {})", state.eq_preset)));
    }
    return submenu;
}

MenuItem speaker_equalizer(const protocol::DeviceState& state, std::span<const config::SavedCurve> curves) {
    MenuItem submenu{kEqualizerId, MenuItem::Type::Submenu, "Эквалайзер", true, false, std::nullopt, {}};
    // A speaker preset's position in kSpeakerPresetNames is both its id offset and the value the
    // command sends.
    for (std::size_t i = 0; i < protocol::kSpeakerPresetNames.size(); ++i) {
        const auto index = static_cast<std::uint8_t>(i);
        submenu.children.push_back(radio(kSpeakerPresetId + index, std::string(protocol::kSpeakerPresetNames[i]),
                                         state.eq_preset == index, cmd::SetSpeakerPreset{index}));
    }
    const bool saved = curve_entries(state, curves, submenu);
    // "Свой" is added only for the speaker custom preset with no matching saved curve; any other
    // unmatched index gets no extra entry.
    if (state.eq_preset == protocol::kSpeakerCustomPreset && !saved) {
        submenu.children.push_back(in_force(kOtherPresetId, "Свой"));
    }
    return submenu;
}

// The settings the model takes that the menu offers, as entries: noise
// control and the equalizer's presets.
void settings_entries(const protocol::DeviceState& state, std::span<const config::SavedCurve> curves,
                      std::vector<MenuItem>& items) {
    const protocol::Capabilities caps = protocol::capabilities(state.model);
    // A model that is not writable gets no settings entries at all.
    if (!caps.writable) return;
    // Noise radios need both the capability and a reported noise state. They come in this fixed
    // order, and modes the model lacks are skipped.
    if (caps.has_noise() && state.noise) {
        for (Ambient mode : {Ambient::NoiseCanceling, Ambient::Transparency, Ambient::Normal}) {
            if (caps.has_mode(mode)) items.push_back(noise_mode(*state.noise, mode));
        }
    }
    switch (caps.presets) {
        case protocol::PresetTable::Earbud: items.push_back(earbud_equalizer(state, curves)); break;
        case protocol::PresetTable::Speaker: items.push_back(speaker_equalizer(state, curves)); break;
        case protocol::PresetTable::None: break;
    }
}

}  // namespace

DeviceMenu device_menu(const session::ConnectionStatus& status, const std::optional<protocol::DeviceState>& state,
                       const config::SavedDevice& saved, std::span<const config::SavedCurve> curves) {
    DeviceMenu menu;
    auto& items = menu.items;
    // Battery lines and settings need a state; connected without one yields only Disconnect.
    if (std::holds_alternative<session::status::Connected>(status)) {
        if (state) {
            const std::vector<std::string> lines = session::battery_lines(*state);
            // Label ids are kBatteryLineId plus the line's index, so the first line is 100.
            for (std::size_t i = 0; i < lines.size(); ++i) {
                items.push_back(MenuItem{kBatteryLineId + static_cast<std::int32_t>(i), MenuItem::Type::Label,
                                         lines[i], false, false, std::nullopt, {}});
            }
            if (!lines.empty()) items.push_back(separator(kBatterySeparatorId));
            settings_entries(*state, curves, items);
        }
        items.push_back(MenuItem{kDisconnectId, MenuItem::Type::Action, "Отключить", true, false,
                                 DeviceAction{DeviceAction::Kind::Disconnect, std::nullopt}, {}});
    } else if (saved.mac) {
        // The label uses the saved model's short name, and falls back to the saved MAC text.
        const std::string name = saved.model ? protocol::short_name(*saved.model) : *saved.mac;
        // The entry is disabled while the status is Connecting, so a second connect is not offered
        // meanwhile.
        const bool connecting = std::holds_alternative<session::status::Connecting>(status);
        items.push_back(MenuItem{kConnectId, MenuItem::Type::Action, fmt::format("Подключить {}", name), !connecting,
                                 false, DeviceAction{DeviceAction::Kind::Connect, std::nullopt}, {}});
    }
    // The closing separator is added only when some entry exists; not connected with no saved MAC
    // gives an empty menu.
    if (!items.empty()) items.push_back(separator(kDeviceSeparatorId));
    return menu;
}

}  // namespace hushlink::tray
