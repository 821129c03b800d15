#pragma once
// What a model can do, as one value: which fields its state packet carries,
// which settings the program may send it, and the facts of the manual
// equalizer curve it takes.
//
// The value is computed at compile time from the model's catalogue row (its
// family, protocol and support level) and, for the hand-decoded layouts, from
// the layout facts below. Everything that depends on the model asks it: the
// state decoder, the settings encoder, the JSON, the window's sections, the
// tray menu, the terminal printout and the device interface on the bus.
// docs/models.md tells how a new model gets its row.
//
// A field says what the packet carries; a setting may be sent when the model
// is `writable` and carries the field it changes (the field's presence in a
// given state is the state's own business: a P30i whose noise block did not
// parse has none to change).

#include <cstdint>
#include <initializer_list>

#include "protocol/catalogue.hpp"
#include "protocol/enums.hpp"

namespace hushlink::protocol {

// Whose presets the state's preset id names.
enum class PresetTable : std::uint8_t {
    None,     // the packet carries no equalizer
    Earbud,   // the 21 earbud presets (02 83), the manual curve under 0xFEFE
    Speaker,  // the speaker's four presets (02 8B), its own curve under 0xFE
};

// The manual equalizer curve a model takes.
enum class CurveKind : std::uint8_t {
    None,
    Earbud,   // eight bands inside the 22-byte equalizer body (02 83)
    Speaker,  // three bands in the speaker's curve records (02 84, 02 8B, 02 88)
};

struct Curve {
    CurveKind kind = CurveKind::None;
    std::uint8_t bands = 0;  // bands the user sets
    std::int16_t min = 0;    // the values the device takes, tenths of a dB
    std::int16_t max = 0;
    friend constexpr bool operator==(const Curve&, const Curve&) = default;
};

// On the wire a band value is one byte clamp(v, −120, 134) + 120; the speaker's
// curve records take −6.0..+6.0 dB.
inline constexpr Curve kEarbudCurve{CurveKind::Earbud, 8, -120, 134};
inline constexpr Curve kSpeakerCurve{CurveKind::Speaker, 3, -60, 60};

// The facts of a kind of curve; none for CurveKind::None.
constexpr Curve curve_of(CurveKind kind) {
    switch (kind) {
        case CurveKind::Earbud: return kEarbudCurve;
        case CurveKind::Speaker: return kSpeakerCurve;
        case CurveKind::None: break;
    }
    return Curve{};
}

// How a gesture is switched off.
enum class ButtonWire : std::uint8_t {
    None,        // no assignable buttons
    Assignment,  // one 04 81 frame; 0xFF as the assignment switches the gesture off
    EnableFrame, // 04 81 for the assignment, then 04 83 with the enable flag
};

// Bit `code` set: a gesture may take the action `code` (0..6; "Выключено",
// code 15, is always offered where buttons are).
using ActionSet = std::uint8_t;
// Bit `Ambient` value set: the noise-control mode exists.
using AmbientSet = std::uint8_t;

struct Capabilities {
    // ---- the state packet ----
    bool speaker = false;          // one battery, the volume, one firmware field
    bool tws = false;              // host earbud and both-earbuds flag
    std::uint8_t batteries = 2;    // 2: left and right; 1: one battery
    bool charging = false;         // charging flags
    bool charging_update = false;  // 01 04 is asked for with the state and carries the charging flag
    PresetTable presets = PresetTable::None;
    std::uint8_t eq_bands = 0;     // band values the packet carries
    AmbientSet noise_modes = 0;    // 0: no noise control
    bool ambient_cycle = false;    // the modes the noise button cycles through
    bool gaming = false;
    bool touch_tone = false;
    bool surround = false;
    bool auto_power_off = false;
    bool low_battery_prompt = false;
    bool dual_connections = false;
    bool volume = false;
    std::uint8_t button_slots = 0;  // assignable gestures the packet lists
    ActionSet actions = 0;
    ButtonWire button_wire = ButtonWire::None;

    // ---- what may be sent ----
    bool writable = false;  // settings are sent at all (support level full or experimental)
    Curve curve{};          // the manual curve the model takes

    constexpr bool has_noise() const { return noise_modes != 0; }
    constexpr bool has_mode(Ambient mode) const { return (noise_modes >> static_cast<unsigned>(mode)) & 1u; }
    constexpr bool has_action(std::uint8_t code) const { return code < 8 && ((actions >> code) & 1u); }
    constexpr bool has_buttons() const { return button_slots > 0; }
    // Any of the on/off modes and the automatic power-off.
    constexpr bool has_modes() const {
        return gaming || touch_tone || surround || auto_power_off || low_battery_prompt || dual_connections;
    }
    // Anything the user could change, the equalizer aside.
    constexpr bool has_settings_beside_equalizer() const {
        return has_noise() || ambient_cycle || has_modes() || has_buttons();
    }

