#pragma once
// The device's part of the tray menu as a value, computed from what the
// window's session knows: the tray shows it and tells the hosts only when it
// changed, so the window may hand it over after every state report.

#include <optional>
#include <span>

#include "config/config.hpp"
#include "config/curves.hpp"
#include "protocol/state.hpp"
#include "session/session.hpp"
#include "tray/tray.hpp"

namespace hushlink::tray {

// The entries' ids (kDeviceIdBase and above): the same entry keeps its id
// whatever the state, so a change of a level or a check is a change of
// properties, not of the layout.
inline constexpr std::int32_t kBatteryLineId = 100;  // + the line's index
inline constexpr std::int32_t kBatterySeparatorId = 109;
inline constexpr std::int32_t kNoiseModeId = 110;    // + the Ambient value
inline constexpr std::int32_t kEqualizerId = 120;
inline constexpr std::int32_t kDisconnectId = 130;
inline constexpr std::int32_t kConnectId = 131;
inline constexpr std::int32_t kDeviceSeparatorId = 139;
inline constexpr std::int32_t kPresetId = 1000;         // + the earbud preset's id (0..20)
inline constexpr std::int32_t kSpeakerPresetId = 1100;  // + the speaker preset's index
inline constexpr std::int32_t kOtherPresetId = 1200;    // the curve in force when it is no preset
inline constexpr std::int32_t kCurveId = 1300;          // + the saved curve's index among all (0..99)

// While connected: one disabled line per battery, worded as the tooltip's;
// then, where the model takes them (its capabilities: a writable model with
// noise control, with equalizer presets), noise control as a radio group and
// a submenu "Эквалайзер" with the presets as a radio group, followed in the
// same group by the saved curves of the kind the model takes (the manual
// curve that is none of them, or a preset id the catalogue does not know,
// shown checked but not offered);
// then "Отключить". Not connected: "Подключить {name}" for the saved device
// when there is one (disabled while a connection is being made). A
// separator closes a part that has entries.
DeviceMenu device_menu(const session::ConnectionStatus& status, const std::optional<protocol::DeviceState>& state,
                       const config::SavedDevice& saved, std::span<const config::SavedCurve> curves = {});

}  // namespace hushlink::tray
