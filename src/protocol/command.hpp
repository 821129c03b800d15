/*
 * Commands are plain value structs gathered into one std::variant, so any command can be queued,
 * compared and visited as a single value. Each struct defaults operator==, so two commands are
 * equal exactly when every member matches. The position of an alternative in the variant carries
 * meaning: is_settings_command tests only the index, so the four control alternatives must stay
 * first. debug_text renders any alternative as text for logging.
 */
#pragma once
// The commands the program gives a device: connection control and settings,
// as values; the I/O worker carries them out.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/catalogue.hpp"
#include "protocol/enums.hpp"
#include "protocol/state.hpp"

namespace hushlink {

namespace cmd {
// Control commands.
struct Connect {
    std::string mac;                             // as typed
    std::optional<protocol::Model> model;        // none = identify from the state packet
    std::optional<std::uint8_t> channel;         // none = search
    // Equality covers all three members, so a Connect to the same address with a different
    // channel, or with a model given instead of none, is a different command.
    friend bool operator==(const Connect&, const Connect&) = default;
};
struct Disconnect { friend bool operator==(const Disconnect&, const Disconnect&) = default; };
struct Refresh { friend bool operator==(const Refresh&, const Refresh&) = default; };
struct Shutdown { friend bool operator==(const Shutdown&, const Shutdown&) = default; };

// Settings commands.
struct SetPreset { std::uint16_t id; friend bool operator==(const SetPreset&, const SetPreset&) = default; };
// Settings encoding refuses an index of 4 or more, and also refuses this command before the first
// state report.
struct SetSpeakerPreset { std::uint8_t index; friend bool operator==(const SetSpeakerPreset&, const SetSpeakerPreset&) = default; };
// Low, mid and high, in the order speaker_eq_frames takes them; each is clamped to -60..60 before
// going on the wire.
struct SetSpeakerCustomEq { std::array<std::int16_t, 3> bands; friend bool operator==(const SetSpeakerCustomEq&, const SetSpeakerCustomEq&) = default; };
// The settings encoder pads these eight bands with two zeros to make the ten-value curve that
// earbud_eq_body encodes.
struct SetCustomEq { std::array<std::int16_t, 8> bands; friend bool operator==(const SetCustomEq&, const SetCustomEq&) = default; };
struct SetGaming { bool on; friend bool operator==(const SetGaming&, const SetGaming&) = default; };
struct SetTouchTone { bool on; friend bool operator==(const SetTouchTone&, const SetTouchTone&) = default; };
// The action is written into one nibble of the assignment byte; with enabled false, the frames
// carry either an enable flag of 0 or the assignment 0xFF, depending on the model's button wire.
struct SetButton {
    Side side;
    Press press;
    std::uint8_t action;
    bool enabled;
    friend bool operator==(const SetButton&, const SetButton&) = default;
};
struct ResetButtons { friend bool operator==(const ResetButtons&, const ResetButtons&) = default; };
struct SetAmbient { Ambient mode; friend bool operator==(const SetAmbient&, const SetAmbient&) = default; };
struct SetAncMode { AncMode mode; friend bool operator==(const SetAncMode&, const SetAncMode&) = default; };
// The encoder clamps the level to 1..5, so a level of 0 goes out as 1 and 9 goes out as 5.
struct SetManualAnc { std::uint8_t level; friend bool operator==(const SetManualAnc&, const SetManualAnc&) = default; };
struct SetAdaptiveAnc { std::uint8_t level; friend bool operator==(const SetAdaptiveAnc&, const SetAdaptiveAnc&) = default; };
struct SetWindSuppression { bool on; friend bool operator==(const SetWindSuppression&, const SetWindSuppression&) = default; };
struct SetSensitivity { std::uint8_t value; friend bool operator==(const SetSensitivity&, const SetSensitivity&) = default; };
struct SetMultiScene { Scene scene; friend bool operator==(const SetMultiScene&, const SetMultiScene&) = default; };
// Only the low three bits count, one per Ambient value; next_ambient treats fewer than two set
// bits as all three.
struct SetAmbientCycle { std::uint8_t bits; friend bool operator==(const SetAmbientCycle&, const SetAmbientCycle&) = default; };
struct SetSurround { bool on; friend bool operator==(const SetSurround&, const SetSurround&) = default; };
// Both go out as two body bytes: the enabled flag, then index as given.
struct SetAutoPowerOff {
    bool enabled;
    std::uint8_t index;
    friend bool operator==(const SetAutoPowerOff&, const SetAutoPowerOff&) = default;
};
struct SetLowBatteryPrompt { bool on; friend bool operator==(const SetLowBatteryPrompt&, const SetLowBatteryPrompt&) = default; };
struct SetDualConnections { bool on; friend bool operator==(const SetDualConnections&, const SetDualConnections&) = default; };
// Raw skips every capability check: the encoder sends the command and body exactly as they stand
// here.
struct Raw {
    std::array<std::uint8_t, 2> command;  // wire order
    std::vector<std::uint8_t> body;
    friend bool operator==(const Raw&, const Raw&) = default;
};
// The next mode of the device's own button cycle, from the mode the device
// is in when the command is encoded (protocol::next_ambient).
struct NextAmbient { friend bool operator==(const NextAmbient&, const NextAmbient&) = default; };
}  // namespace cmd

// Declaration order matters: the variants from SetPreset on are the settings commands.
using Command = std::variant<cmd::Connect, cmd::Disconnect, cmd::Refresh, cmd::Shutdown,
                             cmd::SetPreset, cmd::SetSpeakerPreset, cmd::SetSpeakerCustomEq, cmd::SetCustomEq,
                             cmd::SetGaming, cmd::SetTouchTone, cmd::SetButton, cmd::ResetButtons,
                             cmd::SetAmbient, cmd::SetAncMode, cmd::SetManualAnc, cmd::SetAdaptiveAnc,
                             cmd::SetWindSuppression, cmd::SetSensitivity, cmd::SetMultiScene,
                             cmd::SetAmbientCycle, cmd::SetSurround, cmd::SetAutoPowerOff,
                             cmd::SetLowBatteryPrompt, cmd::SetDualConnections, cmd::Raw, cmd::NextAmbient>;

// Index 4 is SetPreset, so Refresh (index 2) gives false and SetPreset gives true. Inserting an
// alternative before SetPreset would shift every index and misclassify a command.
inline bool is_settings_command(const Command& c) { return c.index() >= 4; }

// "SetGaming(true)", "SetButton { side: Left, press: Double, action: 3, enabled: true }", …
std::string debug_text(const Command& command);

}  // namespace hushlink