    friend constexpr bool operator==(const Capabilities&, const Capabilities&) = default;
};

namespace layout_facts {

constexpr ActionSet actions(std::initializer_list<std::uint8_t> codes) {
    ActionSet set = 0;
    for (std::uint8_t code : codes) set = static_cast<ActionSet>(set | (1u << code));
    return set;
}

constexpr AmbientSet kAllModes = (1u << static_cast<unsigned>(Ambient::NoiseCanceling)) |
                                 (1u << static_cast<unsigned>(Ambient::Transparency)) |
                                 (1u << static_cast<unsigned>(Ambient::Normal));

// Offsets 0..43 of the P20i and P30i layouts: both earbuds with their
// charging flags, firmware, serial number, the preset id and ten bands.
constexpr Capabilities earbud_head() {
    Capabilities c;
    c.tws = true;
    c.batteries = 2;
    c.charging = true;
    c.presets = PresetTable::Earbud;
    c.eq_bands = 10;
    return c;
}

// The P20i layout (A3949; A3948 and A3944 share it without the gaming byte):
// six gestures with enable bytes, gaming at 71, touch tone at 72.
constexpr Capabilities p20i() {
    Capabilities c = earbud_head();
    c.gaming = true;
    c.touch_tone = true;
    c.button_slots = 6;
    c.actions = actions({0, 1, 2, 3, 5, 6});  // no noise-mode action: there is no noise control
    c.button_wire = ButtonWire::EnableFrame;
    return c;
}

// The P30i layout (A3959): eight gestures, the noise block and every mode.
constexpr Capabilities p30i() {
    Capabilities c = earbud_head();
    c.noise_modes = kAllModes;
    c.ambient_cycle = true;
    c.gaming = true;
    c.touch_tone = true;
    c.surround = true;
    c.auto_power_off = true;
    c.low_battery_prompt = true;
    c.dual_connections = true;
    c.button_slots = 8;
    c.actions = actions({0, 1, 2, 3, 4, 5, 6});
    c.button_wire = ButtonWire::Assignment;
    c.curve = kEarbudCurve;
    return c;
}

// The speakers' layouts: one battery, its charging flag (also in 01 04),
// the volume and a one-byte preset id of the speaker's presets. The Motion+
// (A3116) carries no more.
constexpr Capabilities speaker_a3116() {
    Capabilities c;
    c.speaker = true;
    c.batteries = 1;
    c.charging = true;
    c.charging_update = true;
    c.presets = PresetTable::Speaker;
    c.volume = true;
    return c;
}

// The Select 4 Go (A31X1) also reports and takes a three-band curve.
constexpr Capabilities speaker_a31x1() {
    Capabilities c = speaker_a3116();
    c.eq_bands = 3;
    c.curve = kSpeakerCurve;
    return c;
}

// A generic layout record: batteries, firmware, serial and the equalizer.
constexpr Capabilities generic(const Layout& layout) {
    Capabilities c;
    c.tws = layout.tws;
    switch (layout.battery) {
        case BatteryKind::DualWithCharging: c.batteries = 2; c.charging = true; break;
        case BatteryKind::DualLevel: c.batteries = 2; break;
        case BatteryKind::Single: c.batteries = 1; c.charging = true; break;
        case BatteryKind::SingleLevel: c.batteries = 1; break;
    }
    if (layout.eq) {
        c.presets = PresetTable::Earbud;
        c.eq_bands = layout.eq->bands < 10 ? layout.eq->bands : 10;
    }
    return c;
}

}  // namespace layout_facts

// The description of one catalogue row.
constexpr Capabilities describe(const ModelInfo& entry) {
    Capabilities c;
    switch (entry.protocol.kind) {
        case ProtocolKind::P20i: c = layout_facts::p20i(); break;
        case ProtocolKind::P20Compatible:
            c = layout_facts::p20i();
            c.gaming = false;  // byte 71 means nothing on these models
            break;
        case ProtocolKind::P30i: c = layout_facts::p30i(); break;
        case ProtocolKind::SpeakerA31X1: c = layout_facts::speaker_a31x1(); break;
        case ProtocolKind::SpeakerA3116: c = layout_facts::speaker_a3116(); break;
        case ProtocolKind::Generic: c = layout_facts::generic(entry.protocol.layout); break;
        case ProtocolKind::Unknown: break;  // nothing is read but the packet itself
    }
    // A speaker has one battery and reports its charging in 01 04, whatever else is known of it.
    if (entry.family == Family::Speaker) {
        c.speaker = true;
        c.batteries = 1;
        c.charging_update = true;
    }
    switch (entry.support) {
        case Support::Full:
        case Support::Experimental: c.writable = true; break;
        case Support::Partial:
        case Support::Catalog: c.writable = false; break;
    }
    return c;
}

// The description of the model's catalogue row.
inline Capabilities capabilities(Model model) { return describe(info(model)); }

}  // namespace hushlink::protocol
